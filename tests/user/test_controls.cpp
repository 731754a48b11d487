// The window manager's fidelity: for each control and action, what the
// dialog hears. Programmatic changes are silent where Windows keeps them
// silent; what a person does notifies.
#include <unistd.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <kuser.h>
#include <kutf.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "template_builder.h"

namespace {

using kolv::test::TemplateBuilder;
using Log = std::vector<std::string>;

Log* g_log = nullptr;
std::function<void(HWND, int, int)> g_onCommand;

std::string Code(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) return "cmd " + std::to_string(LOWORD(wp)) + ":" + std::to_string(HIWORD(wp));
  if (msg == WM_VSCROLL) return "vscroll " + std::to_string(LOWORD(wp)) + ":" + std::to_string(SHORT(HIWORD(wp)));
  auto* h = reinterpret_cast<NMHDR*>(lp);
  std::string s = "notify " + std::to_string(h->idFrom) + ":" + std::to_string(int(h->code));
  if (h->code == TVN_SELCHANGEDW)
    s += reinterpret_cast<NMTREEVIEWW*>(lp)->itemNew.hItem ? " item" : " none";
  if (h->code == UDN_DELTAPOS) s += " d" + std::to_string(reinterpret_cast<NMUPDOWN*>(lp)->iDelta);
  return s;
}

INT_PTR CALLBACK RecordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if ((msg == WM_COMMAND || msg == WM_NOTIFY || msg == WM_VSCROLL) && g_log) g_log->push_back(Code(msg, wp, lp));
  if (msg == WM_COMMAND && g_onCommand) g_onCommand(dlg, LOWORD(wp), HIWORD(wp));
  return FALSE;
}

std::vector<BYTE> Fixture() {
  TemplateBuilder t(u"Fixture", 200, 160, WS_POPUP | WS_CAPTION | DS_SETFONT);
  t.Add(0x81, 100, u"", 10, 10, 40, 12, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL)
      .Add(0x80, 101, u"Check", 10, 26, 60, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX)
      .Add(0x80, 102, u"One", 10, 40, 40, 10, WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON)
      .Add(0x80, 103, u"Two", 60, 40, 40, 10, WS_VISIBLE | BS_AUTORADIOBUTTON)
      .Add(0x80, 104, u"Other", 110, 40, 40, 10, WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON)
      .Add(0x80, 105, u"Push", 10, 54, 40, 14, WS_VISIBLE | WS_GROUP | WS_TABSTOP)
      .Add(0x85, 106, u"", 60, 54, 60, 60, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST)
      .Add(0x83, 107, u"", 130, 54, 60, 40, WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY)
      .Add(0x81, 109, u"5", 10, 74, 30, 12, WS_VISIBLE | WS_TABSTOP)
      .Add(u"msctls_updown32", 108, u"", 40, 74, 10, 12, WS_VISIBLE | UDS_AUTOBUDDY | UDS_SETBUDDYINT)
      .Add(u"SysTreeView32", 110, u"", 10, 90, 80, 50, WS_VISIBLE | WS_TABSTOP)
      .Add(0x82, 111, u"Label", 100, 100, 40, 8, WS_VISIBLE)
      .Add(0x80, 112, u"Off", 100, 112, 40, 14, WS_VISIBLE | WS_DISABLED)
      .Add(0x80, 113, u"Gone", 100, 128, 40, 14, 0);
  return t.Build();
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    kolv::user::ClearFaults();
    bytes_ = Fixture();
    dlg_ = CreateDialogIndirectParamW(nullptr, bytes_.data(), nullptr, RecordProc, 0);
    ASSERT_NE(dlg_, nullptr);
    ShowWindow(dlg_, SW_SHOW);
    for (auto s : {u"apple", u"banana", u"cherry"}) {
      SendDlgItemMessageW(dlg_, 106, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
      SendDlgItemMessageW(dlg_, 107, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    SendDlgItemMessageW(dlg_, 108, UDM_SETRANGE32, 1, 9);
    SendDlgItemMessageW(dlg_, 108, UDM_SETPOS32, 0, 5);
    SendDlgItemMessageW(dlg_, 100, EM_LIMITTEXT, 3, 0);
    SetFocus(nullptr);
    g_log = &log_;
  }
  void TearDown() override {
    g_log = nullptr;
    g_onCommand = nullptr;
    DestroyWindow(dlg_);
  }
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  std::u16string Text(int id) { return kolv::user::VisibleText(Item(id)); }
  std::vector<BYTE> bytes_;
  HWND dlg_ = nullptr;
  Log log_;
};

TEST_F(Controls, WhatEachActionNotifies) {
  HWND tree = Item(110);
  TVINSERTSTRUCTW is{};
  is.hParent = TVI_ROOT;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT;
  is.item.pszText = const_cast<LPWSTR>(u"Root");
  HTREEITEM root = TreeView_InsertItem(tree, &is);
  is.hParent = root;
  is.item.pszText = const_cast<LPWSTR>(u"Leaf");
  HTREEITEM leaf = TreeView_InsertItem(tree, &is);
  TreeView_Expand(tree, root, TVE_EXPAND);

  const std::string selChanging = std::to_string(int(TVN_SELCHANGINGW)), selChanged = std::to_string(int(TVN_SELCHANGEDW));
  struct Row {
    const char* what;
    std::function<void()> act;
    Log heard;
  };
  const std::vector<Row> rows = {
      {"BM_SETCHECK", [&] { CheckDlgButton(dlg_, 101, BST_CHECKED); }, {}},
      {"CB_SETCURSEL", [&] { SendDlgItemMessageW(dlg_, 106, CB_SETCURSEL, 1, 0); }, {}},
      {"LB_SETCURSEL", [&] { SendDlgItemMessageW(dlg_, 107, LB_SETCURSEL, 1, 0); }, {}},
      {"UDM_SETPOS32", [&] { SendDlgItemMessageW(dlg_, 108, UDM_SETPOS32, 0, 6); }, {"cmd 109:1024", "cmd 109:768"}},
      {"WM_SETTEXT on an edit", [&] { SetDlgItemTextW(dlg_, 100, u"7"); }, {"cmd 100:1024", "cmd 100:768"}},
      {"click a check box", [&] { EXPECT_EQ(kolv::user::Click(Item(101)), ""); }, {"cmd 101:0"}},
      {"focus an edit", [&] { EXPECT_EQ(kolv::user::Focus(Item(100)), ""); }, {"cmd 100:256"}},
      {"click a button from the edit", [&] { kolv::user::Click(Item(105)); }, {"cmd 100:512", "cmd 105:0"}},
      {"choose in a combo box", [&] { EXPECT_EQ(kolv::user::Choose(Item(106), u"cherry"), ""); },
       {"cmd 106:3", "cmd 106:1"}},
      {"choose in a list box", [&] { EXPECT_EQ(kolv::user::Choose(Item(107), u"#0"), ""); },
       {"cmd 106:4", "cmd 107:4", "cmd 107:1"}},
      {"spin up", [&] { EXPECT_EQ(kolv::user::Spin(Item(108), 1), ""); },
       {"notify 108:" + std::to_string(int(UDN_DELTAPOS)) + " d1", "cmd 109:1024", "cmd 109:768", "vscroll 4:7",
        "vscroll 8:7"}},
      {"TVM_SELECTITEM", [&] { TreeView_SelectItem(tree, leaf); },
       {"notify 110:" + selChanging, "notify 110:" + selChanged + " item"}},
      {"delete the selected item", [&] { TreeView_DeleteItem(tree, leaf); }, {"notify 110:" + selChanged + " none"}},
      {"click a tree item", [&] { EXPECT_EQ(kolv::user::Choose(tree, u"Root"), ""); },
       {"cmd 107:5", "notify 110:" + selChanging, "notify 110:" + selChanged + " item"}},
  };
  for (const Row& r : rows) {
    log_.clear();
    r.act();
    EXPECT_EQ(log_, r.heard) << r.what;
  }
  EXPECT_TRUE(kolv::user::IsChecked(Item(101)) == false) << "the click unchecked what BM_SETCHECK checked";
  EXPECT_EQ(Text(106), u"cherry");
  EXPECT_EQ(Text(107), u"apple");  // a list shows its selected line
  EXPECT_EQ(Text(110), u"Root");
  SendDlgItemMessageW(dlg_, 107, LB_SETCURSEL, WPARAM(-1), 0);
  EXPECT_EQ(Text(107), u"");
  EXPECT_EQ(SendDlgItemMessageW(dlg_, 108, UDM_GETPOS32, 0, 0), 7);
  EXPECT_EQ(Text(109), u"7");
}

// A collapsed group's items are out of reach until the right arrow opens it.
TEST_F(Controls, TreeArrowKeysOpenAndCloseTheSelectedItem) {
  HWND tree = Item(110);
  TVINSERTSTRUCTW is{};
  is.hParent = TVI_ROOT;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT;
  is.item.pszText = const_cast<LPWSTR>(u"Group");
  HTREEITEM group = TreeView_InsertItem(tree, &is);
  is.hParent = group;
  is.item.pszText = const_cast<LPWSTR>(u"Leaf");
  TreeView_InsertItem(tree, &is);
  EXPECT_NE(kolv::user::Choose(tree, u"Leaf"), "");
  EXPECT_EQ(kolv::user::Choose(tree, u"Group"), "");
  EXPECT_EQ(kolv::user::Key(tree, VK_RIGHT), "");
  EXPECT_EQ(kolv::user::Choose(tree, u"Leaf"), "");
  EXPECT_EQ(Text(110), u"Leaf");
  EXPECT_EQ(kolv::user::Key(tree, VK_LEFT), "");  // a leaf has nothing to close
  EXPECT_EQ(kolv::user::Choose(tree, u"Group"), "");
  EXPECT_EQ(kolv::user::Key(tree, VK_LEFT), "");
  EXPECT_NE(kolv::user::Choose(tree, u"Leaf"), "");
}

TEST_F(Controls, AutoRadiosUncheckOnlyTheirGroup) {
  CheckDlgButton(dlg_, 104, BST_CHECKED);
  kolv::user::Click(Item(102));
  kolv::user::Click(Item(103));
  EXPECT_FALSE(kolv::user::IsChecked(Item(102)));
  EXPECT_TRUE(kolv::user::IsChecked(Item(103)));
  EXPECT_TRUE(kolv::user::IsChecked(Item(104)));
}

TEST_F(Controls, TypingKeepsToTheLimitButSetTextDoesNot) {
  const int beeps = kolv::user::Beeps();
  EXPECT_EQ(kolv::user::Type(Item(100), u"1234"), "");
  EXPECT_EQ(Text(100), u"123");
  EXPECT_EQ(kolv::user::Beeps(), beeps + 1);
  EXPECT_EQ(log_.back(), "cmd 100:1281") << "EN_MAXTEXT";
  SetDlgItemTextW(dlg_, 100, u"12345");
  EXPECT_EQ(Text(100), u"12345");
  SetDlgItemTextW(dlg_, 100, u"");
  EXPECT_EQ(kolv::user::Paste(Item(100), u"abcdef"), "");
  EXPECT_EQ(Text(100), u"abc") << "a paste is cut to the limit";
  kolv::user::Type(Item(100), u"\b");
  EXPECT_EQ(Text(100), u"ab");
  EXPECT_TRUE(SendDlgItemMessageW(dlg_, 100, EM_UNDO, 0, 0));
  EXPECT_EQ(Text(100), u"abc") << "one level of undo";
}

// An EN_CHANGE handler that undoes a non-digit re-enters the edit.
TEST_F(Controls, ChangeHandlersMayUndoReentrantly) {
  g_onCommand = [](HWND dlg, int id, int code) {
    if (id != 100 || code != EN_CHANGE) return;
    const std::u16string t = kolv::user::VisibleText(GetDlgItem(dlg, 100));
    if (t.find_first_not_of(u"0123456789") != std::u16string::npos) SendDlgItemMessageW(dlg, 100, EM_UNDO, 0, 0);
    SendDlgItemMessageW(dlg, 100, EM_EMPTYUNDOBUFFER, 0, 0);
  };
  kolv::user::Type(Item(100), u"1x2");
  EXPECT_EQ(Text(100), u"12");
}

TEST_F(Controls, PeopleCannotReachDisabledOrHiddenControls) {
  EXPECT_EQ(kolv::user::Click(Item(112)), "control 112 \"Off\" is disabled");
  EXPECT_EQ(kolv::user::Click(Item(113)), "control 113 \"Gone\" is hidden");
  EnableWindow(dlg_, FALSE);
  EXPECT_EQ(kolv::user::Type(Item(100), u"1"), "control 100 is inside a disabled window");
  EXPECT_TRUE(log_.empty());
}

TEST_F(Controls, GetDlgItemIntParsesAsWindows) {
  struct Case {
    const char16_t* text;
    BOOL isSigned;
    BOOL ok;
    int value;
  } const cases[] = {{u"42", FALSE, TRUE, 42},     {u"  7", FALSE, TRUE, 7},   {u"-5", TRUE, TRUE, -5},
                     {u"-5", FALSE, FALSE, 0},     {u"12a", FALSE, FALSE, 0},  {u"", FALSE, FALSE, 0},
                     {u"4294967295", FALSE, TRUE, -1}, {u"4294967296", FALSE, FALSE, 0},
                     {u"2147483648", TRUE, FALSE, 0}, {u"-2147483648", TRUE, TRUE, INT32_MIN}, {u"3 ", FALSE, FALSE, 0}};
  for (const Case& c : cases) {
    SetDlgItemTextW(dlg_, 100, c.text);
    BOOL ok = 7;
    const int v = int(GetDlgItemInt(dlg_, 100, &ok, c.isSigned));
    EXPECT_EQ(ok, c.ok) << kolv::Utf16ToUtf8(c.text);
    EXPECT_EQ(v, c.value) << kolv::Utf16ToUtf8(c.text);
  }
}

TEST_F(Controls, UpDownDefaultsToTheDocumentedRange) {
  HWND ud = CreateWindowExW(0, u"msctls_updown32", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, dlg_,
                            reinterpret_cast<HMENU>(120), nullptr, nullptr);
  const LRESULT range = SendMessageW(ud, UDM_GETRANGE, 0, 0);
  EXPECT_EQ(LOWORD(range), 0) << "upper";
  EXPECT_EQ(HIWORD(range), 100) << "lower";
  SendMessageW(ud, UDM_SETPOS32, 0, 50);
  kolv::user::Spin(ud, 1);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 49) << "the up arrow moves toward the upper end, 0";
}

// Modal dialogs run on the person's actions, with no message loop.
class ClickOk : public kolv::user::Person {
 public:
  int seen = 0;
  bool act = true;
  void RunModal(HWND modal, int, const bool& ended) override {
    ++seen;
    if (act && !ended) kolv::user::Click(GetDlgItem(modal, IDOK));
  }
  int AnswerBox(HWND, std::u16string_view, std::u16string_view, UINT) override { return IDOK; }
  bool ChooseFolder(std::u16string_view, std::u16string*) override { return false; }
};

INT_PTR CALLBACK OkProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_COMMAND && LOWORD(wp) == IDOK) EndDialog(dlg, 77);
  return FALSE;
}

TEST(Modal, RunsOnThePersonsActionsAndFaultsWhenLeftOpen) {
  kolv::user::ClearFaults();
  TemplateBuilder t(u"Ask", 100, 50);
  t.Add(0x80, IDOK, u"OK", 10, 10, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  const auto bytes = t.Build();
  ClickOk person;
  kolv::user::SetPerson(&person);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes.data(), nullptr, OkProc, 0), 77);
  EXPECT_FALSE(kolv::user::Faulted());
  person.act = false;
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes.data(), nullptr, OkProc, 0), IDCANCEL);
  EXPECT_EQ(kolv::user::FirstFault(), "the window \"Ask\" was left open");
  // After a fault nothing more runs.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes.data(), nullptr, OkProc, 0), IDCANCEL);
  EXPECT_EQ(person.seen, 2);
  kolv::user::SetPerson(nullptr);
  kolv::user::ClearFaults();
  EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", u"Q", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(kolv::user::FirstFault(), "message box \"Sure?\" with no person to answer it");
  kolv::user::ClearFaults();
}

INT_PTR CALLBACK EndsAtOnceProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) EndDialog(dlg, 55);
  return FALSE;
}

TEST(Modal, EndedWhileBeingMadeIsNotShown) {
  kolv::user::ClearFaults();
  TemplateBuilder t(u"Gone", 100, 50);
  t.Add(0x80, IDOK, u"OK", 10, 10, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  const auto bytes = t.Build();
  struct Watcher : ClickOk {
    bool endedOnEntry = false, visible = true;
    void RunModal(HWND modal, int id, const bool& ended) override {
      endedOnEntry = ended;
      visible = IsWindowVisible(modal) != 0;
      ClickOk::RunModal(modal, id, ended);
    }
  } person;
  kolv::user::SetPerson(&person);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes.data(), nullptr, EndsAtOnceProc, 0), 55);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  EXPECT_EQ(person.seen, 1);
  EXPECT_TRUE(person.endedOnEntry);
  EXPECT_FALSE(person.visible);
  kolv::user::SetPerson(nullptr);
}

TEST(Templates, ParseWithinTheirSize) {
  TemplateBuilder t(u"T", 10, 10);
  t.Add(0x81, 5, u"abc", 1, 2, 3, 4, WS_VISIBLE).Add(u"SysTreeView32", 6, u"", 1, 2, 3, 4, 0);
  const auto bytes = t.Build();
  kolv::user::DialogTemplate d;
  std::string why;
  ASSERT_TRUE(kolv::user::ParseDialogTemplate(bytes.data(), bytes.size(), &d, &why)) << why;
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(kolv::user::ItemClass(d.items[0]), u"Edit");
  EXPECT_EQ(d.items[1].className, u"SysTreeView32");
  EXPECT_EQ(d.face, u"MS Shell Dlg");
  for (size_t cut = 0; cut < bytes.size() - 1; ++cut)
    EXPECT_FALSE(kolv::user::ParseDialogTemplate(bytes.data(), cut, &d, &why)) << cut;
}

// Random damage to a template never reads outside it (run under the sanitizers).
TEST(Templates, FuzzedBytesAreRefusedOrReadSafely) {
  TemplateBuilder t(u"Fuzz", 50, 50);
  for (int i = 0; i < 6; ++i) t.Add(WORD(0x80 + i % 6), 10 + i, u"item", 1, 2, 3, 4, WS_VISIBLE);
  const auto base = t.Build();
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::vector<BYTE> b = base;
    const int flips = 1 + int(next() % 8);
    for (int k = 0; k < flips; ++k) b[next() % b.size()] = BYTE(next() >> 8);
    b.resize(next() % (b.size() + 1));
    kolv::user::DialogTemplate d;
    std::string why;
    if (kolv::user::ParseDialogTemplate(b.data(), b.size(), &d, &why)) {
      EXPECT_LE(d.items.size(), 6u);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

}  // namespace

namespace {

// A picture of a one-control dialog, as the renderer writes it.
std::string Shot(WORD atom, std::u16string text, DWORD style, const std::vector<std::u16string>& items = {}) {
  TemplateBuilder t(u"Shot", 100, 40, WS_POPUP | WS_CAPTION | DS_SETFONT);
  t.Add(atom, 100, std::move(text), 5, 5, 80, atom == 0x83 ? 30 : 10, WS_VISIBLE | style);
  const std::vector<BYTE> bytes = t.Build();
  HWND dlg = CreateDialogIndirectParamW(nullptr, bytes.data(), nullptr, RecordProc, 0);
  EXPECT_NE(dlg, nullptr);
  for (const std::u16string& item : items)
    SendDlgItemMessageW(dlg, 100, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  ShowWindow(dlg, SW_SHOW);
  // A file of this process's own: test runs side by side share the folder.
  const std::string file = ::testing::TempDir() + "/kolv-controls-shot-" + std::to_string(getpid()) + ".png";
  std::string why;
  EXPECT_TRUE(kolv::user::RenderWindow(dlg, file, &why)) << why;
  DestroyWindow(dlg);
  std::ifstream f(file, std::ios::binary);
  std::string png(std::istreambuf_iterator<char>(f), {});
  std::remove(file.c_str());
  return png;
}

// "&&" in a label shows one "&", as a label without mnemonics shows it;
// a list item shows its "&" as it stands.
TEST(Pictures, MnemonicsOnLabelsOnly) {
  EXPECT_EQ(Shot(0x82, u"Fish && chips", 0), Shot(0x82, u"Fish & chips", SS_NOPREFIX));
  EXPECT_EQ(Shot(0x80, u"&Fish", BS_AUTOCHECKBOX), Shot(0x80, u"Fish", BS_AUTOCHECKBOX));
  EXPECT_NE(Shot(0x83, u"", 0, {u"Fish & chips"}), Shot(0x83, u"", 0, {u"Fish  chips"}));
  EXPECT_TRUE(kolv::user::RenderCuts().empty());
  Shot(0x82, u"A label far too long for the eighty units it has", 0);
  EXPECT_EQ(kolv::user::RenderCuts().size(), 1u);
}

// A person answering a box may click about; the control that had the focus
// has it again once the box is gone.
TEST(Pictures, FocusComesBackAfterAMessageBox) {
  struct Clicker : kolv::user::Person {
    HWND elsewhere = nullptr;
    void RunModal(HWND, int, const bool&) override {}
    int AnswerBox(HWND, std::u16string_view, std::u16string_view, UINT) override {
      SetFocus(elsewhere);
      return IDOK;
    }
    bool ChooseFolder(std::u16string_view, std::u16string*) override { return false; }
  } person;
  const std::vector<BYTE> bytes = Fixture();
  HWND dlg = CreateDialogIndirectParamW(nullptr, bytes.data(), nullptr, RecordProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  person.elsewhere = GetDlgItem(dlg, 105);
  SetFocus(GetDlgItem(dlg, 100));
  kolv::user::Person* before = kolv::user::SetPerson(&person);
  EXPECT_EQ(MessageBoxW(dlg, u"Saved.", u"Information", MB_OK), IDOK);
  kolv::user::SetPerson(before);
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 100));
  DestroyWindow(dlg);
}

}  // namespace
