// The device pages' pieces that need no sheet: the command edit's typing on
// a real edit control with a person at the keys, the character command
// lines, the response-sequence check against the data file, the tree labels
// and the colour-paper question put to a port monitor of the test's own.
#include <kuser.h>
#include <wstr.h>

#include <cstring>

#include "../user/template_builder.h"
#include "device_pages.h"
#include "ui_host.h"

namespace {

using namespace uitest;

// The port side of the colour-paper question: a port monitor that answers
// the switch's printer-data names with a chosen value.
struct PortAnswer {
  // Zero makes TestPortData refuse every name; any other value lets the two colour-paper names
  // through.
  int answers = 1;  // 0: the names are unknown
  DWORD value = 1;
  // Last name TestPortData received, empty for a null name; a reset to empty lets a test show that
  // no question reached the port.
  std::u16string asked;
};
// Shared by the monitor callbacks and the tests, which reset it with PortAnswer{} before each
// question.
PortAnswer g_port;

// Hands back a dummy non-null handle; none of the callbacks look at it.
BOOL WINAPI TestOpenPort(LPWSTR, PHANDLE handle) {
  *handle = reinterpret_cast<HANDLE>(1);
  return TRUE;
}
BOOL WINAPI TestClosePort(HANDLE) { return TRUE; }
BOOL WINAPI TestStartDoc(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) { return TRUE; }
// Reports every byte as written, so a job sent to the port can complete.
BOOL WINAPI TestWrite(HANDLE, LPBYTE, DWORD n, LPDWORD written) {
  *written = n;
  return TRUE;
}
BOOL WINAPI TestEndDoc(HANDLE) { return TRUE; }
// Answers only control 0, with answers set, one of the two colour-paper names and room for at
// least 4 bytes. Anything else sets ERROR_INVALID_PARAMETER and returns FALSE. With value 0 and
// the 2ColorPaper name it returns TRUE and 4 zero bytes, which ColourPaperSwitchAllowed takes as a
// refusal.
BOOL WINAPI TestPortData(HANDLE, DWORD control, LPWSTR name, LPWSTR, DWORD, LPWSTR out, DWORD cbOut, LPDWORD returned) {
  g_port.asked = name != nullptr ? name : u"";
  const std::u16string n = g_port.asked;
  if (control != 0 || !g_port.answers ||
      (n != u"PrinterSettingChange2ColorPaper" && n != u"PrinterSettingChange1ColorPaper") || cbOut < 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(out, &g_port.value, 4);
  *returned = 4;
  return TRUE;
}
// Slots left null are functions this monitor does not provide.
MONITOREX g_monitor = {sizeof(MONITOR),
                       {nullptr, TestOpenPort, nullptr, TestStartDoc, TestWrite, nullptr, TestEndDoc, TestClosePort,
                        nullptr, nullptr, nullptr, nullptr, TestPortData, nullptr}};
// Only the port "TESTCP:" reaches the test monitor; ColourPaperSwitchAsksThePortSide adds its
// printer on that port.
LPMONITOREX Lookup(LPCWSTR port) { return std::u16string(port) == u"TESTCP:" ? &g_monitor : nullptr; }

class DevicePages : public UiHost {
 protected:
  // The lookup is set before the host sets up, and the module is attached before the model
  // description is taken; TearDown undoes these steps in reverse order.
  void SetUp() override {
    installPackage_ = false;
    kolv::SetPortMonitorLookup(Lookup);
    UiHost::SetUp();
    DllInitialize(nullptr, DLL_PROCESS_ATTACH, nullptr);
    printer_ = Open("KOLVM6Z");
    ASSERT_NE(printer_, nullptr);
    desc_ = AcquireModelDesc(printer_);
    ASSERT_NE(desc_, nullptr);
  }
  void TearDown() override {
    ReleaseModelDesc(desc_);
    DllInitialize(nullptr, DLL_PROCESS_DETACH, nullptr);
    UiHost::TearDown();
    kolv::SetPortMonitorLookup(nullptr);
  }
  HANDLE printer_ = nullptr;
  ModelDesc* desc_ = nullptr;
};

// Reads up to 419 characters, which holds the longest row text of 384.
std::u16string EditText(HWND edit) {
  WCHAR t[420] = {0};
  GetWindowTextW(edit, t, 420);
  return t;
}
// After each action the rows expect a collapsed caret, with start equal to end.
std::pair<DWORD, DWORD> Selection(HWND edit) {
  DWORD a = 0, z = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&z));
  return {a, z};
}

TEST_F(DevicePages, CommandEditTyping) {
  // A one-control dialog; class 0x81 is the dialog-template atom for an edit control.
  kolv::test::TemplateBuilder b(u"Edit", 260, 90, WS_POPUP | DS_SETFONT);
  b.Add(0x81, 237, u"", 7, 26, 246, 14, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL);
  const std::vector<BYTE> tmpl = b.Build();
  HWND dlg = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), nullptr,
                                        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  HWND edit = GetDlgItem(dlg, 237);
  // 390 characters leave room for 128 pairs and their blanks (384), so the 257th-digit refusal
  // comes from the hex edit and not from this limit.
  SendMessageW(edit, EM_LIMITTEXT, 390, 0);
  AttachHexCommandEdit(edit);

  // 128 groups of "AB " give 256 digits in 384 characters.
  std::u16string digits256;
  for (int i = 0; i < 128; ++i) digits256 += u"AB ";
  struct Row {
    const char* what;
    std::u16string text;
    DWORD selStart, selEnd;
    std::string action;  // "type X", "bs", "del", "paste X", "copy"
    std::u16string wantText;
    DWORD wantCaret;
    int beeps;
  };
  // Trace: "1B 4" with the caret at 4, typing 0, becomes "1B 40 " with the caret at 5, before the
  // blank that closes the pair rather than after it.
  const std::vector<Row> rows = {
      {"first digit typed as usual", u"", 0, 0, "type 1", u"1", 1, 0},
      {"second digit closes the pair", u"1", 1, 1, "type B", u"1B ", 2, 0},
      {"at the end, past the blank", u"1B ", 3, 3, "type 4", u"1B 4", 4, 0},
      {"completing a pair at the end", u"1B 4", 4, 4, "type 0", u"1B 40 ", 5, 0},
      {"inside a pair", u"1B 40 ", 1, 1, "type c", u"1c B4 0", 2, 0},
      {"before a blank", u"1B 40 ", 2, 2, "type C", u"1B C4 0", 4, 0},
      {"after a blank", u"1B 40 ", 3, 3, "type C", u"1B C4 0", 4, 0},
      {"selection replaced", u"1B 40 ", 0, 3, "type 7", u"74 0", 1, 0},
      {"a 257th digit", digits256, 384, 384, "type 1", digits256, 384, 1},
      {"not a digit", u"1B ", 3, 3, "type g", u"1B ", 3, 1},
      {"backspace at the start", u"1B 40 ", 0, 0, "bs", u"1B 40 ", 0, 0},
      {"backspace over a blank", u"1B 40 ", 3, 3, "bs", u"14 0", 1, 0},
      {"backspace at the end", u"1B 40 ", 6, 6, "bs", u"1B 4", 4, 0},
      {"backspace of a selection", u"1B 40 ", 1, 4, "bs", u"10 ", 1, 0},
      {"backspace of the one blank", u"1B 40 ", 2, 3, "bs", u"1B 40 ", 3, 0},
      {"delete on a blank", u"1B 40 ", 2, 2, "del", u"1B 0", 3, 0},
      {"delete inside", u"1B 40 ", 0, 0, "del", u"B4 0", 0, 0},
      {"delete at the end", u"1B 40 ", 6, 6, "del", u"1B 40 ", 6, 0},
      {"delete of a selection", u"1B 40 ", 0, 6, "del", u"", 0, 0},
      {"paste refused", u"1B ", 3, 3, "paste 40", u"1B ", 3, 1},
      {"copy refused", u"1B ", 0, 3, "copy", u"1B ", 0, 1},
  };
  // Text and selection are set afresh for each row so rows do not depend on each other; beeps are
  // counted as a difference.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetWindowTextW(edit, r.text.c_str());
    SendMessageW(edit, EM_SETSEL, r.selStart, r.selEnd);
    const int beeps = kolv::user::Beeps();
    std::string why;
    if (r.action.rfind("type ", 0) == 0) {
      why = kolv::user::Type(edit, kolv::Utf8ToUtf16(r.action.substr(5)));
    } else if (r.action == "bs") {
      why = kolv::user::Type(edit, u"\b");
    } else if (r.action == "del") {
      why = kolv::user::Key(edit, VK_DELETE);
    } else if (r.action.rfind("paste ", 0) == 0) {
      why = kolv::user::Paste(edit, kolv::Utf8ToUtf16(r.action.substr(6)));
    } else {
      // Copy has no typing helper, so WM_COPY is sent directly, and its selection is not checked
      // below.
      SendMessageW(edit, WM_COPY, 0, 0);
    }
    // An empty string means the helper reported no refused input.
    EXPECT_EQ(why, "");
    EXPECT_EQ(kolv::Utf16ToUtf8(EditText(edit)), kolv::Utf16ToUtf8(r.wantText));
    if (r.action != "copy") {
      EXPECT_EQ(Selection(edit), std::make_pair(r.wantCaret, r.wantCaret));
    }
    EXPECT_EQ(kolv::user::Beeps() - beeps, r.beeps);
  }
  // Its own behaviour comes back when the dialog lets go of it.
  DetachHexCommandEdit(edit);
  // Once detached, a non-hex character is accepted as a plain edit would accept it.
  SetWindowTextW(edit, u"1B");
  SendMessageW(edit, EM_SETSEL, 2, 2);
  kolv::user::Type(edit, u"g");
  EXPECT_EQ(EditText(edit), u"1Bg");
  DestroyWindow(dlg);
}

// A printable character fills the first five columns and a non-printable one leaves them blank;
// the hex code takes five more; then each byte pair is followed by a blank, and an odd last digit
// stands alone ("0A1" gives "0A 1").
TEST_F(DevicePages, CommandLinesAndResponseSequences) {
  char line[COMMAND_LINE_CCH];
  MakeCommandLine(line, 'A', "");
  EXPECT_STREQ(line, "A    41   ");
  MakeCommandLine(line, 0x7F, "1B40");
  EXPECT_STREQ(line, "     7F   1B 40 ");
  MakeCommandLine(line, '&', "0A1");
  EXPECT_STREQ(line, "&    26   0A 1");
  // A stored entry that fills its field without an end is cut there.
  char full[CHAR_COMMAND_CCH];
  std::memset(full, 'F', sizeof full);
  MakeCommandLine(line, ' ', full);
  // Without a terminator the line still ends: a 10-column prefix, 256 digits and 128 blanks.
  EXPECT_EQ(std::strlen(line), size_t(10 + 256 + 128));

  // The data file's sequences (1004, 1D49, 1B76 ...) are bytes.
  const struct {
    const char* command;
    BOOL holds;
  } cases[] = {{"1b76", TRUE}, {"1B76", TRUE},  {"01B760", FALSE}, {"1B401B7600", TRUE}, {"", FALSE},
               {"1D", FALSE},  {"001004", TRUE}, {"0100", FALSE},  {"1D4", FALSE}};
  // Case does not matter, and a match counts only on byte boundaries. "001004" holds 1004 at its
  // second byte; "01B760" holds 1B76 only at an odd offset, so it is false. Odd-length and empty
  // commands are false.
  for (const auto& c : cases) EXPECT_EQ(HoldsResponseSequence(desc_, c.command), c.holds) << c.command;
  EXPECT_FALSE(HoldsResponseSequence(nullptr, "1B76"));
}

TEST_F(DevicePages, ItemLabels) {
  // The copy lets LoadLibraryW find the resource module by its driver-directory path.
  fs::copy_file(KOLV_URES6_DLL, root_ + "/C/Windows/System32/spool/drivers/x64/3/KOLVM6ZURES.DLL");
  HMODULE res = LoadLibraryW((kDriverDir + u"KOLVM6ZURES.DLL").c_str());
  ASSERT_NE(res, nullptr);
  WCHAR label[100];
  // The label is the first string, ":<", the second string and ">"; unknown ids leave ":<>", and
  // the 100-character buffer cuts long labels to 99.
  MakeItemLabel(res, 1047, 1049, label);
  EXPECT_EQ(kolv::Utf16ToUtf8(label), "TrueType font substitution:<On>");
  MakeItemLabel(res, 1373, 1374, label);  // two long messages: cut to 99
  EXPECT_EQ(kolv::WStrLen(label), 99u);
  MakeItemLabel(res, 9999, 9998, label);
  EXPECT_EQ(kolv::Utf16ToUtf8(label), ":<>");
  FreeLibrary(res);
}

TEST_F(DevicePages, ColourPaperSwitchAsksThePortSide) {
  // Put on TESTCP: so that the switch's question reaches TestPortData.
  AddDataPrinter("COLOUR", EditedIni("KOLVM6Z", {}), u"TESTCP:");
  HANDLE p = Open("COLOUR");
  ASSERT_NE(p, nullptr);
  SheetContext c{};
  std::u16string name = u"COLOUR";
  c.printerName = name.data();
  c.printer = p;
  g_port = PortAnswer{};
  // TRUE asks for the 2ColorPaper name, FALSE for the 1ColorPaper name.
  EXPECT_TRUE(ColourPaperSwitchAllowed(&c, TRUE));
  EXPECT_EQ(g_port.asked, u"PrinterSettingChange2ColorPaper");
  EXPECT_TRUE(ColourPaperSwitchAllowed(&c, FALSE));
  EXPECT_EQ(g_port.asked, u"PrinterSettingChange1ColorPaper");
  g_port.value = 0;
  EXPECT_FALSE(ColourPaperSwitchAllowed(&c, TRUE));
  // With answers at 0 the port call fails, and the switch is refused.
  g_port = PortAnswer{0, 1, u""};
  EXPECT_FALSE(ColourPaperSwitchAllowed(&c, TRUE));
  // Without full access the given handle asks.
  g_port = PortAnswer{};
  // A plain user's handle with only PRINTER_ACCESS_USE is used as given, and the answer still
  // comes back.
  kolv::SetCurrentUser(kolv::UserKind::User);
  HANDLE user = Open("COLOUR", PRINTER_ACCESS_USE);
  ASSERT_NE(user, nullptr);
  c.printer = user;
  EXPECT_TRUE(ColourPaperSwitchAllowed(&c, TRUE));
  // Restores the admin user and handle for the waiting-job case.
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  c.printer = p;

  // A job waiting refuses, whatever the port side says.
  kolv::SpoolerPlaysJobsHere(false);
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"waiting"), nullptr, nullptr};
  ASSERT_NE(StartDocPrinterW(p, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EndDocPrinter(p);
  g_port = PortAnswer{};
  EXPECT_FALSE(ColourPaperSwitchAllowed(&c, TRUE));
  EXPECT_EQ(g_port.asked, u"");
  kolv::SpoolerPlaysJobsHere(true);
}

}  // namespace
