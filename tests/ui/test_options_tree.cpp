// The document sheet's printer options tree through the sheet host: a person
// acting from a script on an installed printer, the DEVMODE handed out read
// at its byte offsets, the boxes shown; the command edits' filter under keys
// and pastes; and the previews on the picture the renderer writes.
#include <compstui.h>
#include <kuser.h>
#include <libloaderapi.h>
#include <winddiui.h>
#include <winuser.h>

#include <cstring>
#include <functional>
#include <set>

#include "../user/png_picture.h"
#include "bitmap_signature.h"
#include "sheet_devmode.h"
#include "ui_host.h"

namespace {

using namespace uitest;

// DEVMODE offsets of the fields the page writes.
constexpr size_t kOrientation = 76, kDefaultSource = 88, kFlagsB = 232, kBarcodeSlots = 872, kCode2DSlots = 1256,
                 kRotation = 1658, kUnitsInch = 1660, kCutFeedCode = 1678, kUserCutFeedCode = 1680, kFeedLength = 1682,
                 kUserCommandMask = 1690, kUserCommands = 1692, kTrim = 2732, kTrimSlip = 2734, kLogoAlign = 2736,
                 kLogoKey1 = 2748, kLogoKey2 = 2760, kLogoOff = 2772, kLogoDoubleWidth = 2784, kPaperMode = 1656;
// A slot's fields sit at kSlotFlags and kSlotRotation from its start, and slots are kSlotSize
// apart. Each user command entry takes kCommandSize bytes.
constexpr size_t kSlotSize = 48, kSlotFlags = 34, kSlotRotation = 36, kCommandSize = 130;
// Bits in the 32-bit flag field at kFlagsB, and in a 2D code slot's flags.
constexpr DWORD kExtendedMode = 0x04000000, kStamp = 0x800, kQuietZone = 0x2;

// One value expected in the DEVMODE the sheet handed out.
struct Field {
  size_t offset;
  long value;
  int width = 2;  // 2: signed 16 bits; 4: 32 bits under the mask
  // Only the bits under the mask are compared for 4-byte fields.
  DWORD mask = 0xFFFFFFFF;
};
// Expects either every bit of the mask or none of them, so neighbouring bits in the same DWORD are
// ignored.
Field Bits(size_t offset, DWORD mask, bool set) { return Field{offset, long(set ? mask : 0), 4, mask}; }
// Width 3 reads 16 bits unsigned, so 0xFFFF compares as 65535 rather than -1.
Field U16(size_t offset, long value) { return Field{offset, value, 3}; }

// Uses memcpy so odd offsets are read without unaligned access. A width-2 field holding the 0xEE
// fill reads as 0xEEEE - 0x10000, which is -4370.
long ReadField(const std::vector<BYTE>& dm, const Field& f) {
  if (f.width == 2 || f.width == 3) {
    uint16_t v;
    std::memcpy(&v, dm.data() + f.offset, 2);
    return f.width == 2 ? long(int16_t(v)) : long(v);
  }
  uint32_t v;
  std::memcpy(&v, dm.data() + f.offset, 4);
  return long(v & f.mask);
}
void Put16(std::vector<BYTE>& dm, size_t offset, uint16_t v) { std::memcpy(dm.data() + offset, &v, 2); }
// Sets the given bits and keeps every other bit of the DWORD.
void Or32(std::vector<BYTE>& dm, size_t offset, uint32_t bits) {
  uint32_t v;
  std::memcpy(&v, dm.data() + offset, 4);
  v |= bits;
  std::memcpy(dm.data() + offset, &v, 4);
}
// A user command entry as stored: up to its terminator within the field.
std::string Command(const std::vector<BYTE>& dm, int entry) {
  // Entry n starts kCommandSize * n bytes after kUserCommands.
  const char* p = reinterpret_cast<const char*>(dm.data() + kUserCommands + kCommandSize * size_t(entry));
  // strnlen keeps the read within the entry's 130 bytes even when it has no terminator.
  return std::string(p, strnlen(p, kCommandSize));
}

struct Scenario {
  const char* name;
  const char* printer;
  std::vector<std::string> script;
  std::vector<Field> expect;                          // in the DEVMODE handed out
  std::vector<std::pair<int, std::string>> commands;  // entry, text
  std::vector<std::string> boxes;                     // "caption: text -> answer", in order
  std::function<void(std::vector<BYTE>&)> input;      // changes to the DEVMODE the sheet starts from
  // Each line listed here must appear in a refusal message between ": " and ":".
  std::vector<std::string> refused = {};              // script lines that cannot be done
  // IDOK unless the script cancels the sheet.
  LONG result = IDOK;
};

// The tree's items under a group are reached by opening it.
const std::vector<std::string> kToStartOfDocument = {"page 3", "choose 278 User commands", "key 278 right",
                                                     "choose 278 Start of document"};
// Each group is opened with the right arrow before its child can be chosen.
const std::vector<std::string> kToFirstPageTop = {"page 3", "choose 278 Stored logos", "key 278 right",
                                                  "choose 278 First page", "key 278 right", "choose 278 Top"};

// Takes a by value, so each call returns a fresh list and the shared prefixes are left unchanged.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class OptionsTree : public UiHost {
 protected:
  void SetUp() override {
    UiHost::SetUp();
    // Stops if the base set-up already failed, so a broken host does not load the library.
    if (HasFatalFailure()) return;
    // The resource library supplies the texts for expected boxes and the bitmaps whose signatures
    // the previews look for.
    resources_ = LoadLibraryW((kDriverDir + u"KOLVM6ZURES.DLL").c_str());
    ASSERT_NE(resources_, nullptr);
  }
  void TearDown() override {
    // The person is cleared before the host is torn down, since it usually lives on the test's
    // stack.
    kolv::user::SetPerson(nullptr);
    if (resources_) FreeLibrary(resources_);
    UiHost::TearDown();
  }
  // Loads into a 400-unit buffer; an id with no string gives an empty text.
  std::string Text(UINT id) {
    WCHAR text[400] = {0};
    LoadStringW(resources_, id, text, 400);
    return kolv::Utf16ToUtf8(text);
  }
  // Builds the "caption: text -> answer" form that Scenario::boxes expects.
  std::string Box(UINT caption, const std::string& text, const char* answer) {
    return Text(caption) + ": " + text + " -> " + answer;
  }
  // The sheet run by a person; the DEVMODE it handed out (0xEE where nothing was).
  std::vector<BYTE> Run(const char* printerName, kolv::user::Person* person, LONG* result,
                        const std::function<void(std::vector<BYTE>&)>& input = nullptr) {
    HANDLE printer = Open(printerName);
    EXPECT_NE(printer, nullptr);
    std::u16string name = kolv::Utf8ToUtf16(printerName);
    // The 2828-byte output is filled with 0xEE, so any field the sheet never writes can be told
    // apart from a written 0.
    std::vector<BYTE> in = Initial(printer, name), out(2828, 0xEE);
    // The scenario's changes are made to the input DEVMODE before the sheet starts from it.
    if (input) input(in);
    // The person is set just before the call and faults from earlier runs are cleared, so Faulted
    // reports only this sheet.
    kolv::user::SetPerson(person);
    kolv::user::ClearFaults();
    *result = DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                                  reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
    // The person is cleared right after the call, because it lives on the caller's stack.
    kolv::user::SetPerson(nullptr);
    return out;
  }
  std::vector<Scenario> Scenarios();
  // Each bitmap of the resource library carries a corner square of its own
  // colour.
  uint32_t Signature(int id) { return SignatureOf(resources_, id); }
  // The logo picture: navy with a yellow bar, and its signature.
  bool IsLogo(uint32_t c) { return c == 0x000080 || c == 0xFFFF00 || c == Signature(73); }
  HMODULE resources_ = nullptr;
};

std::vector<Scenario> OptionsTree::Scenarios() {
  // The box shown when a command has an odd number of hex digits, answered OK.
  const std::string oddDigits = Box(1355, Text(1372), "ok");
  // Extended mode switched off on a sheet with a rotated page, the stamp, a
  // rotated barcode in slot 3 and a quiet zone on the first 2D code.
  auto conflicts = [](std::vector<BYTE>& dm) {
    // Sets up four things that need extended mode: the stamp flag, page rotation 180, rotation 90
    // in barcode slot 3 (index 2), and a quiet zone on the first 2D code.
    Or32(dm, kFlagsB, kExtendedMode | kStamp);
    Put16(dm, kRotation, 180);
    Put16(dm, kBarcodeSlots + 2 * kSlotSize + kSlotRotation, 90);
    Put16(dm, kCode2DSlots + kSlotFlags, kQuietZone);
  };
  // The conflict box lists one indented line for each of the four settings, in the order the
  // expected text gives.
  const std::string conflictText = Text(1380) + "\n" + Text(1381) + "\n  " + Text(1384) + "\n  " + Text(1385) +
                                   "\n  Rotation of Barcode3\n  Quiet zone of 2D-Code1";
  // Opens Extended mode, checks that it stands on (281), then switches it off with 280.
  const std::vector<std::string> toExtended = {"page 3", "choose 278 Extended mode", "expect checked 281", "click 280"};
  return {
      {"receipt trimming and its tree text",
       "KOLVM6Z",
       {"page 3", "choose 278 Blank-row trimming", "expect 278 Blank-row trimming:<Trim bottom>",
        "choose 279 Trim top and bottom", "expect 278 Blank-row trimming:<Trim top and bottom>", "ok"},
       {{kTrim, 3}}},
      {"slip trimming on the dual-station printer",
       "MQK4600",
       {"page 3", "choose 278 Blank-row trimming", "expect 278 Blank-row trimming:<Receipt: bottom, slip: bottom>",
        "choose 412 Trim top", "expect 278 Blank-row trimming:<Receipt: bottom, slip: top>", "ok"},
       {{kTrim, 2}, {kTrimSlip, 1}}},
      {"the dual-station printer's command texts name both stations",
       "MQK4600",
       Then(kToStartOfDocument, {"expect 278 Start of document:<Off>", "click 410",
                                 "expect 278 Start of document:<Slip>", "type 411 1d56", "click 286",
                                 "expect 278 Start of document:<Receipt and slip>", "type 287 1B40", "ok"}),
       {Field{kUserCommandMask, 17}},
       {{0, "1B40"}, {4, "1d56"}}},
      // A receipt printer shows no slip command, and the validation stores
      // the slip controls as they stand.
      {"a receipt printer's slip commands are not shown",
       "KOLVM6Z",
       Then(kToStartOfDocument, {"expect unchecked 410", "expect 411 ", "expect 278 Start of document:<Off>", "ok"}),
       {Field{kUserCommandMask, 0}},
       {{4, ""}},
       {},
       [](std::vector<BYTE>& dm) {
         // Bit 16 with entry 4 holding "1B40". On a receipt printer the slip controls stand
         // unchecked and empty, so the expected output has mask 0 and entry 4 empty.
         Put16(dm, kUserCommandMask, 16);
         std::memcpy(dm.data() + kUserCommands + 4 * kCommandSize, "1B40", 5);
       }},
      {"extended mode on", "KOLVM6Z",
       {"page 3", "choose 278 Extended mode", "expect 278 Extended mode:<Off>", "click 281",
        "expect 278 Extended mode:<On>", "ok"},
       {Bits(kFlagsB, kExtendedMode, true)}},
      {"extended mode off without conflicts", "KOLVM6Z", Then(toExtended, {"expect 278 Extended mode:<Off>", "ok"}),
       {Bits(kFlagsB, kExtendedMode, false)}, {}, {},
       [](std::vector<BYTE>& dm) { Or32(dm, kFlagsB, kExtendedMode); }},
      {"extended mode off resets what needs it",
       "KOLVM6Z",
       Then(toExtended, {"answer ok", "answer ok", "expect 278 Extended mode:<Off>", "ok"}),
       {Bits(kFlagsB, kExtendedMode, false), Bits(kFlagsB, kStamp, false), {kRotation, 0}, {kOrientation, 1},
        {kBarcodeSlots + 2 * kSlotSize + kSlotRotation, 0}, {kCode2DSlots + kSlotFlags, 0}},
       {},
       {Box(1395, conflictText, "ok"), Box(1354, Text(1383), "ok")},
       conflicts},
      {"extended mode stays on when the reset is cancelled",
       "KOLVM6Z",
       Then(toExtended, {"answer ok", "answer cancel", "expect checked 281", "expect 278 Extended mode:<On>", "ok"}),
       {Bits(kFlagsB, kExtendedMode, true), Bits(kFlagsB, kStamp, true), {kRotation, 180},
        {kBarcodeSlots + 2 * kSlotSize + kSlotRotation, 90}, {kCode2DSlots + kSlotFlags, kQuietZone}},
       {},
       {Box(1395, conflictText, "ok"), Box(1354, Text(1383), "cancel")},
       conflicts},
      {"units in inches", "KOLVM6Z",
       {"page 3", "choose 278 Measuring unit", "click 283", "expect 278 Measuring unit:<Inches>", "ok"},
       {{kUnitsInch, 1}}},
      {"feed and cut at page end",
       "KOLVM6Z",
       {"page 3", "choose 278 Cut and feed", "expect 296 Feed and cut at end of document",
        "choose 296 Feed and cut at end of page", "expect 278 Cut and feed:<Feed and cut at end of page>", "ok"},
       {U16(kCutFeedCode, 0x0404), {kDefaultSource, 261}}},
      // Paper mode 3 from the options page: only the page-end entries and the
      // user-defined one; the stored document-end code shows the first of them.
      {"paper mode 3 lists the page-end entries",
       "KOLVM6Z",
       {"click 221", "page 3", "choose 278 Cut and feed", "expect 296 Feed and cut at end of page",
        "choose 296 Feed at end of document", "choose 296 #4", "choose 296 #3", "dialog 28", "cancel",
        "choose 296 Cut at end of page", "ok"},
       {{kPaperMode, 3}, U16(kCutFeedCode, 0x0004), {kDefaultSource, 263}},
       {},
       {},
       nullptr,
       {"choose 296 Feed at end of document", "choose 296 #4"}},
      {"user-defined cut and feed",
       "KOLVM6Z",
       {"page 3", "choose 278 Cut and feed", "choose 296 User defined", "dialog 28", "click 304", "dialog 29",
        "expect 312 0.0", "expect disabled 1", "click 310", "choose 311 Cut", "spin 313 up 3", "expect 312 0.3",
        "spin 313 down", "expect 312 0.2", "ok", "ok", "expect 278 Cut and feed:<User defined>", "ok"},
       {U16(kCutFeedCode, 0xFFFF), {kDefaultSource, 700}, U16(kUserCutFeedCode, 0x0404), {kFeedLength + 4, 2}}},
      // The custom paper dialog's length spin steps from the length it shows.
      {"the paper length spin starts from the length shown",
       "KOLVM6Z",
       {"page 2", "choose 240 User Defined", "dialog 12", "expect 260 297.0", "spin 261 up", "expect 260 297.1",
        "spin 261 down 2", "expect 260 296.9", "cancel", "ok"},
       {}},
      {"the spin stops at 100 mm",
       "KOLVM6Z",
       {"page 3", "choose 278 Cut and feed", "choose 296 User defined", "dialog 28", "click 300", "dialog 29",
        "key 312 end", "type 312 \\b\\b\\b\\b\\b99.9", "spin 313 up 3", "expect 312 100.0", "ok", "ok", "ok"},
       {{kFeedLength, 1000}}},
      {"cancelling template 28 keeps what template 29 confirmed",
       "KOLVM6Z",
       {"page 3", "choose 278 Cut and feed", "choose 296 Cut at end of document", "choose 296 User defined",
        "dialog 28", "click 300", "dialog 29", "click 310", "key 312 end", "type 312 \\b\\b\\b12.5", "ok", "click 306",
        "dialog 29", "click 310", "cancel", "cancel", "expect 296 Cut at end of document", "ok"},
       {U16(kCutFeedCode, 0x0008), {kDefaultSource, 259}, U16(kUserCutFeedCode, 0x0100), {kFeedLength, 125},
        {kFeedLength + 6, 0}}},
      {"a length in inches goes through hundredths",
       "KOLVM6Z",
       {"page 3", "choose 278 Cut and feed", "choose 296 User defined", "dialog 28", "click 302", "dialog 29",
        "expect 312 0.39", "click 310", "click 310", "expect enabled 1", "ok", "ok", "ok"},
       {{kFeedLength + 2, 99}, U16(kUserCutFeedCode, 0)},
       {},
       {},
       [](std::vector<BYTE>& dm) {
         // The input is in inches with 100 at kFeedLength + 2. After passing through the
         // two-decimal display it is expected back as 99.
         Put16(dm, kUnitsInch, 1);
         Put16(dm, kFeedLength + 2, 100);
       }},
      {"a command typed with a blank is stored without it",
       "KOLVM6Z",
       Then(kToStartOfDocument, {"expect disabled 287", "click 286", "expect enabled 287", "type 287 1B 40",
                                 "expect 287 1B40", "expect 278 Start of document:<On>", "ok"}),
       {Field{kUserCommandMask, 1}},
       {{0, "1B40"}}},
      {"three digits block leaving and applying",
       "KOLVM6Z",
       Then(kToStartOfDocument,
            {"click 286", "type 287 1B4", "choose 278 Extended mode", "answer ok", "expect 278 Start of document:<On>",
             "expect shown 287", "page 1", "answer ok", "expect shown 287", "ok", "answer ok", "expect shown 287",
             "key 287 end", "type 287 0", "ok"}),
       {Field{kUserCommandMask, 1}},
       {{0, "1B40"}},
       {oddDigits, oddDigits, oddDigits}},
      {"an empty or unchecked command passes",
       "KOLVM6Z",
       Then(kToStartOfDocument, {"click 286", "choose 278 End of page", "click 286", "type 287 123", "click 286",
                                 "choose 278 Extended mode", "ok"}),
       {Field{kUserCommandMask, 1}},
       {{0, ""}, {3, "123"}}},
      {"key codes are kept between 32 and 126",
       "KOLVM6Z",
       Then(kToFirstPageTop, {"expect disabled 289", "choose 288 Left", "expect enabled 289", "expect disabled 391",
                              "key 289 end", "type 289 \\b\\b20", "focus 389", "expect 289 32", "type 389 \\b\\b",
                              "choose 278 Bottom", "choose 288 Right", "key 389 end", "type 389 \\b\\b100",
                              "click 392", "ok"}),
       {{kLogoAlign, 1}, {kLogoKey1, 32}, {kLogoKey2, 32}, {kLogoAlign + 2, 3}, {kLogoKey2 + 2, 100},
        {kLogoDoubleWidth + 2, 1}, {kLogoDoubleWidth, 0}, {kLogoOff + 2, 0}}},
      {"letters in a key code are undone",
       "KOLVM6Z",
       Then(kToFirstPageTop, {"choose 288 Centre", "key 289 end", "type 289 \\b\\b\\b4x5", "expect 289 45", "ok"}),
       {{kLogoAlign, 2}, {kLogoKey1, 45}}},
      {"another page shown resets the current place",
       "KOLVM6Z",
       {"page 3", "choose 278 Cut and feed", "expect shown 296", "page 4", "page 3", "expect 278 Printer options",
        "expect hidden 296", "ok"},
       {}},
      {"cancel hands nothing out",
       "KOLVM6Z",
       {"page 3", "choose 278 Blank-row trimming", "choose 279 Trim top", "cancel"},
       {{kTrim, 0xEEEE - 0x10000}},
       {},
       {},
       nullptr,
       {},
       IDCANCEL},
      // A caller's entries without their terminators are read within their field.
      {"unterminated command entries",
       "KOLVM6Z",
       {"page 3", "ok"},
       {Field{kUserCommandMask, 3}},
       {{0, std::string(128, '1')}, {1, std::string(128, '2')}},
       {},
       [](std::vector<BYTE>& dm) {
         // Fills entries 0 and 1 over all 130 bytes with no terminator. The expected output has
         // 128 characters in each.
         Put16(dm, kUserCommandMask, 3);
         std::memset(dm.data() + kUserCommands, '1', kCommandSize);
         std::memset(dm.data() + kUserCommands + kCommandSize, '2', kCommandSize);
       }},
  };
}

// Each scenario runs a new sheet with its own script person and checks the output, the boxes and
// the refusals.
TEST_F(OptionsTree, ScriptedScenarios) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    size_t line = 0;
    // Hands out the script one line at a time; returning false tells the person that the script
    // has ended.
    kolv::user::Script person([&](std::string* l) {
      if (line >= s.script.size()) return false;
      *l = s.script[line++];
      return true;
    });
    std::vector<std::string> refused;
    person.onRefused = [&](const std::string& why) { refused.push_back(why); };
    LONG result = 0;
    const std::vector<BYTE> out = Run(s.printer, &person, &result, s.input);
    EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
    EXPECT_EQ(result, s.result);
    for (const Field& f : s.expect) EXPECT_EQ(ReadField(out, f), f.value) << "at offset " << f.offset;
    for (const auto& [entry, text] : s.commands) EXPECT_EQ(Command(out, entry), text) << "command " << entry;
    EXPECT_EQ(person.boxes, s.boxes);
    ASSERT_EQ(refused.size(), s.refused.size()) << (refused.empty() ? "" : refused[0]);
    // Refusals are matched by position, and each must name its script line between ": " and ":".
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_NE(refused[i].find(": " + s.refused[i] + ":"), std::string::npos) << refused[i];
  }
}

// --- A person with direct hands -------------------------------------------------

// Looks at the sheet, then presses OK; nested dialogs are cancelled.
struct Hands : kolv::user::Person {
  // Called with the sheet window before OK is pressed.
  std::function<void(HWND)> look;
  // Template 0 is the sheet itself: it is looked at and then closed with OK. Any nested dialog is
  // closed with Cancel.
  void RunModal(HWND modal, int templateId, const bool&) override {
    if (templateId == 0) look(modal);
    const std::string why = kolv::user::Click(kolv::user::FindControl(modal, templateId == 0 ? IDOK : IDCANCEL));
    // A click that could not be made is recorded as a fault, which the test reads through Faulted.
    if (!why.empty()) kolv::user::Fault(why);
  }
  // Every message box is answered with OK.
  int AnswerBox(HWND, std::u16string_view, std::u16string_view, UINT) override { return IDOK; }
  // The folder chooser always declines.
  bool ChooseFolder(std::u16string_view, std::u16string*) override { return false; }
};

HWND Visible(HWND sheet, int id) { return kolv::user::FindControl(sheet, id); }

// Counts the characters that are not blanks, since blanks only separate digit pairs. For example,
// "1B 40 5" holds 5 digits.
size_t Digits(HWND edit) {
  const std::u16string t = kolv::user::VisibleText(edit);
  return size_t(std::count_if(t.begin(), t.end(), [](char16_t c) { return c != u' '; }));
}

// Puts the text with its terminator on the clipboard as CF_TEXT. After SetClipboardData the handle
// is owned by the clipboard and is not freed here.
void PutOnClipboard(const std::string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
  GlobalUnlock(h);
  SetClipboardData(CF_TEXT, h);
  CloseClipboard();
}

TEST_F(OptionsTree, HexFilterKeepsCommandsInTheirField) {
  // 127 and 126 digits sit just under the 128-digit limit of a command.
  const std::u16string d127(127, u'0'), d126(126, u'0');
  std::u16string spaced128;
  // 64 spaced pairs make 128 digits in 192 characters, counting the trailing blank.
  for (int i = 0; i < 64; ++i) spaced128 += u"00 ";
  enum Act { kType, kPaste, kCtrlV };
  struct Case {
    const char* what;
    std::u16string start;
    int selFrom, selTo;  // -1: the caret at the end
    Act act;
    std::string input;  // typed, or put on the clipboard
    std::u16string after;
    int beeps;
  };
  // The beep count is the number of refused inputs. Typing "12" after 127 digits keeps only "1"
  // and beeps once, and "g -x" beeps for each of its four characters. A paste that would pass 128
  // digits, or that holds a blank, is refused whole with one beep.
  const std::vector<Case> cases = {
      {"digits and letters a-f in both cases", u"", -1, -1, kType, "09afAF", u"09afAF", 0},
      {"g and other characters", u"1B", -1, -1, kType, "g -x", u"1B", 4},
      {"the 129th digit", d127, -1, -1, kType, "12", d127 + u"1", 1},
      {"a digit over a selected blank", spaced128, 2, 3, kType, "1", spaced128, 1},
      {"a digit over a selected pair", spaced128, 0, 2, kType, "1", u"1" + spaced128.substr(2), 0},
      {"backspace passes", u"1B4", -1, -1, kType, "\b", u"1B", 0},
      {"a paste past 128 digits", d126, -1, -1, kPaste, "1B40", d126, 1},
      {"a paste up to 128 digits", d126, -1, -1, kPaste, "1b", d126 + u"1b", 0},
      {"a paste with a blank", u"", -1, -1, kPaste, "1B 40", u"", 1},
      {"a paste of other text", u"", -1, -1, kPaste, "xyz", u"", 1},
      {"a paste over the whole text", spaced128, 0, 192, kPaste, std::string(128, 'F'), std::u16string(128, u'F'), 0},
      {"ctrl+v past 128 digits", d127, -1, -1, kCtrlV, "12", d127, 1},
      {"ctrl+v within 128 digits", d126, -1, -1, kCtrlV, "12", d126 + u"12", 0},
  };
  bool looked = false;
  Hands person;
  person.look = [&](HWND sheet) {
    // Index 2 is the third page, the one with the options tree.
    SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
    HWND tree = Visible(sheet, 278);
    ASSERT_EQ(kolv::user::Choose(tree, u"User commands"), "");
    ASSERT_EQ(kolv::user::Key(tree, VK_RIGHT), "");
    ASSERT_EQ(kolv::user::Choose(tree, u"Start of document"), "");
    // Checking 286 enables edit 287.
    ASSERT_EQ(kolv::user::Click(Visible(sheet, 286)), "");
    HWND edit = Visible(sheet, 287);
    ASSERT_EQ(kolv::user::Focus(edit), "");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // SetWindowTextW places the starting text without passing through the filter.
      SetWindowTextW(edit, c.start.c_str());
      const LPARAM end = LPARAM(c.start.size());
      // -1 puts the caret at the end. Otherwise the selection covers [selFrom, selTo), so
      // selecting 0 to 2 replaces the first pair.
      SendMessageW(edit, EM_SETSEL, c.selFrom < 0 ? end : c.selFrom, c.selTo < 0 ? end : c.selTo);
      // Beeps are counted as a difference from the count before this case.
      const int before = kolv::user::Beeps();
      const std::u16string input = kolv::Utf8ToUtf16(c.input);
      if (c.act == kPaste) {
        ASSERT_EQ(kolv::user::Paste(edit, input), "");
      } else if (c.act == kCtrlV) {
        PutOnClipboard(c.input);
        // Character 0x16 is what Ctrl+V types.
        ASSERT_EQ(kolv::user::Type(edit, u"\x16"), "");
      } else {
        ASSERT_EQ(kolv::user::Type(edit, input), "");
      }
      EXPECT_EQ(kolv::user::Beeps() - before, c.beeps);
      EXPECT_EQ(kolv::Utf16ToUtf8(kolv::user::VisibleText(edit)), kolv::Utf16ToUtf8(c.after));
      // No case may leave more than 128 digits in the edit.
      EXPECT_LE(Digits(edit), 128u);
    }
    // Leaving the edit spaces the pairs again.
    SetWindowTextW(edit, u"1B 405");
    ASSERT_EQ(kolv::user::Focus(Visible(sheet, 286)), "");
    // Moving focus away regroups the digits into pairs, with the odd digit alone at the end.
    EXPECT_EQ(kolv::user::VisibleText(edit), u"1B 40 5");
    // What the edit holds at the end is what is stored.
    SetWindowTextW(edit, spaced128.c_str());
    looked = true;
  };
  LONG result = 0;
  const std::vector<BYTE> out = Run("KOLVM6Z", &person, &result);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  EXPECT_TRUE(looked);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(Command(out, 0), std::string(128, '0'));
}

// Without memory for its table the page shows an empty tree and no child,
// and the sheet still hands out its DEVMODE.
TEST_F(OptionsTree, NoMemoryForTheTable) {
  bool looked = false;
  Hands person;
  person.look = [&](HWND sheet) {
    {
      // The allocation fault applies only inside this scope, which covers just the switch to the
      // options page.
      kolv::FaultScope noMemory(kolv::kFaultAlloc, 0, 1);
      SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
    }
    HWND tree = Visible(sheet, 278);
    ASSERT_NE(tree, nullptr);
    // The tree is created but has no items, and no child control such as list 296 exists.
    EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(kolv::user::FindControl(sheet, 296), nullptr);
    // Leaving the page and coming back after the fault must not fault either.
    SendMessageW(sheet, PSM_SETCURSEL, 0, 0);
    SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
    looked = true;
  };
  LONG result = 0;
  const std::vector<BYTE> out = Run("KOLVM6Z", &person, &result);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  EXPECT_TRUE(looked);
  EXPECT_EQ(result, IDOK);
  // The trim field still reads 2, the starting value, because the page with no table wrote nothing
  // over it.
  EXPECT_EQ(ReadField(out, {kTrim, 2}), 2);
}

// --- Previews, on the picture the renderer writes --------------------------------


TEST_F(OptionsTree, PreviewsOnThePictureTheRendererWrites) {
  struct Rect {
    png_uint_32 left, top, width, height;
  };
  // The logo rectangles at the two preview sizes for the alignments set
  // below: position 0 left, 1 right, 2 centre, 3 none, 4 right, 5 left.
  const std::vector<std::pair<SIZE, std::vector<Rect>>> logoSizes = {
      {{360, 90}, {{14, 20, 40, 10}, {70, 64, 40, 10}, {160, 20, 40, 10}, {305, 20, 40, 10}, {248, 64, 40, 10}}},
      {{500, 130}, {{19, 28, 55, 14}, {97, 92, 55, 14}, {222, 28, 55, 14}, {423, 28, 55, 14}, {344, 92, 55, 14}}},
  };
  // Entry k is chosen as "#n" in combo 288 for the k-th logo position. Positions with 0 get no
  // rectangle, so there are five rectangles for six positions.
  const std::vector<int> alignments = {1, 3, 2, 0, 3, 1};
  const std::string png = root_ + "/preview.png";
  bool looked = false;
  Hands person;
  person.look = [&](HWND sheet) {
    SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
    HWND tree = Visible(sheet, 278);
    std::string why;

    // The cut/feed preview: bitmap 54 + the entry's index; none for user-defined.
    ASSERT_EQ(kolv::user::Choose(tree, u"Cut and feed"), "");
    // The list's parent is the child page that gets rendered.
    HWND list = Visible(sheet, 296), child = GetParent(list);
    for (int index = 0; index <= 7; ++index) {
      SCOPED_TRACE(index);
      SendMessageW(list, LB_SETCURSEL, WPARAM(index), 0);  // user-defined would open its dialog
      ASSERT_TRUE(kolv::user::RenderWindow(child, png, &why)) << why;
      const Picture pic = ReadPng(png);
      std::set<int> shown;
      // Scans every pixel for the signature of bitmaps 54 to 60.
      for (png_uint_32 y = 0; y < pic.h; ++y)
        for (png_uint_32 x = 0; x < pic.w; ++x)
          for (int id = 54; id <= 60; ++id)
            if (pic.At(x, y) == Signature(id)) shown.insert(id);
      // Entries 0 to 6 show bitmap 54 + index. For example, entry 2 shows only bitmap 56, and
      // entry 7 shows none of them.
      EXPECT_EQ(shown, index < 7 ? std::set<int>{54 + index} : std::set<int>{});
    }

    // Every logo position in its own child; the preview of the last shows them all.
    const std::vector<std::vector<std::u16string>> paths = {
        {u"Stored logos", u"First page", u"#8"}, {u"#9"},  {u"Middle pages", u"#11"},
        {u"#12"},                                  {u"Last page", u"#14"}, {u"#15"}};
    for (size_t k = 0; k < paths.size(); ++k) {
      for (size_t i = 0; i < paths[k].size(); ++i) {
        ASSERT_EQ(kolv::user::Choose(tree, paths[k][i]), "") << k;
        if (i + 1 < paths[k].size()) {
          ASSERT_EQ(kolv::user::Key(tree, VK_RIGHT), "");
        }
      }
      ASSERT_EQ(kolv::user::Choose(Visible(sheet, 288), u"#" + kolv::Utf8ToUtf16(std::to_string(alignments[k]))), "");
    }
    HWND preview = Visible(sheet, 374);
    child = GetParent(preview);
    for (const auto& [size, rects] : logoSizes) {
      SCOPED_TRACE(size.cx);
      RECT c{}, p{};
      GetWindowRect(child, &c);
      GetWindowRect(preview, &p);
      // The preview's offset within its child, used to map the expected rectangles onto the
      // rendered picture.
      const png_uint_32 ox = png_uint_32(p.left - c.left), oy = png_uint_32(p.top - c.top);
      // The child grows with the preview, so the renderer shows it whole.
      SetWindowPos(preview, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
      // The child is made 8 pixels wider and taller than the preview's far edge.
      SetWindowPos(child, nullptr, 0, 0, LONG(ox) + size.cx + 8, LONG(oy) + size.cy + 8, SWP_NOMOVE | SWP_NOZORDER);
      ASSERT_TRUE(kolv::user::RenderWindow(child, png, &why)) << why;
      const Picture pic = ReadPng(png);
      ASSERT_LE(ox + png_uint_32(size.cx), pic.w);
      ASSERT_LE(oy + png_uint_32(size.cy), pic.h);
      EXPECT_EQ(pic.At(ox, oy), 0x808080u);  // the receipt picture's frame, stretched over the whole
      size_t logoPixels = 0, expected = 0;
      for (png_uint_32 y = 0; y < pic.h; ++y)
        for (png_uint_32 x = 0; x < pic.w; ++x) logoPixels += IsLogo(pic.At(x, y)) ? 1 : 0;
      for (const Rect& r : rects) {
        // Each rectangle must be fully logo, and the total must equal the whole-picture count, so
        // no logo pixel lies outside them. At 360 by 90 this is five 40 by 10 rectangles, or 2000
        // pixels.
        expected += r.width * r.height;
        for (png_uint_32 y = r.top; y < r.top + r.height; ++y)
          for (png_uint_32 x = r.left; x < r.left + r.width; ++x)
            ASSERT_TRUE(IsLogo(pic.At(ox + x, oy + y))) << "at " << x << "," << y;
      }
      EXPECT_EQ(logoPixels, expected);
    }
    looked = true;
  };
  LONG result = 0;
  const std::vector<BYTE> out = Run("KOLVM6Z", &person, &result);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  EXPECT_TRUE(looked);
  // The six alignments are stored as 16-bit values 2 bytes apart, starting at kLogoAlign.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(ReadField(out, {kLogoAlign + 2 * size_t(k), alignments[size_t(k)]}), alignments[size_t(k)]);
}

}  // namespace
