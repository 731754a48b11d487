// The dialog helpers on real controls of a headless dialog, with a person
// typing, pasting and clicking; hexadecimal text against xxd.
#include <kgdi.h>
#include <kuser.h>
#include <winddi.h>
#include <wstr.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "../user/template_builder.h"
#include "bitmap_signature.h"
#include "dialog_helpers.h"
#include "ui_host.h"

namespace {

using namespace uitest;
using kolv::user::Type;

// Reads the edit through a 64-WCHAR buffer, so text of 64 characters or more comes back cut to 63;
// every text these tests compare is far shorter.
std::u16string Text(HWND dlg, int id) {
  WCHAR t[64] = {0};
  GetDlgItemTextW(dlg, id, t, 64);
  return t;
}

// The test dialog: the edits and spins the helpers know, a combo, a list and
// three radios. Its procedure runs the validators as the pages do.
INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Scroll messages from any up-down go to SpinEditScroll with the up-down's window taken from lp,
  // the same call the spin test makes directly.
  if (msg == WM_VSCROLL) return SpinEditScroll(dlg, wp, reinterpret_cast<HWND>(lp));
  // Validators run only on EN_CHANGE, so each keystroke or paste into 206, 260 or the name edit is
  // checked after the edit already holds it, and the validator has to undo it.
  if (msg == WM_COMMAND && HIWORD(wp) == EN_CHANGE) {
    if (LOWORD(wp) == 206) AcceptDigitsOnly(dlg, 206);
    if (LOWORD(wp) == 260) AcceptDecimalText(dlg, 260, 3);
    if (LOWORD(wp) == PAPER_NAME_EDIT_ID) LimitNameLength(dlg);
  }
  // FALSE is returned for every message, the handled ones too, so the dialog's default processing
  // still sees them.
  return FALSE;
}

class DialogHelpers : public UiHost {
 protected:
  void SetUp() override {
    installPackage_ = false;
    UiHost::SetUp();
    // The helpers' DLL is attached by hand here and detached in TearDown only after the dialog is
    // destroyed and the context freed.
    DllInitialize(nullptr, DLL_PROCESS_ATTACH, nullptr);
    HANDLE p = Open("KOLVM6Z");
    // calloc zero-fills the context, so every devmode field the helpers read starts at 0;
    // unitsInch 0 is the metric case of the spin test, and cases that need 1 set it themselves.
    ctx_ = static_cast<SheetContext*>(calloc(1, sizeof(SheetContext)));
    ctx_->modelDesc = AcquireModelDesc(p);  // "paperY" 500..32000
    kolv::test::TemplateBuilder b(u"Helpers", 300, 200, WS_POPUP | DS_SETFONT);
    // Each up-down takes the id one above its edit (261 over 260, 313 over 312, 273 over 272); the
    // spin test relies on this to find the edit as spin - 1.
    b.Add(0x81, 206, u"", 10, 10, 40, 12, WS_VISIBLE | WS_TABSTOP)
        .Add(0x81, 260, u"", 10, 30, 40, 12, WS_VISIBLE | WS_TABSTOP)
        .Add(u"msctls_updown32", 261, u"", 50, 30, 10, 12, WS_VISIBLE)
        .Add(0x81, 312, u"", 10, 50, 40, 12, WS_VISIBLE | WS_TABSTOP)
        .Add(u"msctls_updown32", 313, u"", 50, 50, 10, 12, WS_VISIBLE)
        .Add(0x81, 272, u"", 10, 70, 40, 12, WS_VISIBLE | WS_TABSTOP)
        .Add(u"msctls_updown32", 273, u"", 50, 70, 10, 12, WS_VISIBLE)
        .Add(0x81, PAPER_NAME_EDIT_ID, u"", 10, 90, 100, 12, WS_VISIBLE | WS_TABSTOP)
        .Add(0x85, 240, u"", 120, 10, 80, 60, WS_VISIBLE | CBS_DROPDOWNLIST)
        .Add(0x83, 294, u"", 120, 80, 80, 40, WS_VISIBLE)
        .Add(0x80, 243, u"A", 210, 10, 40, 10, WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP)
        .Add(0x80, 244, u"B", 210, 25, 40, 10, WS_VISIBLE | BS_AUTORADIOBUTTON)
        .Add(0x80, 245, u"C", 210, 40, 40, 10, WS_VISIBLE | BS_AUTORADIOBUTTON);
    // tmpl_ is a fixture member, so the template bytes stay alive for the dialog's whole lifetime.
    tmpl_ = b.Build();
    dlg_ = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl_.data()), nullptr, Proc, 0);
    ASSERT_NE(dlg_, nullptr);
    ShowWindow(dlg_, SW_SHOW);
    // The context goes into DWLP_USER only after the dialog exists; the spin and message tests
    // change ctx_ and expect the helpers to see the change.
    SetWindowLongPtrW(dlg_, DWLP_USER, reinterpret_cast<LONG_PTR>(ctx_));
  }
  void TearDown() override {
    // The dialog goes first, then the model description and the context are released, and only
    // then is the DLL detached.
    if (dlg_) DestroyWindow(dlg_);
    ReleaseModelDesc(ctx_->modelDesc);
    free(ctx_);
    DllInitialize(nullptr, DLL_PROCESS_DETACH, nullptr);
    UiHost::TearDown();
  }
  // Writes the text into edit 206 and reads it back as an integer scaled by ten to the power of
  // decimals, e.g. "12.3" at 1 decimal gives 123.
  LONG Parse(const std::u16string& text, int decimals) {
    SetDlgItemTextW(dlg_, 206, text.c_str());
    return ParseFixedPoint(dlg_, 206, decimals);
  }
  SheetContext* ctx_ = nullptr;
  std::vector<BYTE> tmpl_;
  HWND dlg_ = nullptr;
};

TEST_F(DialogHelpers, FixedPoint) {
  // In the cases, "12" at 1 decimal gives 120, "3.45" at 1 drops the extra digit to 34, ".5" gives
  // 5 and "7." at 2 gives 700, while a sign, a second point or "1x" gives 0.
  const struct {
    const char16_t* text;
    int decimals;
    LONG value;
  } cases[] = {{u"12.3", 1, 123}, {u"12", 1, 120},  {u"1.5", 2, 150},  {u"3.45", 1, 34}, {u"1.2x", 1, 12}, {u"1x", 1, 0},
               {u"", 1, 0},       {u"-1", 1, 0},    {u"1.2.3", 2, 0},  {u".5", 1, 5},   {u"7.", 2, 700},
               // 33 digits: saturates instead of wrapping.
               {u"999999999999999999999999999999999", 1, 0x7FFFFFFF}, {u"99999999999999999999.9", 2, 0x7FFFFFFF}};
  // The streamed text names the failing case, because the loop alone shows no input.
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text, c.decimals), c.value) << kolv::Utf16ToUtf8(c.text);

  // The formatter is the inverse of the parse: 5 in hundredths shows as "0.05" and 805 in tenths
  // as "80.5".
  SetFixedPointText(dlg_, 206, 5, FIXED_HUNDREDTHS);
  EXPECT_EQ(Text(dlg_, 206), u"0.05");
  SetFixedPointText(dlg_, 206, 805, FIXED_TENTHS);
  EXPECT_EQ(Text(dlg_, 206), u"80.5");
  // 3 decimals is not one of the kinds the formatter writes, so the buffer is expected to keep
  // "keep" untouched.
  WCHAR same[16] = u"keep";
  FormatFixedPoint(5, 3, same);
  EXPECT_EQ(std::u16string(same), u"keep");
}

TEST_F(DialogHelpers, HexAndBlanks) {
  // Against xxd's reading of the same pairs.
  for (const char* text : {"1b40", "ABC", "G1", "0a1B2c", "ff00ee"}) {
    BYTE bytes[16];
    const int n = HexPairsToBytes(bytes, sizeof bytes, text);
    std::string xxd;
    // The reference input is built the way the helper is expected to read the text: an odd last
    // digit gets a '0' after it ("ABC" becomes "ABC0") and a non-hex character counts as '0' ("G1"
    // becomes "01"), so xxd -r -p decodes the same pairs.
    const std::string padded = std::string(text) + (std::strlen(text) % 2 ? "0" : "");
    std::string cleaned;
    for (char ch : padded) cleaned += std::isxdigit(static_cast<unsigned char>(ch)) ? ch : '0';
    // xxd's output comes back through the file named last and is compared byte for byte with the n
    // bytes decoded.
    ASSERT_EQ(RunCommand("printf %s " + cleaned + " | xxd -r -p", &xxd, root_ + "/xxd.out"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(n)), xxd) << text;
    // After the n decoded bytes the helper also writes a 0.
    EXPECT_EQ(bytes[n], 0);
  }
  BYTE small[3] = {9, 9, 9};
  // A 3-byte buffer holds 2 decoded bytes plus the 0 written after them, so five pairs yield 2 and
  // small[2] becomes 0.
  EXPECT_EQ(HexPairsToBytes(small, 3, "0102030405"), 2);  // never past the buffer
  EXPECT_EQ(small[2], 0);

  char hex[8];
  const BYTE data[] = {0x1B, 0x40, 0xFE, 0};
  // Encoding stops at the 0 byte of data; 8 chars hold the 6 digits plus the terminator, while 5
  // chars hold only two whole pairs, "1B40", plus the terminator.
  EXPECT_EQ(BytesToHexPairs(hex, sizeof hex, data), 6);
  EXPECT_STREQ(hex, "1B40FE");
  EXPECT_EQ(BytesToHexPairs(hex, 5, data), 4);
  EXPECT_STREQ(hex, "1B40");

  char spaced[16] = "0A1B2";
  // A space goes after each whole pair: "0A1B2" becomes 7 chars, and an even "0A1B" ends with a
  // trailing space at 6.
  EXPECT_EQ(SpaceHexPairs(spaced, sizeof spaced), 7);
  EXPECT_STREQ(spaced, "0A 1B 2");
  char even[16] = "0A1B";
  EXPECT_EQ(SpaceHexPairs(even, sizeof even), 6);
  EXPECT_STREQ(even, "0A 1B ");
  char tight[7] = "0A1B2C";
  // The 7-char buffer holds 6 chars plus the terminator, so the third pair is dropped whole
  // instead of cut in half.
  EXPECT_EQ(SpaceHexPairs(tight, sizeof tight), 6);  // cut to what fits
  EXPECT_STREQ(tight, "0A 1B ");
  WCHAR wide[16] = u"0A1B2";
  EXPECT_EQ(SpaceHexPairsW(wide, 16), 7);
  EXPECT_EQ(std::u16string(wide), u"0A 1B 2");

  char blanks[] = " 1B 40  FE ";
  // Every blank is removed in place and the new length comes back: 11 chars become 6.
  EXPECT_EQ(StripBlanks(blanks), 6);
  EXPECT_STREQ(blanks, "1B40FE");
  WCHAR wblanks[] = u"a b";
  EXPECT_EQ(StripBlanksW(wblanks), 2);
  WCHAR name[16] = u"x";
  // RotationName overwrites the buffer: 90 gives "90", while 0 and an angle without a name of its
  // own, such as 45, both give "Normal".
  RotationName(90, name);
  EXPECT_EQ(std::u16string(name), u"90");
  RotationName(0, name);
  EXPECT_EQ(std::u16string(name), u"Normal");
  RotationName(45, name);
  EXPECT_EQ(std::u16string(name), u"Normal");
}

TEST_F(DialogHelpers, CombosListsAndRadios) {
  // The paper section of the model description fills the combo with 3 entries; a null section with
  // count 0 reports 0.
  const int papers = FillPaperCombo(dlg_, nullptr, FindSection(ctx_->modelDesc, SECTION_MORVEN_PAPER), 3);
  EXPECT_EQ(papers, 3);
  EXPECT_EQ(FillPaperCombo(dlg_, nullptr, nullptr, 0), 0);
  // With nothing selected, the default argument -7 comes back rather than any item's data.
  EXPECT_EQ(GetComboData(dlg_, 240, -7), -7);  // nothing selected yet
  // The index of the entry holding data 656 comes back, 2; unmatched data and the out-of-range
  // index 17 both fall back to entry 0.
  EXPECT_EQ(SelectComboData(dlg_, 240, 656), 2);
  EXPECT_EQ(GetComboData(dlg_, 240, -7), 656);
  EXPECT_EQ(SelectComboData(dlg_, 240, 999), 0);  // no such data: the first
  EXPECT_EQ(SelectComboIndex(dlg_, 240, 17), 0);

  for (int i = 0; i < 3; ++i) {
    SendDlgItemMessageW(dlg_, 294, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
    SendDlgItemMessageW(dlg_, 294, LB_SETITEMDATA, WPARAM(i), 10 + i);
  }
  // With nothing selected, the list read returns item 0's data, 10, not a default.
  EXPECT_EQ(GetListData(dlg_, 294), 10);  // none selected: item 0's
  EXPECT_EQ(SelectListData(dlg_, 294, 12), 2);
  EXPECT_EQ(GetListData(dlg_, 294), 12);
  EXPECT_EQ(SelectListData(dlg_, 294, 99), 0);
  EXPECT_EQ(SelectListIndex(dlg_, 294, 5), 0);
  // Deleting item 1 returns the new count, 2; a failed delete at index 9 still returns the count.
  EXPECT_EQ(DeleteListItem(dlg_, 294, 1), 2);
  EXPECT_EQ(DeleteListItem(dlg_, 294, 9), 2);  // failed: the count

  // The index counts from the first id, so "none checked" reads 0 like a checked 243 would, and
  // checking 245 gives 2.
  EXPECT_EQ(CheckedRadioIndex(dlg_, 243, 245), 0);  // none checked
  CheckDlgButton(dlg_, 245, BST_CHECKED);
  EXPECT_EQ(CheckedRadioIndex(dlg_, 243, 245), 2);
}

TEST_F(DialogHelpers, EditValidators) {
  HWND digits = GetDlgItem(dlg_, 206), decimal = GetDlgItem(dlg_, 260), name = GetDlgItem(dlg_, PAPER_NAME_EDIT_ID);
  // An empty string means the typing itself raised no fault; the letter is then undone by
  // AcceptDigitsOnly through Proc.
  EXPECT_EQ(Type(digits, u"12a3"), "");
  EXPECT_EQ(Text(dlg_, 206), u"123");  // the letter was undone
  EXPECT_EQ(kolv::user::Paste(digits, u"x"), "");
  EXPECT_EQ(Text(dlg_, 206), u"123");
  // The decimal edit keeps at most one digit after the point here: "12.34" ends as "12.3", and the
  // ".1" typed after it is undone too.
  EXPECT_EQ(Type(decimal, u"12.34"), "");
  EXPECT_EQ(Text(dlg_, 260), u"12.3");  // a fourth digit is refused
  EXPECT_EQ(Type(decimal, u".1"), "");
  EXPECT_EQ(Text(dlg_, 260), u"12.3");  // a second point too

  const struct {
    const char16_t* text;
    const char16_t* after;
  } clamps[] = {{u"-5", u"1"}, {u"5000", u"999"}, {u"abc", u"1"}, {u"42", u"42"}, {u"", u"1"}};
  // Each text is clamped to 1..999 and the call returns true: "-5", "abc" and "" become 1, "5000"
  // becomes 999, and "42" stays.
  for (const auto& c : clamps) {
    SetDlgItemTextW(dlg_, 206, c.text);
    EXPECT_TRUE(ClampEditInt(dlg_, 206, 1, 999));
    EXPECT_EQ(Text(dlg_, 206), c.after) << kolv::Utf16ToUtf8(c.text);
  }
  // 31 characters are accepted; LimitNameLength undoes the 32nd.
  EXPECT_EQ(Type(name, std::u16string(31, u'n')), "");
  EXPECT_EQ(Text(dlg_, PAPER_NAME_EDIT_ID).size(), 31u);
  EXPECT_EQ(Type(name, u"x"), "");
  EXPECT_EQ(Text(dlg_, PAPER_NAME_EDIT_ID).size(), 31u);  // a 32nd character is undone
}

TEST_F(DialogHelpers, SpinAtItsLimitsInBothUnits) {
  HWND lengthSpin = GetDlgItem(dlg_, 261), stampSpin = GetDlgItem(dlg_, 273), offsetSpin = GetDlgItem(dlg_, 313);
  // With paperY 500..32000 from the model, the length edit runs 50.0..3200.0 in mm; in inches its
  // bottom is MulDiv(500, 100, 254) = 197, shown as "1.97", and its top MulDiv(32000, 100, 254) =
  // 12598, shown as "125.98".
  struct Case {
    WORD unitsInch;
    int spin;
    const char16_t* start;
    WPARAM code;
    const char16_t* after;
  } cases[] = {
      {0, 261, u"3199.9", SB_PAGEUP, u"3200.0"},  // one below the top: page up stops at it
      {0, 261, u"50.0", SB_LINEDOWN, u"50.0"},
      {0, 261, u"80.0", SB_TOP, u"3200.0"},
      {0, 261, u"80.0", SB_BOTTOM, u"50.0"},
      {1, 261, u"1.97", SB_LINEDOWN, u"1.97"},  // MulDiv(500, 100, 254)
      {1, 261, u"125.98", SB_LINEUP, u"125.98"},
      {0, 313, u"100.0", SB_LINEUP, u"100.0"},
      {1, 313, u"3.93", SB_PAGEUP, u"3.93"},
      {1, 313, u"0.00", SB_PAGEDOWN, u"0.00"},
      {0, 273, u"abc", SB_LINEUP, u"100"},
      {0, 273, u"1", SB_LINEDOWN, u"1"},
  };
  for (const Case& c : cases) {
    // unitsInch is set on the shared context before each scroll, because the helper takes its
    // steps and limits from it.
    ctx_->devmode.unitsInch = c.unitsInch;
    const int edit = c.spin - 1;
    SetDlgItemTextW(dlg_, edit, c.start);
    // wp carries only the scroll code here, the form SpinEditScroll takes from Proc's WM_VSCROLL.
    EXPECT_TRUE(SpinEditScroll(dlg_, c.code, GetDlgItem(dlg_, c.spin)));
    EXPECT_EQ(Text(dlg_, edit), c.after) << c.spin << " " << kolv::Utf16ToUtf8(c.start);
  }
  // A window that is not one of the spins, and SB_ENDSCROLL, are both refused with false.
  EXPECT_FALSE(SpinEditScroll(dlg_, SB_LINEUP, GetDlgItem(dlg_, 206)));
  EXPECT_FALSE(SpinEditScroll(dlg_, SB_ENDSCROLL, lengthSpin));
  // stampScale holds 1, the value the last stamp case left, so neither refused call wrote it.
  EXPECT_EQ(ctx_->devmode.stampScale, 1);

  // A person's click on the up-down moves the value by one, in each unit.
  for (WORD inch : {0, 1}) {
    ctx_->devmode.unitsInch = inch;
    SetDlgItemTextW(dlg_, 312, inch ? u"1.00" : u"10.0");
    // The direct scroll moves the text one step first (10.0 to 10.1, or 1.00 to 1.01), so the
    // click up lands on 10.2 or 1.02 and the click down returns to 10.1 or 1.01.
    SpinEditScroll(dlg_, SB_LINEUP, offsetSpin);
    EXPECT_EQ(kolv::user::Spin(offsetSpin, 1), "");
    EXPECT_EQ(Text(dlg_, 312), inch ? u"1.02" : u"10.2");
    EXPECT_EQ(kolv::user::Spin(offsetSpin, -1), "");
    EXPECT_EQ(Text(dlg_, 312), inch ? u"1.01" : u"10.1");
  }
  // An owner showing a value sets the spin's range and position with it.
  SetDlgItemTextW(dlg_, 272, u"50");
  // With range 1..100 and position 50 set by hand, the person's click up writes 51 both to the
  // edit and to stampScale.
  SendMessageW(stampSpin, UDM_SETRANGE32, 1, 100);
  SendMessageW(stampSpin, UDM_SETPOS32, 0, 50);
  EXPECT_EQ(kolv::user::Spin(stampSpin, 1), "");
  EXPECT_EQ(Text(dlg_, 272), u"51");
  EXPECT_EQ(ctx_->devmode.stampScale, 51);
}

// Boxes of each kind with their captions and types; the answer comes back.
struct Answerer : kolv::user::Person {
  // Each box seen, as caption|text with its type, in the order shown.
  std::vector<std::pair<std::u16string, UINT>> seen;
  void RunModal(HWND, int, const bool&) override {}
  int AnswerBox(HWND, std::u16string_view text, std::u16string_view caption, UINT type) override {
    seen.emplace_back(std::u16string(caption) + u"|" + std::u16string(text), type);
    // Any box whose type includes the MB_OKCANCEL bit is answered IDCANCEL, every other box IDOK.
    return (type & MB_OKCANCEL) ? IDCANCEL : IDOK;
  }
  bool ChooseFolder(std::u16string_view, std::u16string*) override { return false; }
};

TEST_F(DialogHelpers, MessagesAndExtendedMode) {
  // The resource library is copied into the host's driver directory so that LoadLibraryW finds it
  // under kDriverDir.
  fs::copy_file(KOLV_URES6_DLL, root_ + "/C/Windows/System32/spool/drivers/x64/3/KOLVM6ZURES.DLL");
  ctx_->resourceLibrary = LoadLibraryW((kDriverDir + u"KOLVM6ZURES.DLL").c_str());
  ASSERT_NE(ctx_->resourceLibrary, nullptr);
  Answerer person;
  // From here on, boxes go to the answerer; it is removed again before the checks, so it is not
  // used once this test ends.
  kolv::user::SetPerson(&person);
  EXPECT_EQ(ShowMessage(dlg_, 0, 0, u"zero"), IDOK);
  EXPECT_EQ(ShowMessage(dlg_, 1, 0, u"one"), IDOK);
  EXPECT_EQ(ShowMessage(dlg_, 2, 0, u"two"), IDCANCEL);
  EXPECT_EQ(ShowMessage(dlg_, 3, 0, u"three"), IDOK);
  // A kind without a box of its own, 9, still shows a box: caption Warning with plain MB_OK.
  EXPECT_EQ(ShowMessage(dlg_, 9, 0, u"nine"), IDOK);
  EnableExtendedModeOnce(dlg_);
  // The second call shows nothing, so six boxes are expected: five messages and one extended-mode
  // notice.
  EnableExtendedModeOnce(dlg_);  // once only
  EXPECT_NE(ctx_->devmode.flagsB & DMB_EXTENDED_MODE, 0u);
  kolv::user::SetPerson(nullptr);
  ASSERT_EQ(person.seen.size(), 6u);
  EXPECT_EQ(person.seen[0], std::make_pair(std::u16string(u"Error|zero"), UINT(MB_ICONERROR)));
  EXPECT_EQ(person.seen[1], std::make_pair(std::u16string(u"Warning|one"), UINT(MB_ICONWARNING)));
  EXPECT_EQ(person.seen[2], std::make_pair(std::u16string(u"Confirm|two"), UINT(MB_ICONQUESTION | MB_OKCANCEL)));
  EXPECT_EQ(person.seen[3], std::make_pair(std::u16string(u"Information|three"), UINT(MB_ICONINFORMATION)));
  EXPECT_EQ(person.seen[4], std::make_pair(std::u16string(u"Warning|nine"), UINT(MB_OK)));
  // rfind at position 0 checks that the caption and text start with this, leaving the rest of the
  // notice free.
  EXPECT_EQ(person.seen[5].first.rfind(u"Information|Extended mode is now on", 0), 0u);
  FreeLibrary(ctx_->resourceLibrary);
}

// Every picture of both resource libraries, stretched by DrawResourceBitmap
// to larger and smaller sizes, shows its own signature colour in its bottom
// right corner (and only there), a colour no other picture has, that a
// person cannot tell from the picture beside it.
TEST_F(DialogHelpers, DrawnPicturesShowTheirSignatureColour) {
  struct Picture {
    UINT first, last;
  };
  // Two ranges of ids, 50..68 and 73..74, are checked in each library.
  const Picture pictures[] = {{50, 68}, {73, 74}};
  for (const char16_t* model : {u"KOLVM4Z", u"KOLVM6Z"}) {
    const std::u16string file = std::u16string(model) + u"URES.DLL";
    const std::string host = root_ + "/C/Windows/System32/spool/drivers/x64/3/" + kolv::Utf16ToUtf8(file);
    // Index 5 of the model name tells the two libraries apart: '4' in "KOLVM4Z", '6' in "KOLVM6Z".
    fs::copy_file(model[5] == u'4' ? KOLV_URES4_DLL : KOLV_URES6_DLL, host, fs::copy_options::overwrite_existing);
    HMODULE res = LoadLibraryW((kDriverDir + file).c_str());
    ASSERT_NE(res, nullptr);
    // The map is created anew for each library, so signature colours need to differ only within
    // one library.
    std::map<uint32_t, UINT> signatures;
    for (const Picture& range : pictures) {
      for (UINT id = range.first; id <= range.last; ++id) {
        for (const double scale : {1.0, 1.5, 0.75}) {
          SCOPED_TRACE(kolv::Utf16ToUtf8(file) + " bitmap " + std::to_string(id) + " at " + std::to_string(scale));
          // The picture is loaded only to learn its size and is deleted at once.
          HBITMAP probe = LoadBitmapW(res, MAKEINTRESOURCEW(id));
          ASSERT_NE(probe, nullptr);
          BITMAP info{};
          ASSERT_EQ(GetObjectW(probe, sizeof info, &info), int(sizeof info));
          DeleteObject(probe);
          // Target sizes are truncated, e.g. a 50-pixel width at 0.75 gives 37.
          const LONG w = LONG(info.bmWidth * scale), h = LONG(info.bmHeight * scale);
          HBITMAP surface = EngCreateBitmap(SIZEL{w, h}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
          HSURF hs = reinterpret_cast<HSURF>(surface);
          HDC dc = kolv::CreateSurfaceDC(hs);
          ASSERT_NE(dc, nullptr);
          const RECT to{0, 0, w, h};
          // The returned rectangle is expected to give the picture's own width, not the stretched
          // target's.
          const RECT drawn = DrawResourceBitmap(dc, res, id, &to);
          DeleteDC(dc);
          EXPECT_EQ(drawn.right, info.bmWidth);
          SURFOBJ* so = EngLockSurface(hs);
          // Takes coordinates of the unscaled picture and maps them into the stretched surface,
          // masking off the top byte.
          const auto pixel = [&](double x, double y) {  // at a place of the picture itself
            const auto* row = static_cast<const BYTE*>(so->pvScan0) + LONG(y * scale) * so->lDelta;
            return reinterpret_cast<const uint32_t*>(row)[LONG(x * scale)] & 0xFFFFFF;
          };
          const uint32_t signature = SignatureOf(res, int(id));
          // insert keeps the first id stored for a colour, so a second picture with the same
          // colour leaves another id there and fails.
          EXPECT_TRUE(signatures.insert({signature, id}).first->second == id) << "the colour of another picture";
          EXPECT_EQ(pixel(info.bmWidth - 5.5, info.bmHeight - 5.5), signature);
          // Four pixels left of the signature square, on the same row.
          const uint32_t beside = pixel(info.bmWidth - 9.5, info.bmHeight - 5.5);
          EXPECT_NE(beside, signature);
          // Each of the three colour channels differs by at most 7, so a person cannot tell the
          // signature square from its neighbour.
          for (int shift : {0, 8, 16}) {
            const int a = int(signature >> shift & 0xFF), b = int(beside >> shift & 0xFF);
            EXPECT_LE(std::abs(a - b), 7) << "a square a person sees, beside " << std::hex << beside;
          }
          // The signature must not show at the centre or at the top-left corner, only at the
          // bottom right.
          EXPECT_NE(pixel(info.bmWidth / 2.0, info.bmHeight / 2.0), signature);
          EXPECT_NE(pixel(0.5, 0.5), signature);
          EngUnlockSurface(so);
          EngDeleteSurface(hs);
        }
      }
    }
    FreeLibrary(res);
  }
}

}  // namespace
