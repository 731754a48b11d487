// The document sheet's 2D-code page and its options dialog: a person acting
// from a script on installed printers, the slots of the DEVMODE handed out
// read at their byte offsets; the sample heights against the barcode
// library's own images; the test print button on a page made here with the
// print call recorded; the Data Matrix capacities against dmtxwrite.
#include <compstui.h>
#include <kuser.h>
#include <libloaderapi.h>
#include <winddiui.h>
#include <winuser.h>

#include <cstring>
#include <map>

#include "barcode_binding.h"
#include "ecc200_capacity.h"
#include "modal_fixture.h"
#include "list_view.h"
#include "sheet_devmode.h"

namespace {

using namespace uitest;

// DEVMODE offsets: flagsB, and each 48-byte 2D-code slot from byte 1256 with
// its words at 32 (type), 34 (flags), 36 (rotation), 38 ... 46 (parameters A-E).
constexpr size_t kFlagsB = 232, kSlots = 1256, kSlotSize = 48;
// Offsets of a slot's 16-bit words, counted from the slot's start. The name sits at the slot's
// first byte, so a slot's absolute byte is kSlots + kSlotSize * slot + field; for example, slot
// 1's parameter A is at 1256 + 48 + 38 = 1342.
constexpr size_t kType = 32, kFlags = 34, kRotation = 36, kA = 38, kB = 40, kC = 42, kD = 44, kE = 46;
constexpr DWORD kExtendedMode = 0x04000000;

// One 16-bit word of one slot. WriteWord truncates `value` to int16_t, and the check in
// ScriptedSessions compares ReadWord's int16_t against it. So -1 (no type) and 270 (rotation) both
// round-trip.
struct SlotWord {
  int slot;
  size_t field;
  int value;
};

// memcpy reads the word at any alignment within the byte vector, in the host's byte order. The
// caller must pass a slot from 0 to 7 and a vector that is long enough.
int16_t ReadWord(const std::vector<BYTE>& dm, int slot, size_t field) {
  int16_t v;
  std::memcpy(&v, dm.data() + kSlots + kSlotSize * size_t(slot) + field, 2);
  return v;
}
// The value is truncated to 16 bits before it is copied, so any int beyond int16_t's range wraps.
void WriteWord(std::vector<BYTE>& dm, int slot, size_t field, int value) {
  const int16_t v = int16_t(value);
  std::memcpy(dm.data() + kSlots + kSlotSize * size_t(slot) + field, &v, 2);
}
// flagsB is a 4-byte word at byte 232. Run clears bits in it, and the check reads kExtendedMode
// back out of it.
DWORD FlagsB(const std::vector<BYTE>& dm) {
  DWORD v;
  std::memcpy(&v, dm.data() + kFlagsB, 4);
  return v;
}

// Script lines opening the options dialog of a slot (0-7) after choosing its type.
std::vector<std::string> OpenWith(const std::string& type, int slot = 1) {
  // `slot` is 0-based while the combo's entries are 1-based, so slot 1 chooses "2D-Code2". Then
  // the type is chosen in 350, 351 is clicked, and the script expects dialog 31 to be up.
  return {"page 6", "choose 346 2D-Code" + std::to_string(slot + 1), "choose 350 " + type, "click 351", "dialog 31"};
}
template <class T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// An edit's text replaced, as a person selects it and types.
std::vector<std::string> Retype(int id, const std::string& text) {
  // The caret is sent to the end, then 40 backspaces are typed before the text. An edit holding
  // more than 40 characters would keep its leading remainder.
  std::string line = "type " + std::to_string(id) + " ";
  for (int i = 0; i < 40; ++i) line += "\\b";
  return {"key " + std::to_string(id) + " end", line + text};
}

// The dialog's type-bound controls, and those the dialog hides for each
// type (PDF417's row serves any other type).
const std::vector<int> kTypeBound = {338,  339,  340,  380,  381,  1410, 1411, 1412, 1413, 1414, 1415, 1416,
                                     1417, 1419, 1420, 1421, 1422, 1423, 1424, 1425, 1426, 1427, 1428, 1429};
// Both ends are included: Span(1419, 1429) gives 11 ids, and a > z gives an empty list.
std::vector<int> Span(int a, int z) {
  std::vector<int> v;
  for (int i = a; i <= z; ++i) v.push_back(i);
  return v;
}
// The keys must match the entries of type combo 350 as OpenWith chooses them. ExpectVisibility
// looks a key up with `at`, which throws for any other type.
const std::map<std::string, std::vector<int>> kHiddenFor = {
    {"QR Code", std::vector<int>{338, 339, 340, 380, 381, 1416} + Span(1419, 1429)},
    {"GS1 DataBar", std::vector<int>{381} + Span(1410, 1415) + std::vector<int>{1417} + Span(1422, 1429)},
    {"Data Matrix", std::vector<int>{338, 339, 340, 380, 381} + Span(1410, 1417) + Span(1419, 1421)},
    {"PDF417", Span(1410, 1415) + std::vector<int>{1417} + Span(1419, 1429)},
};
// Gives one "expect shown/hidden" line per id of kTypeBound, in that order. For "QR Code", 338 is
// expected hidden and 1410 shown, because 1410 is not in its list.
std::vector<std::string> ExpectVisibility(const std::string& type) {
  const std::vector<int>& hidden = kHiddenFor.at(type);
  std::vector<std::string> lines;
  for (int id : kTypeBound) {
    const bool h = std::find(hidden.begin(), hidden.end(), id) != hidden.end();
    lines.push_back(std::string("expect ") + (h ? "hidden " : "shown ") + std::to_string(id));
  }
  return lines;
}

// What a person sees in a list view or a combo box's list, lines joined by ';'.
std::string ListViewRows(HWND list) {
  std::string out;
  // Each row becomes "option=setting;", so an empty list view gives "" and matches a look such as
  // "@rows 352 " with nothing after the id.
  for (const auto& [option, setting] : uitest::ListViewCells(list)) out += option + "=" + setting + ";";
  return out;
}
std::string ComboEntries(HWND combo) {
  std::string out;
  // Each entry is read into a 128-character buffer and ends with ';'. A count below 1 gives "".
  const int n = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    WCHAR text[128] = {0};
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
    out += kolv::Utf16ToUtf8(text) + ";";
  }
  return out;
}

// Looks done by the test between a script's lines: "@rows ID TEXT" (a list
// view's rows as ListViewRows gives them), "@entries ID TEXT" (a combo box's
// list), "@text ID TEXT" (a static's text, hidden or not); "" when they hold.
std::string Look(const std::string& line) {
  // The line is split into the verb, the control id, and the rest after a single space. That rest
  // is the wanted text, which may be empty or hold spaces.
  std::istringstream in(line);
  std::string verb, id;
  in >> verb >> id;
  std::string want;
  std::getline(in, want);
  if (!want.empty() && want[0] == ' ') want.erase(0, 1);
  // The control is searched for in whichever modal window is on top when the look runs, so the
  // same id is found on the sheet or in the options dialog, depending on what is open.
  HWND c = kolv::user::FindControl(kolv::user::TopModal(), std::stoi(id));
  if (c == nullptr) return line + ": no control";
  WCHAR text[128] = {0};
  // Only "@text" reads the window text. The other verbs build their string from the list, and any
  // unknown verb compares the empty buffer.
  if (verb == "@text") GetWindowTextW(c, text, 128);
  const std::string got = verb == "@rows" ? ListViewRows(c) : verb == "@entries" ? ComboEntries(c) : kolv::Utf16ToUtf8(text);
  // An empty string means the look held. Otherwise the line and what the control actually shows
  // are returned, for the failure message.
  return got == want ? std::string() : line + ": shows \"" + got + "\"";
}

// One scripted run of the sheet. Only the listed words of `expect` are checked, and all the others
// of the 2828-byte DEVMODE go unchecked.
struct Session {
  const char* name;
  const char* printer;
  std::vector<std::string> lines;
  std::vector<SlotWord> expect;   // in the DEVMODE handed out
  std::vector<std::string> boxes = {};  // "caption: text -> answer"
  std::vector<SlotWord> input = {};     // written into the DEVMODE the sheet starts from
  // When it is 0 or 1, Run clears kExtendedMode in the starting DEVMODE, so the bit found
  // afterwards can only have been set by the sheet.
  int extendedMode = -1;                // flagsB's bit afterwards (-1: not looked at)
  // Compared as a NUL-terminated string starting at slot 0's first byte.
  const char* name0 = nullptr;          // slot 0's name afterwards
};

class Code2DSheet : public UiHost {
 protected:
  // The person is cleared before the host is torn down, so no later modal loop calls into a Script
  // that belongs to a finished test.
  void TearDown() override {
    kolv::user::SetPerson(nullptr);
    UiHost::TearDown();
  }
  // Runs the sheet from the printer's own DEVMODE with `input` written in;
  // the DEVMODE handed out, the boxes shown, the looks that failed.
  struct Outcome {
    LONG result = 0;
    std::vector<BYTE> out;
    std::vector<std::string> boxes, failedLooks;
  };
  // The DEVMODE is fetched from the printer's own DocumentProperties into a 2828-byte buffer. The
  // `input` words are then written over it and the `clearFlagsB` bits cleared, before the sheet
  // starts from it.
  Outcome Run(const std::string& printerName, const std::vector<std::string>& lines,
              const std::vector<SlotWord>& input = {}, DWORD clearFlagsB = 0) {
    Outcome o;
    HANDLE printer = Open(printerName);
    EXPECT_NE(printer, nullptr);
    // With no printer the outcome stays empty (result 0), and the EXPECT above has already failed.
    if (printer == nullptr) return o;
    std::u16string name = kolv::Utf8ToUtf16(printerName);
    std::vector<BYTE> in(2828, 0);
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(in.data()), nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    // The input is written after the printer's defaults so that it overrides them. Any slot word
    // not listed keeps the printer's value.
    for (const SlotWord& w : input) WriteWord(in, w.slot, w.field, w.value);
    const DWORD flags = FlagsB(in) & ~clearFlagsB;
    std::memcpy(in.data() + kFlagsB, &flags, 4);
    // The output is prefilled with 0xEE, so a word the sheet never writes reads back as
    // int16_t(0xEEEE) = -4370 and cannot pass for a real value.
    o.out.assign(2828, 0xEE);
    size_t at = 0;
    // Each time the person asks for its next action, every pending "@" line is run by the test
    // rather than handed over, and failures are collected. Returning false once the lines run out
    // ends the script.
    kolv::user::Script person([&](std::string* l) {
      while (at < lines.size() && lines[at].rfind("@", 0) == 0) {
        if (std::string why = Look(lines[at]); !why.empty()) o.failedLooks.push_back(why);
        ++at;
      }
      if (at >= lines.size()) return false;
      *l = lines[at++];
      return true;
    });
    // PromptedSheet drives the sheet with this person. The boxes the person answered are copied
    // out afterwards, in the "caption: text -> answer" form that Session uses.
    o.result = PromptedSheet(printer, name, in, o.out, person);
    o.boxes = person.boxes;
    return o;
  }
};

// The PDF417 rows a freshly chosen type shows. The reset session expects them after choosing
// PDF417 again over stored options.
const std::string kRows0 = "Style=Fixed Narrow;Module Width=3 Dots;Rotation=Normal;Hex Input Mode=Off;Add Quiet Zone=Off;";

std::vector<Session> Sessions() {
  // The extended-mode box as the Script records it, answered with ok. The sessions that set
  // `extendedMode` expect it exactly once.
  const std::string extended = SourceString(1395) + ": " + SourceString(1378) + " -> ok";
  // The positional fields are name, printer, lines, expect, boxes, input, extendedMode and name0.
  // Sessions leave the trailing ones at their defaults.
  std::vector<Session> s = {
      // Defaults of each type, the same type chosen again included.
      {"QR Code defaults",
       "KOLVM6Z",
       {"page 6", "choose 346 2D-Code2", "choose 350 QR Code",
        "@rows 352 Code Conversion=Mode 2;Size of module=3;Error correction level=7%;Hex Input Mode=Off;Add Quiet Zone=Off;",
        "ok"},
       {{1, kType, 9}, {1, kA, 50}, {1, kB, 3}, {1, kC, 48}, {1, kRotation, 0}, {1, kFlags, 0}},
       {},
       {{1, kRotation, 90}, {1, kFlags, 3}}},
      {"GS1 DataBar defaults; its sample is refused, so no height",
       "KOLVM4Z",
       {"page 6", "choose 346 2D-Code3", "choose 350 GS1 DataBar",
        "@rows 352 Type=GS1 DataBar Stacked;Module Width=3 Dots;Rotation=Normal;Hex Input Mode=Off;Add Quiet Zone=Off;",
        "expect hidden 347", "expect hidden 1418", "ok"},
       {{2, kType, 11}, {2, kA, 72}, {2, kB, 3}}},
      {"Data Matrix defaults",
       "KOLVM6Z",
       {"page 6", "choose 346 2D-Code8", "choose 350 Data Matrix",
        "@rows 352 Module Width=3 Dots;Symbol Type=Square;Number of Cells=Auto;Hex Input Mode=Off;Add Quiet Zone=Off;",
        "expect shown 347", "ok"},
       {{7, kType, 12}, {7, kA, 0}, {7, kB, 3}, {7, kC, 0}, {7, kD, 0}, {7, kE, 0}},
       {},
       {{7, kC, 12}, {7, kD, 12}, {7, kE, 2}}},
      {"PDF417 again resets its options",
       "KOLVM4Z",
       {"page 6",
        "@rows 352 Style=Fit to paper;Module Width=5 Dots;Rotation=Normal;Hex Input Mode=Off;Add Quiet Zone=On;",
        "choose 350 PDF417", "@rows 352 " + kRows0, "ok"},
       {{0, kType, 10}, {0, kA, 3}, {0, kB, 1}, {0, kRotation, 0}, {0, kFlags, 0}},
       {},
       {{0, kA, 5}, {0, kB, 2}, {0, kFlags, 2}}},
      {"entry 0 is no code and keeps the rest",
       "KOLVM6Z",
       {"page 6", "choose 350 #0", "expect disabled 351", "@rows 352 ", "@text 347 ", "ok"},
       {{0, kType, -1}, {0, kA, 5}, {0, kB, 2}, {0, kFlags, 2}},
       {},
       {{0, kA, 5}, {0, kB, 2}, {0, kFlags, 2}}},
      {"the name goes into the slot",
       "KOLVM6Z",
       {"page 6", "type 348 Ticket QR", "ok"},
       {},
       {},
       {},
       -1,
       "Ticket QR"},

      // The dialog.
      {"fit to paper forces module width 2",
       "KOLVM6Z",
       OpenWith("PDF417") + std::vector<std::string>{"expect 339 3", "expect enabled 339", "choose 338 Fit to paper",
                                                    "expect 339 2", "expect disabled 339", "expect disabled 340",
                                                    "expect disabled 380", "expect disabled 381", "ok",
                                                    "@rows 352 Style=Fit to paper;Module Width=2 Dots;Rotation=Normal;"
                                                    "Hex Input Mode=Off;Add Quiet Zone=Off;",
                                                    "ok"},
       {{1, kType, 10}, {1, kA, 2}, {1, kB, 2}}},
      {"PDF417 width read back within 2 to 6",
       "KOLVM6Z",
       OpenWith("PDF417") + Retype(339, "9") +
           std::vector<std::string>{"focus 344", "expect 339 6", "spin 340 down 9", "expect 339 2", "spin 340 up",
                                    "ok", "ok"},
       {{1, kA, 3}, {1, kB, 1}}},
      {"GS1 DataBar width goes down to 1",
       "KOLVM4Z",
       OpenWith("GS1 DataBar") + std::vector<std::string>{"spin 340 down 9", "expect 339 1", "choose 1421 Expanded stacked",
                                                         "ok", "ok"},
       {{1, kType, 11}, {1, kA, 76}, {1, kB, 1}}},
      {"Micro QR offers three levels and picks the first",
       "KOLVM4Z",
       OpenWith("QR Code") + std::vector<std::string>{"@entries 1415 L (7%);M (15%);Q (25%);H (30%);",
                                                     "choose 1415 H (30%)", "choose 1413 Micro QR",
                                                     "@entries 1415 L (7%);M (15%);Q (25%);", "expect 1415 L (7%)",
                                                     "choose 1415 Q (25%)", "ok", "ok"},
       {{1, kType, 9}, {1, kA, 200}, {1, kC, 50}}},
      {"a stored level 51 shows the first entry under Micro QR",
       "KOLVM6Z",
       {"page 6", "choose 346 2D-Code3", "click 351", "dialog 31", "expect 1413 Micro QR", "expect 1415 L (7%)",
        "choose 1415 L (7%)", "ok", "ok"},
       {{2, kA, 200}, {2, kC, 48}, {2, kB, 5}},
       {},
       {{2, kType, 9}, {2, kA, 200}, {2, kB, 5}, {2, kC, 51}}},
      {"QR module size 0 and 20 are clamped when the edit is left",
       "KOLVM6Z",
       OpenWith("QR Code") + Retype(1411, "0") +
           std::vector<std::string>{"focus 344", "expect 1411 1"} + Retype(1411, "20") +
           std::vector<std::string>{"focus 341", "expect 1411 16", "choose 1415 M (15%)", "ok", "ok"},
       {{1, kA, 50}, {1, kB, 16}, {1, kC, 49}}},
      {"a rectangle starts at 8, Auto",
       "KOLVM6Z",
       OpenWith("Data Matrix") + std::vector<std::string>{"choose 1423 Rectangle", "expect 1428 8, Auto", "ok",
                                                         "@rows 352 Module Width=3 Dots;Symbol Type=Rectangle;Number "
                                                         "of Cells=8, Auto;Hex Input Mode=Off;Add Quiet Zone=Off;",
                                                         "ok"},
       {{1, kA, 1}, {1, kD, 8}, {1, kC, 0}, {1, kE, 0}}},
      {"a fixed rectangle stores rows and columns",
       "KOLVM4Z",
       OpenWith("Data Matrix") + Retype(1425, "1") +
           std::vector<std::string>{"focus 344", "expect 1425 2", "choose 1423 Rectangle", "choose 1428 (12, 26)",
                                    "ok", "ok"},
       {{1, kA, 1}, {1, kB, 2}, {1, kD, 12}, {1, kC, 26}, {1, kE, 4}}},
      {"rotation and quiet zone announce extended mode once, kept after Cancel",
       "KOLVM6Z",
       OpenWith("GS1 DataBar") + std::vector<std::string>{"choose 341 90 degrees", "answer ok", "click 343",
                                                         "choose 341 180 degrees", "cancel", "ok"},
       {{1, kType, 11}, {1, kRotation, 0}, {1, kFlags, 0}},
       {extended},
       {},
       1},
      {"rotation and hexadecimal input through OK",
       "KOLVM6Z",
       OpenWith("Data Matrix") + std::vector<std::string>{"choose 341 270 degrees", "answer ok", "click 342", "ok", "ok"},
       {{1, kRotation, 270}, {1, kFlags, 1}},
       {extended},
       {},
       1},
      {"hexadecimal input shows the sample in digit pairs",
       "KOLVM6Z",
       {"page 6", "choose 346 2D-Code2", "click 351", "dialog 31", "expect checked 342", "expect 344 3131323233333434",
        "choose 341 0 degrees", "ok", "ok"},
       {{1, kFlags, 1}},
       {},
       {{1, kType, 9}, {1, kA, 50}, {1, kB, 3}, {1, kC, 48}, {1, kFlags, 1}}},

      // The slip station of the dual-station printer takes no PDF417.
      {"slip station list",
       "MQK4600",
       {"page 2", "choose 240 Slip 82 x 140 mm", "page 6", "@entries 350 (none);QR Code;GS1 DataBar;Data Matrix;",
        "expect 350 (none)", "choose 346 2D-Code2", "choose 350 QR Code", "choose 346 2D-Code3",
        "choose 350 Data Matrix", "choose 346 2D-Code4", "choose 350 GS1 DataBar", "page 2",
        "choose 240 Roll Paper 58 x 100 mm", "page 6", "@entries 350 (none);QR Code;PDF417;GS1 DataBar;Data Matrix;",
        "expect 350 PDF417", "ok"},
       {{0, kType, 10}, {1, kType, 9}, {2, kType, 12}, {3, kType, 11}}},
      {"receipt station list",
       "MQK4600",
       {"page 6", "@entries 350 (none);QR Code;PDF417;GS1 DataBar;Data Matrix;", "expect 350 PDF417", "ok"},
       {{0, kType, 10}}},
  };
  // Each type shows its own controls and hides the others'.
  for (const auto& [type, hidden] : kHiddenFor) {
    // One session per key of kHiddenFor: the options dialog is cancelled and the sheet confirmed,
    // so no slot word is expected.
    s.push_back({"visible controls", "KOLVM6Z",
                 OpenWith(type) + ExpectVisibility(type) + std::vector<std::string>{"cancel", "ok"},
                 {}});
  }
  return s;
}

TEST_F(Code2DSheet, ScriptedSessions) {
  for (const Session& s : Sessions()) {
    SCOPED_TRACE(s.name);
    // The mask is passed only when the session checks the bit; otherwise flagsB reaches the sheet
    // as the printer gave it.
    const Outcome o = Run(s.printer, s.lines, s.input, s.extendedMode >= 0 ? kExtendedMode : 0);
    EXPECT_EQ(o.result, IDOK);
    EXPECT_EQ(o.failedLooks, std::vector<std::string>{});
    for (const SlotWord& w : s.expect)
      EXPECT_EQ(ReadWord(o.out, w.slot, w.field), w.value) << "slot " << w.slot << " word " << w.field;
    EXPECT_EQ(o.boxes, s.boxes);
    if (s.extendedMode >= 0) {
      // extendedMode 1 wants the bit set and 0 wants it clear. Cleared beforehand by Run, it shows
      // the sheet's own doing.
      EXPECT_EQ((FlagsB(o.out) & kExtendedMode) != 0, s.extendedMode == 1);
    }
    if (s.name0) {
      // The name starts at the first byte of slot 0 in the handed-out DEVMODE, at offset 1256.
      EXPECT_STREQ(reinterpret_cast<const char*>(o.out.data() + kSlots), s.name0);
    }
  }
}

// The height the page shows for a slot: its sample symbol drawn by the
// installed barcode library, its dark rows counted on the image, in points
// at 203.2 dots per inch.
std::string ExpectedPoints(const std::u16string& library, const Code2DSlot& slot) {
  // BarcodeBlock is called twice: first with no image, to learn its size and width, then into a
  // buffer of info.byteSize bytes. The library is freed before the image is scanned, since the
  // image lives in this vector.
  HMODULE m = LoadLibraryW(library.c_str());
  EXPECT_NE(m, nullptr);
  // "?" can never equal a shown height, so the look fails and shows what the page printed.
  if (m == nullptr) return "?";
  auto block = reinterpret_cast<PFN_BarcodeBlock>(GetProcAddress(m, "BarcodeBlock"));
  char text[BARCODE_SAMPLE_CCH] = {0};
  const int length = BarcodeSampleText(slot.type, text);
  SettingsBlock settings{};
  auto request = std::make_unique<BarcodeRequest>();
  FillBarcodeRequest(&settings, nullptr, &slot, slot.type, reinterpret_cast<const BYTE*>(text), length, request.get());
  BarcodeImageInfo info{};
  EXPECT_EQ(block(request.get(), &info, nullptr), 1);
  std::vector<uint8_t> image(size_t(info.byteSize));
  EXPECT_EQ(block(request.get(), &info, image.data()), 1);
  FreeLibrary(m);
  // Rows are one bit per pixel and padded only to whole bytes: a width of 203 gives 26 bytes per
  // row.
  const size_t stride = size_t(info.width + 7) / 8;
  int first = -1, last = -1;
  for (int y = 0; y < info.height; ++y) {
    bool dark = false;
    // A row counts as dark if any of its bytes is nonzero. The height is then the span from the
    // first dark row to the last, blank rows between them included.
    for (size_t b = 0; b < stride; ++b) dark = dark || image[size_t(y) * stride + b] != 0;
    if (dark && first < 0) first = y;
    if (dark) last = y;
  }
  const int rows = first < 0 ? 0 : last - first + 1;
  // Points are rows × 72 / 203.2, worked in tenths as rows × 7200 / 2032 with half of 2032 added
  // to round. For 96 rows, (691200 + 1016) / 2032 = 340, shown as "34.0".
  const int tenths = int((int64_t(rows) * 7200 + 1016) / 2032);  // rounded, as MulDiv rounds
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Each case is seeded into slot 4 ("2D-Code5"), and the page's static 347 must show the height
// computed from that printer's own library.
TEST_F(Code2DSheet, SampleHeightsFollowTheSymbols) {
  struct Case {
    const char* what;
    const char* printer;
    Code2DSlot slot;
  };
  // Fills a zeroed Code2DSlot. Unused parameters default to 0 and every value is narrowed to
  // SHORT.
  auto slot = [](int type, int a, int b, int c = 0, int d = 0, int e = 0) {
    Code2DSlot s{};
    s.type = SHORT(type);
    s.paramA = SHORT(a), s.paramB = SHORT(b), s.paramC = SHORT(c), s.paramD = SHORT(d), s.paramE = SHORT(e);
    return s;
  };
  const std::vector<Case> cases = {
      {"QR Model 2, module 3", "KOLVM6Z", slot(9, 50, 3, 48)},
      {"Micro QR, module 5, level M", "KOLVM4Z", slot(9, 200, 5, 49)},
      {"QR Model 1, module 16, level H", "KOLVM6Z", slot(9, 49, 16, 51)},
      {"PDF417 fixed narrow, width 3", "KOLVM6Z", slot(10, 3, 1)},
      {"PDF417 fit to paper, width 2", "KOLVM4Z", slot(10, 2, 2)},
      {"Data Matrix square auto, module 3", "KOLVM6Z", slot(12, 0, 3)},
      {"Data Matrix 16 x 48, module 2", "KOLVM6Z", slot(12, 1, 2, 48, 16, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The library file is the driver directory plus the printer name plus "Brcd.DLL", for example
    // KOLVM6ZBrcd.DLL.
    const std::u16string library = kDriverDir + kolv::Utf8ToUtf16(std::string(c.printer)) + u"Brcd.DLL";
    const std::string points = ExpectedPoints(library, c.slot);
    // All six words are written, zeros included, so no value left by the printer's DEVMODE changes
    // the symbol the page draws.
    const std::vector<SlotWord> input = {{4, kType, c.slot.type}, {4, kA, c.slot.paramA}, {4, kB, c.slot.paramB},
                                         {4, kC, c.slot.paramC},  {4, kD, c.slot.paramD}, {4, kE, c.slot.paramE}};
    const Outcome o =
        Run(c.printer, {"page 6", "choose 346 2D-Code5", "expect shown 1418", "@text 347 " + points, "ok"}, input);
    EXPECT_EQ(o.failedLooks, std::vector<std::string>{});
  }
}

// --- The test print button, on a page made here --------------------------------

// What the dialog handed the test print, and the slot the DEVMODE held then.
struct PrintCall {
  // `kind`, `dataControl` and `slot` are the page's arguments as passed. `data` is the edit's text
  // at the moment of the call, and `held` is the DEVMODE's slot at that moment.
  int kind, dataControl;
  LPARAM slot;
  std::string data;
  Code2DSlot held;
};
// Cleared just before each click, so each case sees only the calls its own button press made.
std::vector<PrintCall> g_calls;

// The test program's own stand-in for the printing call of the 2D-code page:
// the linker sends the page's calls here (--wrap).
extern "C" int __wrap__Z15TestPrintSampleP6HWND__iil(HWND dialog, int kind, int dataControl, LPARAM slot) {
  // The dialog's DWLP_USER is read as the SheetContext, and the slot is indexed with its low three
  // bits. So `held` shows what the DEVMODE holds while the options dialog is still open.
  const auto* c = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
  char data[260] = {0};
  GetDlgItemTextA(dialog, dataControl, data, 260);
  g_calls.push_back({kind, dataControl, slot, data, c->devmode.code2DSlots[slot & 7]});
  // 0 is returned to the page as the call's result, and nothing is printed.
  return 0;
}

class Code2DDialog : public ModalDialogs {};

TEST_F(Code2DDialog, TestPrintChecksTheCapacityAndLendsTheSlot) {
  // The expected warnings: the caption is source string 1039, followed by the limit, "digits" or
  // "characters", and the person's ok.
  const std::string numeric = SourceString(1039) + ": Max Test Data Numeric is ";
  const std::string alnum = SourceString(1039) + ": Max Test Data Alphanumeric is ";
  struct Case {
    const char* what;
    std::string type;
    std::vector<std::string> lines;  // in the dialog, before the button is pressed
    std::string box;                 // the warning, or "" when the sample was printed
    WORD flags = 0;                  // the slot's flags when the dialog opens
  };
  // 128 letters cycling A to Z. The "square Auto" and QR cases use them as text too long for any
  // fixed symbol the other cases choose.
  std::string long128;
  for (int i = 0; i < 128; ++i) long128 += char('A' + i % 26);
  const std::vector<Case> cases = {
      {"7 digits on 10 x 10", "Data Matrix", std::vector<std::string>{"choose 1428 (10, 10)"} + Retype(344, "1234567"),
       numeric + "6 digits -> ok"},
      {"6 digits on 10 x 10", "Data Matrix", std::vector<std::string>{"choose 1428 (10, 10)"} + Retype(344, "123456"),
       ""},
      {"ABCD on 10 x 10", "Data Matrix", std::vector<std::string>{"choose 1428 (10, 10)"} + Retype(344, "ABCD"),
       alnum + "3 characters -> ok"},
      {"the sample on 10 x 10", "Data Matrix", {"choose 1428 (10, 10)"}, numeric + "6 digits -> ok"},
      {"the sample on 12 x 12", "Data Matrix", {"choose 1428 (12, 12)"}, numeric + "10 digits -> ok"},
      {"the sample on 8 x 18", "Data Matrix", {"choose 1423 Rectangle", "choose 1428 (8, 18)"},
       numeric + "10 digits -> ok"},
      {"the sample on 14 x 14", "Data Matrix", {"choose 1428 (14, 14)"}, ""},
      {"the sample on 8 x 32", "Data Matrix", {"choose 1423 Rectangle", "choose 1428 (8, 32)"}, ""},
      {"21 digits on 8 rows with automatic columns", "Data Matrix",
       std::vector<std::string>{"choose 1423 Rectangle"} + Retype(344, "123456789012345678901"),
       numeric + "20 digits -> ok"},
      // The sample's 13 digits fit 16 x 16; its 26 hexadecimal digits do not.
      {"the sample on 16 x 16", "Data Matrix", {"choose 1428 (16, 16)"}, ""},
      {"hexadecimal input counts the digits typed", "Data Matrix", {"choose 1428 (16, 16)"},
       numeric + "24 digits -> ok", SYMBOL_SLOT_FLAG_HEX},
      {"any text on the square Auto", "Data Matrix", Retype(1425, "4") + Retype(344, long128), ""},
      {"QR Code has no capacity check", "QR Code", std::vector<std::string>{"choose 1413 Micro QR"} + Retype(344, long128),
       ""},
  };
  // Each case builds the page's context by hand: calloc zeroes every field the test does not set.
  // A default DEVMODE is made for KOLVM6Z, and page dialog 11 is created from the resource
  // library, with a PROPSHEETPAGEW whose lParam is that context.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    HANDLE p = Open("KOLVM6Z");
    ASSERT_NE(p, nullptr);
    std::u16string name = u"KOLVM6Z";
    auto* c = static_cast<SheetContext*>(calloc(1, sizeof(SheetContext)));
    // `self` and `selfEnd` are both set to the context's own address before the page is created.
    c->self = c->selfEnd = c;
    c->printer = p;
    c->printerName = name.data();
    c->pDevmode = &c->devmode;
    c->modelDesc = AcquireModelDesc(p);
    SettingsBlock* settings = ReadSettingsBlock(p, c->modelDesc);
    ASSERT_NE(settings, nullptr);
    // The settings block is copied into the context, so the one ReadSettingsBlock returned can be
    // freed right away.
    std::memcpy(&c->settings, settings, sizeof(SettingsBlock));
    GlobalFree(settings);
    ASSERT_TRUE(DefaultDevmode(&c->devmode.dm, name.c_str(), &c->settings, c->modelDesc, p, TRUE));
    c->resourceLibrary = LoadLibraryW((kDriverDir + u"KOLVM6ZURES.DLL").c_str());
    ASSERT_NE(c->resourceLibrary, nullptr);
    PROPSHEETPAGEW psp{};
    psp.lParam = reinterpret_cast<LPARAM>(c);
    HWND page = CreateDialogParamW(c->resourceLibrary, MAKEINTRESOURCEW(11), nullptr, Code2DPageProc,
                                   reinterpret_cast<LPARAM>(&psp));
    ASSERT_NE(page, nullptr);
    ShowWindow(page, SW_SHOW);
    // Choose returns "" when the entry was found and chosen. Slot index 2 is the "2D-Code3" entry.
    EXPECT_EQ(kolv::user::Choose(GetDlgItem(page, 346), u"2D-Code3"), "");
    EXPECT_EQ(kolv::user::Choose(GetDlgItem(page, 350), kolv::Utf8ToUtf16(k.type)), "");
    // The flags are written after the type is chosen, because choosing a type resets a slot's
    // options (as the PDF417 session shows). Set earlier, they would be lost.
    c->devmode.code2DSlots[2].flags = k.flags;
    const Code2DSlot before = c->devmode.code2DSlots[2];

    // The person waits for dialog 31, does the case's lines, presses test print (345), answers the
    // warning box if one is expected, then cancels the dialog.
    std::vector<std::string> lines = std::vector<std::string>{"dialog 31"} + k.lines + std::vector<std::string>{"click 345"};
    if (!k.box.empty()) lines.push_back("answer ok");
    lines.push_back("cancel");
    size_t at = 0;
    // The comma expression stores the line and yields true. Once the lines run out the callback
    // returns false, and the script ends.
    kolv::user::Script person([&](std::string* l) { return at < lines.size() && (*l = lines[at++], true); });
    // The person is installed only around the click on 351, because that click starts the dialog's
    // modal loop, which draws its actions from the person.
    kolv::user::SetPerson(&person);
    g_calls.clear();
    EXPECT_EQ(kolv::user::Click(GetDlgItem(page, 351)), "");
    kolv::user::SetPerson(nullptr);
    // Faults are read and then cleared, so one case's fault is not reported again in the next.
    EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
    kolv::user::ClearFaults();

    // At most one box is expected per case, and an empty `box` means none was shown at all.
    EXPECT_EQ(person.boxes, k.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.box});
    if (k.box.empty()) {
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0].kind, 11);
      EXPECT_EQ(g_calls[0].dataControl, 344);
      EXPECT_EQ(g_calls[0].slot, 2);
      // The slot as edited is lent for the call, and the cancelled dialog
      // leaves the slot as it was.
      EXPECT_NE(std::memcmp(&g_calls[0].held, &before, sizeof before), 0);
      // The context's slot must match the snapshot, so Cancel restores what was lent to the test
      // print.
      EXPECT_EQ(std::memcmp(&c->devmode.code2DSlots[2], &before, sizeof before), 0);
    } else {
      // A warning means the print was refused, so the wrapped call must not have run.
      EXPECT_EQ(g_calls.size(), 0u);
    }
    // The page is destroyed before its resource library is freed, and the context is freed last,
    // after every use of its members.
    DestroyWindow(page);
    FreeLibrary(c->resourceLibrary);
    ReleaseModelDesc(c->modelDesc);
    free(c);
  }
}

// --- The capacity table against an outside encoder ----------------------------

// dmtxwrite's answers to probes of `count` characters of `fill` (C40 for
// letters) in a symbol of rows x columns, run four at a time: true where the
// data was encoded.
struct Probe {
  int rows, columns, count;
  char fill;
};
std::vector<bool> DmtxwriteTakes(const std::string& dir, const std::vector<Probe>& probes) {
  for (size_t i = 0; i < probes.size(); ++i) {
    const Probe& p = probes[i];
    const std::string n = dir + "/" + std::to_string(i);
    std::ofstream(n + ".txt") << std::string(size_t(p.count), p.fill);
    std::ofstream(n + ".sh") << "dmtxwrite " << (p.fill == 'A' ? "-e c " : "") << "-d 1 -m 1 -s " << p.rows << "x"
                             << p.columns << " -o " << n << ".png " << n << ".txt 2>/dev/null\necho $? >" << n
                             << ".rc\n";
  }
  // The scripts run four at a time through xargs. Since every result lands in its own file, the
  // order in which they finish does not matter.
  EXPECT_EQ(RunCommand("ls " + dir + "/*.sh | xargs -P 4 -n 1 sh"), 0);
  std::vector<bool> taken;
  // Only an exit status of exactly "0\n" counts as taken. A missing or unreadable .rc file gives
  // false.
  for (size_t i = 0; i < probes.size(); ++i) taken.push_back(Slurp(dir + "/" + std::to_string(i) + ".rc") == "0\n");
  return taken;
}

// Each size gets four probes, in this order: digits at capacity, letters at capacity, digits one
// over, letters one over. dmtxwrite must take the first two and refuse the last two.
TEST(Ecc200Capacity, EqualsWhatDmtxwriteAccepts) {
  char pattern[] = "/tmp/kolv-dmtx-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Each size at its capacity and one more, digits and text; automatic
  // columns hold what the widest symbol of those rows holds.
  struct Size {
    // shape 0 is square and 1 is rectangle. `columns` is the size handed to dmtxwrite, while
    // `askedColumns` is what Ecc200CapacityOf is asked for, with 0 meaning automatic columns.
    int shape, rows, columns, askedColumns;
  };
  std::vector<Size> sizes;
  // The loop starts at index 1, so the square table's first entry is never probed.
  for (int i = 1; i < ECC200_SQUARE_SIZES; ++i)
    sizes.push_back({0, ecc200SquareSizes[i].rows, ecc200SquareSizes[i].columns, ecc200SquareSizes[i].columns});
  for (const Ecc200Size& s : ecc200RectangleSizes)
    if (s.columns != 0) sizes.push_back({1, s.rows, s.columns, s.columns});
  // Automatic columns on 8, 12 and 16 rows are checked against the 8 × 32, 12 × 36 and 16 × 48
  // symbols.
  sizes.push_back({1, 8, 32, 0});
  sizes.push_back({1, 12, 36, 0});
  sizes.push_back({1, 16, 48, 0});
  std::vector<Probe> probes;
  for (const Size& s : sizes) {
    // The capacity is computed from askedColumns, so an automatic size must report what its widest
    // symbol actually takes.
    const Ecc200Capacity cap = Ecc200CapacityOf(s.shape, s.rows, s.askedColumns);
    for (int more : {0, 1}) {
      probes.push_back({s.rows, s.columns, cap.digits + more, '7'});
      probes.push_back({s.rows, s.columns, cap.characters + more, 'A'});
    }
  }
  const std::vector<bool> taken = DmtxwriteTakes(dir, probes);
  ASSERT_EQ(taken.size(), probes.size());
  for (size_t i = 0; i < probes.size(); ++i) {
    const Probe& p = probes[i];
    // Probe i belongs to size i / 4. Within that size, (i / 2) % 2 is 0 for the two probes at
    // capacity: for i = 5 it is 2 % 2 = 0, so 5 is at capacity; for i = 6 it is 3 % 2 = 1, so 6 is
    // one over.
    const bool atCapacity = (i / 2) % 2 == 0;
    EXPECT_EQ(taken[i], atCapacity) << p.count << (p.fill == 'A' ? " letters" : " digits") << " in " << p.rows
                                    << " x " << p.columns << (sizes[i / 4].askedColumns == 0 ? " (automatic)" : "");
  }
  // A size of 0 × 0 square reports -1 digits.
  EXPECT_EQ(Ecc200CapacityOf(0, 0, 0).digits, -1);
  // The probe files and the PNGs dmtxwrite wrote are removed with the directory.
  fs::remove_all(dir);
}

}  // namespace
