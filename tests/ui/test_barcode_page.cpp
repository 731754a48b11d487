// The barcode page and its slot dialog through the sheet host: a person
// acting from a script on the installed KOLVM4Z and KOLVM6Z printers, the
// DEVMODE handed out read at its byte offsets, the boxes shown, and the
// heights shown checked against the symbol the barcode library draws,
// measured on its image here.
#include <commctrl.h>
#include <compstui.h>
#include <kuser.h>
#include <libloaderapi.h>
#include <winddiui.h>
#include <winuser.h>

#include <cstring>
#include <functional>

#include "barcode.h"
#include "dialog_helpers.h"
#include "list_view.h"
#include "sheet_devmode.h"
#include "ui_host.h"

namespace {

using namespace uitest;

// DEVMODE offsets: flagsB, unitsInch and the eight 48-byte barcode slots.
constexpr size_t kFlagsB = 232, kUnitsInch = 1660, kSlots = 872, kSlotSize = 48;
// Within a slot.
constexpr size_t kName = 0, kType = 32, kFlags = 34, kRotation = 36, kWidth = 38, kHeight = 40, kTextPos = 42,
                 kTextFont = 44;
constexpr uint32_t kExtendedMode = 0x04000000;

int16_t Get16(const std::vector<BYTE>& dm, size_t at) {
  int16_t v;
  std::memcpy(&v, dm.data() + at, 2);
  return v;
}
void Put16(std::vector<BYTE>& dm, size_t at, int16_t v) { std::memcpy(dm.data() + at, &v, 2); }
uint32_t Get32(const std::vector<BYTE>& dm, size_t at) {
  uint32_t v;
  std::memcpy(&v, dm.data() + at, 4);
  return v;
}

// One slot as stored.
struct Slot {
  std::string name;
  int type = 0, flags = 0, rotation = 0, width = 3, height = 162, textPos = 0, textFont = 0;
  bool operator==(const Slot&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Slot& s) {
  return o << "{\"" << s.name << "\" type " << s.type << " flags " << s.flags << " rot " << s.rotation << " w "
           << s.width << " h " << s.height << " pos " << s.textPos << " font " << s.textFont << "}";
}
Slot ReadSlot(const std::vector<BYTE>& dm, int i) {
  const size_t at = kSlots + kSlotSize * size_t(i);
  Slot s;
  s.name.assign(reinterpret_cast<const char*>(dm.data() + at + kName), 32);
  EXPECT_EQ(s.name.back(), '\0') << "slot " << i << " name unterminated";
  s.name.resize(std::strlen(s.name.c_str()));
  s.type = Get16(dm, at + kType);
  s.flags = uint16_t(Get16(dm, at + kFlags));
  s.rotation = Get16(dm, at + kRotation);
  s.width = Get16(dm, at + kWidth);
  s.height = Get16(dm, at + kHeight);
  s.textPos = Get16(dm, at + kTextPos);
  s.textFont = Get16(dm, at + kTextFont);
  return s;
}
void WriteSlot(std::vector<BYTE>& dm, int i, const Slot& s) {
  const size_t at = kSlots + kSlotSize * size_t(i);
  std::memset(dm.data() + at, 0, 32);
  std::memcpy(dm.data() + at, s.name.data(), std::min<size_t>(s.name.size(), 31));
  Put16(dm, at + kType, int16_t(s.type));
  Put16(dm, at + kFlags, int16_t(s.flags));
  Put16(dm, at + kRotation, int16_t(s.rotation));
  Put16(dm, at + kWidth, int16_t(s.width));
  Put16(dm, at + kHeight, int16_t(s.height));
  Put16(dm, at + kTextPos, int16_t(s.textPos));
  Put16(dm, at + kTextFont, int16_t(s.textFont));
}

// The linear kinds: the type names the page lists and each kind's sample data.
struct LinearKind {
  const char* name;
  const char* sample;
};
const LinearKind kKinds[9] = {{"UPC-A", "012345678905"}, {"UPC-E", "012345000065"},   {"EAN-13", "4912345678904"},
                              {"EAN-8", "49123456"},     {"Code 39", "ABC12"},        {"Interleaved 2 of 5", "1234567890"},
                              {"Codabar", "A123456A"},   {"Code 93", "ABC12"},        {"Code 128", "[A[1AB[B23"}};

// Rounded like the platform's MulDiv (half away from zero), in 64 bits.
int RoundedDiv(long long a, long long b, long long c) {
  const long long n = a * b;
  return int((n >= 0 ? n + c / 2 : n - c / 2) / c);
}
std::string Tenths(int v) { return std::to_string(v / 10) + "." + std::to_string(v % 10); }
std::string Hundredths(int v) {
  const std::string f = std::to_string(v % 100);
  return std::to_string(v / 100) + "." + (f.size() < 2 ? "0" : "") + f;
}
// What 318 and 330 show for a symbol of `rows` dot rows.
std::string Points(int rows) { return Tenths(RoundedDiv(rows, 7200, 2032)); }
std::string Millimetres(int rows) { return Tenths(rows * 2540 / 2032); }
std::string Inches(int rows) { return Hundredths(RoundedDiv(rows * 2540 / 2032, 100, 254)); }

// A scripted session. Lines beginning with "@" are looked at here, not done:
//   @rows TEXT   the page's option list reads TEXT ("Option=Setting; ...")
struct Scenario {
  std::string name;
  const char* printer;
  std::vector<std::string> script;
  std::vector<std::pair<int, Slot>> slots;  // expected slots in the DEVMODE handed out
  std::vector<UINT> boxes = {};
  std::function<void(std::vector<BYTE>&)> prepare = {};
  int extendedMode = -1;  // 0 or 1: flagsB bit 26 expected
};

const char* const kDefaultRows =
    "Element Width=3 Dots; Element Height=162 Dots; HRI Position=Do not Print; HRI Font=FontA; Rotation=Normal; "
    "Hex Input Mode=Off; Add Quiet Zone=Off";

// Script lines that replace an edit's text by typing.
std::vector<std::string> Retype(int id, const std::string& text) {
  return {"key " + std::to_string(id) + " end", "type " + std::to_string(id) + " \\b\\b\\b\\b" + text};
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A slot with every option away from the defaults.
const Slot kWorked{"Till", 0, 3, 0, 5, 50, 2, 1};

class BarcodePages : public UiHost {
 protected:
  void SetUp() override {
    UiHost::SetUp();
    if (HasFatalFailure()) return;
    // A linear type the barcode library has no sample for.
    AddDataPrinter("ODDTYPE", EditedIni("KOLVM6Z", {{"CODE128=0,8,2409,1", "CODE128=0,8,2409,1\nCODE11=0,13,2409,1"}}));
    resources_ = LoadLibraryW((kDriverDir + u"KOLVM6ZURES.DLL").c_str());
    ASSERT_NE(resources_, nullptr);
    barcodeLibrary_ = LoadLibraryW((kDriverDir + u"KOLVM6ZBRCD.DLL").c_str());
    ASSERT_NE(barcodeLibrary_, nullptr);
    block_ = reinterpret_cast<PFN_BarcodeBlock>(GetProcAddress(barcodeLibrary_, "BarcodeBlock"));
    ASSERT_NE(block_, nullptr);
  }
  void TearDown() override {
    kolv::user::SetPerson(nullptr);
    if (resources_) FreeLibrary(resources_);
    if (barcodeLibrary_) FreeLibrary(barcodeLibrary_);
    UiHost::TearDown();
  }
  std::string Text(UINT id) {
    WCHAR text[400] = {0};
    LoadStringW(resources_, id, text, 400);
    return kolv::Utf16ToUtf8(text);
  }
  // The dot rows from the first to the last dark one of the image the library
  // draws for a linear slot and its kind's sample.
  int MeasuredRows(const Slot& s) {
    BarcodeRequest r{};
    r.symbology = s.type + 1;
    r.moduleWidth = s.width;
    r.barHeight = s.height;
    r.quietZone = (s.flags & 2) ? 1 : 0;
    r.hriPosition = s.textPos;
    r.hriFont = s.textPos ? (s.textFont == 1 ? 2 : 1) : 0;
    const std::string data = kKinds[s.type].sample;
    std::memcpy(r.data, data.data(), data.size());
    r.dataLength = int32_t(data.size());
    BarcodeImageInfo info{};
    EXPECT_EQ(block_(&r, &info, nullptr), 1) << s;
    std::vector<uint8_t> image(size_t(std::max(0, info.byteSize)));
    EXPECT_EQ(block_(&r, &info, image.data()), 1) << s;
    const int stride = (info.width + 7) / 8;
    int first = -1, last = -1;
    for (int y = 0; y < info.height; ++y)
      for (int b = 0; b < stride; ++b)
        if (image[size_t(y * stride + b)] != 0) {
          if (first < 0) first = y;
          last = y;
          break;
        }
    return first < 0 ? 0 : last - first + 1;
  }

  // Runs the session; the DEVMODE handed out, or empty.
  std::vector<BYTE> RunSession(const Scenario& s) {
    HANDLE printer = Open(s.printer);
    EXPECT_NE(printer, nullptr);
    if (printer == nullptr) return {};
    std::u16string name = kolv::Utf8ToUtf16(s.printer);
    std::vector<BYTE> in(2828, 0), out(2828, 0xEE);
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(in.data()), nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    if (s.prepare) s.prepare(in);
    size_t line = 0;
    kolv::user::Script person([&](std::string* l) {
      while (line < s.script.size() && s.script[line][0] == '@') Look(s.script[line++]);
      if (line >= s.script.size()) return false;
      *l = s.script[line++];
      return true;
    });
    const LONG r = PromptedSheet(printer, name, in, out, person);
    EXPECT_EQ(r, IDOK);
    std::vector<std::string> boxes;
    for (UINT id : s.boxes) boxes.push_back(Text(1395) + ": " + Text(id) + " -> ok");
    EXPECT_EQ(person.boxes, boxes);
    return out;
  }
  // Runs the session and checks the slots and the extended mode it leaves.
  void Check(const Scenario& s) {
    SCOPED_TRACE(s.name);
    const std::vector<BYTE> out = RunSession(s);
    if (out.empty()) return;
    for (const auto& [i, slot] : s.slots) EXPECT_EQ(ReadSlot(out, i), slot) << "slot " << i;
    if (s.extendedMode >= 0) {
      EXPECT_EQ((Get32(out, kFlagsB) & kExtendedMode) != 0, s.extendedMode == 1);
    }
  }
  void Look(const std::string& line) {
    HWND list = kolv::user::FindControl(kolv::user::TopModal(), 322);
    ASSERT_NE(list, nullptr) << line;
    std::string rows;
    for (const auto& [option, setting] : uitest::ListViewCells(list)) {
      rows += (rows.empty() ? "" : "; ") + option + "=" + setting;
    }
    EXPECT_EQ("@rows " + rows, line);
  }

  HMODULE resources_ = nullptr, barcodeLibrary_ = nullptr;
  PFN_BarcodeBlock block_ = nullptr;
};

std::vector<Scenario> EditingScenarios() {
  auto worked = [](int slot, Slot s) {
    return [slot, s](std::vector<BYTE>& dm) { WriteSlot(dm, slot, s); };
  };
  Slot rotated = kWorked;
  rotated.type = 1;
  rotated.rotation = 90;
  Slot hex = kWorked;
  hex.type = 4;
  hex.flags = 1;
  Slot none = kWorked;
  none.type = -1;
  Slot defaults0{"Till", 0};
  Slot defaults3{"Till", 8};
  const std::string longName(35, 'N');
  return {
      {"the same type again takes the defaults",
       "KOLVM6Z",
       {"page 5", "choose 320 UPC-A", "@rows " + std::string(kDefaultRows), "ok"},
       {{0, defaults0}},
       {},
       worked(0, kWorked)},
      {"another type on another slot takes the defaults",
       "KOLVM4Z",
       {"page 5", "choose 323 Barcode4", "expect 324 Barcode4", "choose 320 Code 128", "ok"},
       {{3, defaults3}},
       {},
       worked(3, kWorked)},
      {"no barcode keeps the options",
       "KOLVM6Z",
       {"page 5", "expect enabled 321", "choose 320 #0", "expect disabled 321", "expect 318 ", "@rows ", "ok"},
       {{0, none}},
       {},
       worked(0, kWorked)},
      {"width 9 becomes 6 when the edit is left",
       "KOLVM6Z",
       Join({{"page 5", "click 321", "dialog 30"}, Retype(326, "9"), {"focus 328", "expect 326 6", "ok", "ok"}}),
       {{0, Slot{"", 0, 0, 0, 6}}}},
      {"a width that is no number becomes 2",
       "KOLVM4Z",
       Join({{"page 5", "click 321", "dialog 30"}, Retype(326, ""), {"paste 326 x", "focus 328", "expect 326 2",
                                                                     "ok", "ok"}}),
       {{0, Slot{"", 0, 0, 0, 2}}}},
      {"an emptied height becomes 1 at once",
       "KOLVM6Z",
       Join({{"page 5", "click 321", "dialog 30"}, Retype(328, ""), {"expect 328 1", "ok", "ok"}}),
       {{0, Slot{"", 0, 0, 0, 3, 1}}}},
      {"a stored quarter turn is listed but the dialog stores none",
       "KOLVM6Z",
       {"page 5", "choose 323 Barcode3",
        "@rows Element Width=5 Dots; Element Height=50 Dots; HRI Position=Below; HRI Font=FontB; Rotation=90; "
        "Hex Input Mode=On; Add Quiet Zone=On",
        "click 321", "dialog 30", "expect 317 0 degrees", "expect disabled 1", "click 331", "click 331", "ok", "ok"},
       {{2, Slot{"Till", 1, 3, 0, 5, 50, 2, 1}}},
       {},
       worked(2, rotated)},
      {"hexadecimal input shows the sample as digit pairs",
       "KOLVM6Z",
       {"page 5", "choose 323 Barcode5", "click 321", "dialog 30", "expect checked 331", "expect 333 4142433132",
        "expect enabled 316", "cancel", "ok"},
       {{4, hex}},
       {},
       worked(4, hex)},
      {"the quiet zone turns extended mode on once, kept after cancel",
       "KOLVM6Z",
       {"page 5", "click 321", "dialog 30", "click 332", "answer ok", "click 332", "click 332", "cancel", "ok"},
       {{0, Slot{"", 0}}},
       {1378},
       {},
       1},
      {"HRI options and the font's enabled state",
       "KOLVM4Z",
       {"page 5", "click 321", "dialog 30", "expect disabled 316", "choose 335 Text above and below",
        "expect enabled 316", "choose 316 Font B", "click 331", "ok",
        "@rows Element Width=3 Dots; Element Height=162 Dots; HRI Position=Above&Below; HRI Font=FontB; "
        "Rotation=Normal; Hex Input Mode=On; Add Quiet Zone=Off",
        "ok"},
       {{0, Slot{"", 0, 1, 0, 3, 162, 3, 1}}},
       {},
       {},
       0},
      {"the name keeps 31 characters",
       "KOLVM6Z",
       {"page 5", "choose 323 Barcode2", "type 319 " + longName, "ok"},
       {{1, Slot{longName.substr(0, 31), 1}}}},
  };
}

TEST_F(BarcodePages, ScriptedSessions) {
  for (const Scenario& s : EditingScenarios()) Check(s);
}

// The heights shown for every linear type, in points on the page and in
// millimetres or inches in the dialog, before and after the height is
// changed, against the symbol measured on the library's image.
TEST_F(BarcodePages, HeightsShownMatchTheDrawnSymbol) {
  for (int kind = 0; kind < 9; ++kind) {
    const bool inch = kind % 2 == 1;
    // Typed over the shown 162 from its first digit on.
    const int newHeight = kind % 2 == 0 ? 10 + kind : 100 + 11 * kind;
    Slot first{"", kind}, second{"", kind, 0, 0, 3, newHeight};
    const int rows = MeasuredRows(first), rows2 = MeasuredRows(second);
    EXPECT_GT(rows, 162) << kKinds[kind].name;  // the library's bar rows are taller than the height asked for
    const auto shown = [inch](int r) { return inch ? Inches(r) : Millimetres(r); };
    Scenario s{std::string("heights of ") + kKinds[kind].name,
               kind < 5 ? "KOLVM6Z" : "KOLVM4Z",
               Join({{"page 5", "choose 320 " + std::string(kKinds[kind].name), "expect shown 1418",
                      "expect 318 " + Points(rows), "click 321", "dialog 30",
                      "expect 382 " + std::string(inch ? "inch" : "mm"), "expect 330 " + shown(rows)},
                     {"key 328 end", "type 328 \\b\\b" + std::to_string(newHeight).substr(1)},
                     {"expect 330 " + shown(rows2), "ok", "expect 318 " + Points(rows2), "ok"}}),
               {{0, second}}};
    if (inch) s.prepare = [](std::vector<BYTE>& dm) { Put16(dm, kUnitsInch, 1); };
    Check(s);
  }
}

TEST_F(BarcodePages, RefusedSampleHidesThePointSize) {
  Scenario s{"a type without a sample",
             "ODDTYPE",
             {"page 5", "choose 320 #10", "expect hidden 318", "expect hidden 1418", "click 321", "dialog 30",
              "expect 330 ", "cancel", "choose 320 Code 39", "expect shown 318", "expect shown 1418", "ok"},
             {{0, Slot{"", 4}}}};
  Check(s);
}

// --- The test print button, on the interface linked into this program --------

// Each call of the test print as the dialog made it, with the slot the
// DEVMODE held at that moment. The link routes the page's calls here.
struct TestPrintCall {
  int kind = 0, dataControl = 0;
  LPARAM slot = -1;
  std::string data;
  Slot inDevmode;
};
std::vector<TestPrintCall> g_testPrints;

}  // namespace

extern "C" int __wrap__Z15TestPrintSampleP6HWND__iil(HWND window, int kind, int dataControl, LPARAM slot) {
  TestPrintCall call{kind, dataControl, slot};
  char text[300] = {0};
  GetDlgItemTextA(window, dataControl, text, 300);
  call.data = text;
  if (SheetContext* c = PageContext(window); c != nullptr && slot >= 0 && slot < SYMBOL_SLOT_COUNT) {
    const auto* dm = reinterpret_cast<const BYTE*>(&c->devmode);
    call.inDevmode = ReadSlot(std::vector<BYTE>(dm, dm + sizeof(PrivateDevmode)), int(slot));
  }
  g_testPrints.push_back(call);
  return 0;
}

namespace {

TEST_F(BarcodePages, TestPrintSeesTheEditedSlotAndLeavesTheDevmode) {
  HANDLE printer = Open("KOLVM6Z");
  ASSERT_NE(printer, nullptr);
  // The sheet of the interface linked in here, finding its companions beside the installed module.
  HMODULE installed = LoadLibraryW((kDriverDir + u"KOLVM6ZUI.DLL").c_str());
  ASSERT_NE(installed, nullptr);
  DllInitialize(installed, DLL_PROCESS_ATTACH, nullptr);
  struct Case {
    const char* closing;  // how the dialog ends
    Slot handedOut;
  };
  const Slot edited{"", 2, 0, 0, 5, 162, 2, 0};
  for (const Case& k : {Case{"cancel", Slot{"", 2}}, Case{"ok", edited}}) {
    SCOPED_TRACE(k.closing);
    g_testPrints.clear();
    std::u16string name = u"KOLVM6Z";
    std::vector<BYTE> out(2828, 0xEE);
    DOCUMENTPROPERTYHEADER h{};
    h.cbSize = sizeof h;
    h.hPrinter = printer;
    h.pszPrinterName = name.data();
    h.pdmOut = reinterpret_cast<DEVMODEW*>(out.data());
    h.cbOut = DWORD(out.size());
    h.fMode = DM_IN_PROMPT | DM_OUT_BUFFER;
    const std::vector<std::string> lines =
        Join({{"page 5", "choose 323 Barcode3", "click 321", "dialog 30"}, Retype(326, "5"),
              {"choose 335 Text below", "click 334", "key 333 end", "type 333 9", "click 334", k.closing, "ok"}});
    size_t at = 0;
    kolv::user::Script person([&](std::string* l) { return at < lines.size() && (*l = lines[at++], true); });
    kolv::user::SetPerson(&person);
    kolv::user::ClearFaults();
    DWORD result = 0;
    EXPECT_EQ(CommonPropertySheetUIW(nullptr, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&h), &result),
              CPSUI_OK);
    kolv::user::SetPerson(nullptr);
    EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
    ASSERT_EQ(g_testPrints.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const TestPrintCall& call = g_testPrints[i];
      EXPECT_EQ(call.kind, 10);
      EXPECT_EQ(call.dataControl, 333);
      EXPECT_EQ(call.slot, 2);
      EXPECT_EQ(call.data, i == 0 ? "4912345678904" : "49123456789049");
      EXPECT_EQ(call.inDevmode, edited);
    }
    EXPECT_EQ(ReadSlot(out, 2), k.handedOut);
  }
  DllInitialize(installed, DLL_PROCESS_DETACH, nullptr);
  FreeLibrary(installed);
}

}  // namespace
