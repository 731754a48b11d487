// The document sheet's options, paper and dithering pages through the sheet
// host: a person acting from a script on an installed printer, the DEVMODE
// handed out read at its byte offsets, the message boxes shown; and what the
// owner-drawn controls put on screen.
#include <compstui.h>
#include <kgdi.h>
#include <kuser.h>
#include <libloaderapi.h>
#include <winddi.h>
#include <winddiui.h>
#include <winuser.h>

#include <cstring>
#include <set>

#include "live_layout.h"
#include "bitmap_signature.h"
#include "sheet_devmode.h"
#include "ui_host.h"

namespace {

using namespace uitest;

// DEVMODE offsets of the fields these pages write.
constexpr size_t kFields = 72, kOrientation = 76, kPaperSize = 78, kPaperLength = 80, kPaperWidth = 82, kCopies = 86,
                 kPrintQuality = 90, kColor = 92, kYResolution = 96, kCollate = 100, kFormName = 102, kLogPixels = 166,
                 kDitherType = 200, kFlagsB = 232, kPaperCode = 242, kColorMode = 864, kPaperMode = 1656,
                 kRotation = 1658, kTrimBlankRows = 2732, kTrimBlankRowsSlip = 2734;
// kDmDitherType and kExtendedMode share a value but are checked in different fields, kFields and
// kFlagsB.
constexpr DWORD kDmDitherType = 0x04000000, kWidthClipped = 0x20, kKeepPages = 0x1000, kExtendedMode = 0x04000000,
                kFitWidth = 0x10000000, kPartialCut = 0x20000000;

// One field: 2 bytes signed, or 4 bytes under a mask.
struct Field {
  size_t offset;
  long value;
  int width = 2;
  DWORD mask = 0xFFFFFFFF;
};
// Expects the whole mask or 0, so ReadField's masked read checks one flag and ignores the other
// bits.
Field Bits(size_t offset, DWORD mask, bool set) { return Field{offset, long(set ? mask : 0), 4, mask}; }

long ReadField(const std::vector<BYTE>& dm, const Field& f) {
  if (f.width == 2) {
    // Two-byte fields are read signed, so a value written as -1 compares as -1 and not as 65535.
    int16_t v;
    std::memcpy(&v, dm.data() + f.offset, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, dm.data() + f.offset, 4);
  // Four-byte fields are masked before comparing, so only the bits under the mask count.
  return long(v & f.mask);
}

std::string FormName(const std::vector<BYTE>& dm) {
  // Reads the 32 WCHARs at kFormName and keeps the text before the first 0, so a name without a 0
  // is kept at 32 characters.
  std::u16string s(reinterpret_cast<const char16_t*>(dm.data() + kFormName), 32);
  return kolv::Utf16ToUtf8(s.substr(0, s.find(u'\0')));
}

struct Scenario {
  const char* name;
  const char* printer;
  std::vector<std::string> script;
  std::vector<Field> expect;     // in the DEVMODE handed out
  std::vector<UINT> boxes = {};  // string ids of the boxes, in order
  bool standardUser = false;
  const char* formName = nullptr;
  DWORD inputFlagsB = 0;      // set in the DEVMODE the sheet starts from
  bool customPapers = false;  // the printer has the custom papers of CustomPapers()
};

// Two stored custom papers, written at the record's offsets: name (32 WCHARs),
// width and length (i32, 0.1 mm) at 64 and 68, code (u16) at 88, slip byte at 92.
std::string CustomPapers() {
  std::string bytes;
  auto add = [&](const std::u16string& name, int32_t width, int32_t length, uint16_t code, uint8_t slip) {
    // Each record is 104 bytes of zeros before its fields are written, so the name's end and every
    // unwritten byte stay 0.
    std::string r(104, '\0');
    std::memcpy(r.data(), name.data(), name.size() * 2);
    std::memcpy(r.data() + 64, &width, 4);
    std::memcpy(r.data() + 68, &length, 4);
    std::memcpy(r.data() + 88, &code, 2);
    r[92] = char(slip);
    bytes += r;
  };
  // Cheque, 80.0 x 150.0 mm with code 700 and the slip byte set, is the paper the dual-station
  // scenario picks; Ticket, code 701, is the receipt scenario's.
  add(u"Cheque", 800, 1500, 700, 1);
  add(u"Ticket", 600, 1200, 701, 0);
  return bytes;
}

const char* const kRoll80 = "Roll Paper 80 x 297 mm";

std::vector<Scenario> Scenarios() {
  return {
      {"copies 0 shows 1 once left",
       "KOLVM6Z",
       {"key 206 end", "type 206 \\b0", "expect 206 0", "expect disabled 207", "focus 208", "expect 206 1", "ok"},
       {{kCopies, 1}}},
      {"copies take three digits",
       "KOLVM6Z",
       {"key 206 end", "type 206 \\b1500", "expect 206 150", "ok"},
       {{kCopies, 150}, {kCollate, 0}}},
      {"non-digits are undone",
       "KOLVM6Z",
       {"key 206 end", "type 206 -a", "expect 206 1", "paste 206 a", "expect 206 1", "paste 206 -", "expect 206 1",
        "paste 206 5", "expect 206 15", "ok"},
       {{kCopies, 15}}},
      {"two copies enable collation unchecked",
       "KOLVM6Z",
       {"expect unchecked 207", "expect disabled 207", "key 206 end", "type 206 \\b2", "expect enabled 207",
        "expect unchecked 207", "click 207", "ok"},
       {{kCopies, 2}, {kCollate, 1}}},
      {"without two-colour paper colour mode 1",
       "KOLVM6Z",
       {"expect disabled 213", "expect checked 212", "ok"},
       {{kColorMode, 1}, {kColor, 1}, {kPrintQuality, 203}}},
      {"two-colour paper installed",
       "TWOCOLOUR",
       {"expect enabled 213", "click 213", "ok"},
       {{kColorMode, 3}, {kColor, 2}}},
      {"KOLVM4Z shows 180 dpi only",
       "KOLVM4Z",
       {"expect checked 394", "expect disabled 394", "expect hidden 211", "ok"},
       {{kPrintQuality, 180}}},
      {"KOLVM6Z shows 203 dpi only",
       "KOLVM6Z",
       {"expect checked 211", "expect disabled 211", "expect hidden 394", "ok"},
       {{kPrintQuality, 203}}},
      {"slip paper on the dual-station printer",
       "MQK4600",
       {"page 2", "choose 240 Slip 82 x 140 mm", "page 1", "ok"},
       {{kPrintQuality, 139},
        {kYResolution, 72},
        {kLogPixels, 139},
        {kPaperCode, 652},
        {kPaperSize, 652},
        {kPaperWidth, 820},
        {kPaperLength, 1400}},
       {},
       false,
       "Slip 82 x 140 mm"},
      {"receipt paper after the slip paper",
       "MQK4600",
       {"page 2", "choose 240 Slip 82 x 140 mm", "page 1", "page 2", "choose 240 Roll Paper 58 x 100 mm", "ok"},
       {{kPrintQuality, 203},
        {kYResolution, 203},
        {kLogPixels, 203},
        {kPaperCode, 655},
        {kPaperWidth, 580},
        {kPaperLength, 1000}},
       {},
       false,
       "Roll Paper 58 x 100 mm"},
      {"a chosen paper clears the clipped width",
       "KOLVM6Z",
       {"page 2", "ok"},
       {Bits(kFlagsB, kWidthClipped, false), {kPaperCode, 651}},
       {},
       false,
       kRoll80,
       kWidthClipped},
      {"the clipped width stays when the paper page is not opened",
       "KOLVM6Z",
       {"ok"},
       {Bits(kFlagsB, kWidthClipped, true)},
       {},
       false,
       nullptr,
       kWidthClipped},
      {"half turn swaps the trimming",
       "KOLVM6Z",
       {"page 2", "click 245", "answer ok", "answer ok", "ok"},
       {{kRotation, 180}, {kOrientation, 1}, {kTrimBlankRows, 1}, Bits(kFlagsB, kExtendedMode, true)},
       {1378, 1377}},
      {"quarter turn keeps the trimming",
       "KOLVM6Z",
       {"page 2", "click 244", "answer ok", "ok"},
       {{kRotation, 90}, {kOrientation, 2}, {kTrimBlankRows, 2}},
       {1378}},
      {"extended mode is announced once",
       "KOLVM6Z",
       {"page 2", "click 244", "answer ok", "click 246", "answer ok", "click 246", "click 243", "answer ok", "ok"},
       {{kRotation, 0}, {kOrientation, 1}, {kTrimBlankRows, 2}},
       {1378, 1377, 1377}},
      // The custom-paper dialog is cancelled: the paper chosen before stays.
      {"custom-paper entry opens the dialog",
       "KOLVM6Z",
       {"page 2", "choose 240 Roll Paper 58 x 100 mm", "choose 240 User Defined", "dialog 12", "cancel",
        "expect 240 Roll Paper 58 x 100 mm", "ok"},
       {{kPaperCode, 655}, {kPaperSize, 655}},
       {},
       false,
       "Roll Paper 58 x 100 mm"},
      {"custom-paper entry refused to a standard user",
       "KOLVM6Z",
       {"page 2", "choose 240 User Defined", "expect 240 Roll Paper 80 x 297 mm", "ok"},
       {{kPaperCode, 651}, {kPaperSize, 651}},
       {},
       true,
       kRoll80},
      {"dithering first entry",
       "KOLVM6Z",
       {"page 4", "expect 368 Halftone", "choose 368 Pattern", "ok"},
       {{kDitherType, 257, 4}, Bits(kFields, kDmDitherType, true)}},
      {"restore shows the DEVMODE again",
       "KOLVM6Z",
       {"key 206 end", "type 206 5", "expect 206 15", "click 355", "expect 206 1", "ok"},
       {{kCopies, 1}}},
      {"paper mode, stamp, partial cut and fit width",
       "KOLVM6Z",
       {"click 220", "click 208", "click 413", "page 2", "click 1470", "ok"},
       {{kPaperMode, 4},
        Bits(kFlagsB, kKeepPages, true),
        Bits(kFlagsB, kPartialCut, true),
        Bits(kFlagsB, kFitWidth, true)}},
      {"paper mode 4 radio stores 3", "KOLVM6Z", {"click 221", "ok"}, {{kPaperMode, 3}}},
      {"custom slip paper on the dual-station printer",
       "MQK4600",
       {"page 2", "choose 240 Cheque", "page 1", "ok"},
       {{kPrintQuality, 139},
        {kYResolution, 72},
        {kPaperCode, 700},
        {kPaperSize, 700},
        {kPaperWidth, 800},
        {kPaperLength, 1500}},
       {},
       false,
       "Cheque",
       0,
       true},
      {"custom receipt paper",
       "KOLVM6Z",
       {"page 2", "choose 240 Ticket", "ok"},
       {{kPrintQuality, 203}, {kPaperCode, 701}, {kPaperWidth, 600}, {kPaperLength, 1200}},
       {},
       false,
       "Ticket",
       0,
       true},
      {"the slip station trims its own field",
       "MQK4600",
       {"page 2", "choose 240 Slip 82 x 140 mm", "page 1", "page 2", "click 245", "answer ok", "answer ok", "ok"},
       {{kTrimBlankRowsSlip, 1}, {kTrimBlankRows, 2}, {kRotation, 180}},
       {1378, 1377}},
      {"dithering error diffusion", "KOLVM6Z", {"page 4", "choose 368 Error diffusion", "ok"}, {{kDitherType, 5, 4}}},
  };
}

class DocumentPages : public UiHost {
 protected:
  void SetUp() override {
    UiHost::SetUp();
    if (HasFatalFailure()) return;
    // TWOCOLOUR is KOLVM6Z's data with one driver line replaced, the printer whose scenario
    // expects colour mode 3 and colour 2.
    AddDataPrinter("TWOCOLOUR", EditedIni("KOLVM6Z", {{"driver=1,34,0,0", "driver=1,42,0,0"}}));
    const std::u16string res = kDriverDir + u"KOLVM6ZURES.DLL";
    resources_ = LoadLibraryW(res.c_str());
    ASSERT_NE(resources_, nullptr);
  }
  void TearDown() override {
    kolv::user::SetPerson(nullptr);
    if (resources_) FreeLibrary(resources_);
    // The user is reset to admin here too, so a failed scenario that ran as a standard user does
    // not leak into the next test.
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    UiHost::TearDown();
  }
  std::string Text(UINT id) {
    WCHAR text[400] = {0};
    LoadStringW(resources_, id, text, 400);
    return kolv::Utf16ToUtf8(text);
  }
  HMODULE resources_ = nullptr;
};

TEST_F(DocumentPages, ScriptedScenarios) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    kolv::SetCurrentUser(s.standardUser ? kolv::UserKind::User : kolv::UserKind::Admin);
    // A standard user opens the printer with use access only, which is what makes the sheet refuse
    // the custom-paper entry in that scenario.
    HANDLE printer = Open(s.printer, s.standardUser ? PRINTER_ACCESS_USE : PRINTER_ALL_ACCESS);
    ASSERT_NE(printer, nullptr);
    std::u16string name = kolv::Utf8ToUtf16(s.printer);
    if (s.customPapers) {
      // The custom papers are written through a second handle opened with Open's default access,
      // independent of the scenario's own access.
      HANDLE admin = Open(s.printer);
      SetData(admin, u"CustomPaper", CustomPapers());
    }
    std::vector<BYTE> in = Initial(printer, name);
    if (s.inputFlagsB) {
      DWORD flags;
      std::memcpy(&flags, in.data() + kFlagsB, 4);
      flags |= s.inputFlagsB;
      std::memcpy(in.data() + kFlagsB, &flags, 4);
    }
    // 0xEE fills the whole 2828-byte output, so any byte the sheet does not write is recognisable.
    std::vector<BYTE> out(2828, 0xEE);
    size_t line = 0;
    // The script hands out one line per call and returns false once every line is used.
    kolv::user::Script person([&](std::string* l) {
      if (line >= s.script.size()) return false;
      *l = s.script[line++];
      return true;
    });
    const LONG r = PromptedSheet(printer, name, in, out, person);
    EXPECT_EQ(r, IDOK);
    for (const Field& f : s.expect) EXPECT_EQ(ReadField(out, f), f.value) << "at offset " << f.offset;
    if (s.formName) {
      EXPECT_EQ(FormName(out), s.formName);
    }
    std::vector<std::string> boxes;
    // Each expected box reads as the text of string 1395, ": ", the box's own text and " -> ok",
    // in the order shown.
    for (UINT id : s.boxes) boxes.push_back(Text(1395) + ": " + Text(id) + " -> ok");
    EXPECT_EQ(person.boxes, boxes);
    kolv::SetCurrentUser(kolv::UserKind::Admin);
  }
}

TEST_F(DocumentPages, CancelHandsNothingOut) {
  HANDLE printer = Open("KOLVM6Z");
  ASSERT_NE(printer, nullptr);
  std::u16string name = u"KOLVM6Z";
  std::vector<BYTE> in = Initial(printer, name), out(2828, 0xEE);
  std::vector<std::string> lines = {"page 4", "choose 368 Pattern", "page 2",     "click 245", "answer ok", "answer ok",
                                    "page 1", "key 206 end",        "type 206 5", "cancel"};
  size_t at = 0;
  // The comma expression stores the next line and then yields true, so the callback stops at the
  // end of the list.
  kolv::user::Script person([&](std::string* l) { return at < lines.size() && (*l = lines[at++], true); });
  kolv::user::SetPerson(&person);
  kolv::user::ClearFaults();
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                                reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER),
            IDCANCEL);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  // All 2828 bytes are still 0xEE, so cancelling wrote nothing into the output DEVMODE.
  EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), 2828);
}

// The options tree page as it stands once it placed its six children.
TEST_F(DocumentPages, PlacedChildrenSitInsideThePageClearOfTheTree) {
  for (const char* printerName : {"KOLVM6Z", "KOLVM4Z", "MQK4600"}) {
    SCOPED_TRACE(printerName);
    HANDLE printer = Open(printerName);
    ASSERT_NE(printer, nullptr);
    std::u16string name = kolv::Utf8ToUtf16(printerName);
    std::vector<BYTE> in = Initial(printer, name), out(2828, 0xEE);
    std::vector<std::string> lines = {"page 3", "@lint", "cancel"}, faults;
    size_t at = 0;
    kolv::user::Script person([&](std::string* l) {
      // The "@lint" line is never passed to the sheet: it checks the layout of the page open at
      // that moment and is skipped.
      if (at < lines.size() && lines[at] == "@lint") {
        faults = LiveLayoutFaults(kolv::user::TopModal(), 278, {279, 280, 282, 286, 288, 296}, 6);
        ++at;
      }
      return at < lines.size() && (*l = lines[at++], true);
    });
    PromptedSheet(printer, name, in, out, person);
    // at equals the line count only if the sheet asked for the final cancel, so the lint ran on a
    // live page.
    EXPECT_EQ(at, lines.size());
    EXPECT_EQ(faults, std::vector<std::string>{});
  }
}

// The command line renders the three pages of both kinds of printer.
TEST_F(DocumentPages, ShotsThroughTheCommandLine) {
  const std::string script = root_ + "/shots.txt", dir = root_ + "/shots";
  fs::create_directories(dir);
  // One script drives every run: a shot of each page, then cancel.
  std::ofstream(script) << "shot options\npage 2\nshot paper\npage 4\nshot dithering\ncancel\n";
  for (const std::string printer : {"KOLVM4Z", "MQK4600"}) {
    SCOPED_TRACE(printer);
    std::string out;
    EXPECT_EQ(RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " properties " + printer +
                             " --document --script " + script + " --shot " + dir,
                         &out, root_ + "/out.txt"),
              0)
        << out;
    for (const char* page : {"options", "paper", "dithering"}) {
      const std::string png = Slurp(dir + "/" + page + ".png");
      // A file counts as an image when it starts with the eight-byte PNG signature.
      EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << page;
      // Setting KOLV_KEEP_SHOTS keeps a copy of each shot under a name that includes the printer.
      if (const char* keep = std::getenv("KOLV_KEEP_SHOTS"))
        fs::copy_file(dir + "/" + page + ".png", std::string(keep) + "/" + printer + "-" + page + ".png",
                      fs::copy_options::overwrite_existing);
      // Each shot is removed so that the next printer's run cannot pass on a stale file.
      fs::remove(dir + "/" + page + ".png");
    }
  }
}

// --- What the owner-drawn controls draw ---------------------------------------

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// A control of the page drawn by the page into a surface of the control's size.
struct Drawn {
  // Pixels are stored row by row; At indexes y * w + x and has no bounds check.
  LONG w = 0, h = 0;
  std::vector<uint32_t> px;  // 0xRRGGBB
  uint32_t At(LONG x, LONG y) const { return px[size_t(y * w + x)]; }
  int Count(LONG y, uint32_t colour) const {
    int n = 0;
    for (LONG x = 0; x < w; ++x) n += At(x, y) == colour;
    return n;
  }
  std::set<uint32_t> Colours() const { return {px.begin(), px.end()}; }
};

Drawn Draw(HWND page, int id, UINT type, int item, UINT state, LONG w, LONG h) {
  Drawn d;
  d.w = w;
  d.h = h;
  // A 32-bit top-down surface matches the row-by-row order in which px is filled.
  HBITMAP bm = EngCreateBitmap(SIZEL{w, h}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
  HSURF hs = reinterpret_cast<HSURF>(bm);
  SURFOBJ* so = EngLockSurface(hs);
  auto row = [&](LONG y) { return reinterpret_cast<uint32_t*>(static_cast<BYTE*>(so->pvScan0) + y * so->lDelta); };
  // Filled white first, so every pixel the control leaves alone reads as white.
  for (LONG y = 0; y < h; ++y) std::fill(row(y), row(y) + w, 0xFFFFFFu);
  HDC dc = kolv::CreateSurfaceDC(hs);
  DRAWITEMSTRUCT dis{};
  dis.CtlType = type;
  dis.CtlID = UINT(id);
  dis.itemID = UINT(item);
  dis.itemAction = ODA_DRAWENTIRE;
  dis.itemState = state;
  dis.hwndItem = GetDlgItem(page, id);
  dis.hDC = dc;
  dis.rcItem = RECT{0, 0, w, h};
  // A non-negative item gets its data from CB_GETITEMDATA, as a real combo passes it; item -1
  // draws with itemData 0.
  if (item >= 0) dis.itemData = ULONG_PTR(SendDlgItemMessageW(page, id, CB_GETITEMDATA, WPARAM(item), 0));
  // The page's own WM_DRAWITEM handler draws into the surface, the path a real owner-drawn control
  // takes.
  SendMessageW(page, WM_DRAWITEM, WPARAM(id), reinterpret_cast<LPARAM>(&dis));
  DeleteDC(dc);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) d.px.push_back(row(y)[x] & 0xFFFFFF);
  EngUnlockSurface(so);
  EngDeleteSurface(hs);
  return d;
}

Drawn DrawPicture(HWND page, int id) {
  RECT r{};
  GetClientRect(GetDlgItem(page, id), &r);
  return Draw(page, id, ODT_STATIC, 0, 0, r.right, r.bottom);
}

// The signature colours of a set of previews, in id order.
std::vector<uint32_t> Marks(HMODULE resources, int first) {
  std::vector<uint32_t> marks;
  // Four previews in a row, from first to first + 3, so Signature's index runs 0..3.
  for (int id = first; id < first + 4; ++id) marks.push_back(SignatureOf(resources, id));
  return marks;
}

// The index of the one preview of the set whose signature the picture shows; -1 for none or several.
int Signature(const Drawn& d, const std::vector<uint32_t>& marks) {
  const std::set<uint32_t> seen = d.Colours();
  int found = -1;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (!seen.count(marks[i])) continue;
    // A second matching colour makes the answer -1, the same as none, so a picture showing two
    // previews fails.
    if (found >= 0) return -1;
    found = int(i);
  }
  return found;
}

// Walks the pages, draws their owner-drawn controls as it goes, and cancels.
struct Looker : kolv::user::Person {
  std::function<void(HWND)> look;
  // The sheet is looked at while it runs modally, then cancelled; a click that fails is recorded
  // as a fault for the test to check.
  void RunModal(HWND modal, int, const bool&) override {
    look(modal);
    const std::string why = kolv::user::Click(GetDlgItem(modal, IDCANCEL));
    if (!why.empty()) kolv::user::Fault(why);
  }
  int AnswerBox(HWND, std::u16string_view, std::u16string_view, UINT) override { return IDOK; }
  bool ChooseFolder(std::u16string_view, std::u16string*) override { return false; }
};

HWND ShowPage(HWND sheet, int index, int controlId) {
  SendMessageW(sheet, PSM_SETCURSEL, WPARAM(index), 0);
  HWND control = kolv::user::FindControl(sheet, controlId);
  // The control's parent is the page dialog, which receives WM_DRAWITEM and holds the other
  // controls.
  return control ? GetParent(control) : nullptr;
}

TEST_F(DocumentPages, OwnerDrawnControls) {
  const std::vector<uint32_t> kDitherMarks = Marks(resources_, 50), kOptionMarks = Marks(resources_, 61),
                              kRotationMarks = Marks(resources_, 65);
  HANDLE printer = Open("KOLVM6Z");
  ASSERT_NE(printer, nullptr);
  std::u16string name = u"KOLVM6Z";
  std::vector<BYTE> in = Initial(printer, name), out(2828, 0);
  // The highlight is read from the system colours and repacked as 0xRRGGBB, the layout Drawn uses.
  const uint32_t highlight = [] {
    const DWORD c = GetSysColor(COLOR_HIGHLIGHT);
    return Rgb(GetRValue(c), GetGValue(c), GetBValue(c));
  }();
  const uint32_t white = Rgb(255, 255, 255), grey = Rgb(169, 169, 169), black = 0;
  bool looked = false;
  Looker person;
  person.look = [&](HWND sheet) {
    // The paper list: the custom-paper entry apart in grey over a dotted
    // line, a selected paper highlighted.
    HWND paper = ShowPage(sheet, 1, 240);
    ASSERT_NE(paper, nullptr);
    const int count = int(SendDlgItemMessageW(paper, 240, CB_GETCOUNT, 0, 0));
    int custom = -1;
    for (int i = 0; i < count; ++i)
      if (SendDlgItemMessageW(paper, 240, CB_GETITEMDATA, WPARAM(i), 0) == 256) custom = i;
    // Greater than 0 requires at least one paper before the custom entry, so entry 0 in the next
    // loop is an ordinary paper.
    ASSERT_GT(custom, 0);
    const LONG w = 200, h = 18;
    for (bool selected : {false, true}) {
      SCOPED_TRACE(selected ? "custom entry selected" : "custom entry");
      const Drawn d = Draw(paper, 240, ODT_COMBOBOX, custom, selected ? ODS_SELECTED : 0, w, h);
      // Selected swaps the colours: grey ground with white text, instead of white ground with grey
      // text.
      const uint32_t ground = selected ? grey : white, ink = selected ? white : grey;
      EXPECT_EQ(d.At(w - 3, 2), ground);
      EXPECT_GT(d.Count(h / 2, ink) + d.Count(h / 2 - 1, ink) + d.Count(h / 2 + 1, ink), 0);  // the text
      // Dotted: black and gaps along the row two pixels above the bottom, no black next to it.
      EXPECT_GT(d.Count(h - 2, black), w / 4);
      EXPECT_GT(d.Count(h - 2, ground), w / 4);
      EXPECT_EQ(d.Count(h - 1, black) + d.Count(h - 3, black), 0);
      // A selected custom entry is drawn grey, never with the highlight colour.
      EXPECT_EQ(d.Count(h / 2, highlight), 0);
    }
    for (bool selected : {false, true}) {
      SCOPED_TRACE(selected ? "paper selected" : "paper");
      const Drawn d = Draw(paper, 240, ODT_COMBOBOX, 0, selected ? ODS_SELECTED : 0, w, h);
      EXPECT_EQ(d.At(w - 3, 2), selected ? highlight : white);
      // Fewer than w / 8 black pixels on row h - 2: room for a descender, but not for a line.
      EXPECT_LT(d.Count(h - 2, black), w / 8);  // no line under a paper, at most a descender
      EXPECT_GT(d.Count(h / 2, selected ? white : Rgb(0, 0, 0)) + d.Count(h / 2 - 1, selected ? white : 0), 0);
    }
    // Item -1 draws nothing, so every pixel keeps the white fill.
    const Drawn none = Draw(paper, 240, ODT_COMBOBOX, -1, 0, w, h);
    EXPECT_EQ(none.Colours(), std::set<uint32_t>{white});

    // The rotation preview follows the radios: 65 + the rotation's index.
    for (int i : {1, 2, 3, 0}) {
      ASSERT_EQ(kolv::user::Click(GetDlgItem(paper, 243 + i)), "");
      EXPECT_EQ(Signature(DrawPicture(paper, 353), kRotationMarks), i) << "rotation " << i;
    }

    // The options preview: 63 + the stamp - 2 without collation.
    HWND options = ShowPage(sheet, 0, 276);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(Signature(DrawPicture(options, 276), kOptionMarks), 0);  // one copy: no collation
    // Typing "2" after the starting 1 gives 12 copies, enough for collation to be enabled.
    ASSERT_EQ(kolv::user::Type(GetDlgItem(options, 206), u"2"), "");   // 12 copies
    ASSERT_EQ(kolv::user::Click(GetDlgItem(options, 207)), "");
    // Collation, then 208, then collation off again give previews 2, 3 and 1.
    EXPECT_EQ(Signature(DrawPicture(options, 276), kOptionMarks), 2);
    ASSERT_EQ(kolv::user::Click(GetDlgItem(options, 208)), "");
    EXPECT_EQ(Signature(DrawPicture(options, 276), kOptionMarks), 3);
    ASSERT_EQ(kolv::user::Click(GetDlgItem(options, 207)), "");
    EXPECT_EQ(Signature(DrawPicture(options, 276), kOptionMarks), 1);

    // The dithering preview: 50 + the chosen entry's data.
    HWND dither = ShowPage(sheet, 3, 315);
    ASSERT_NE(dither, nullptr);
    // Before any choice the preview shows index 3, the halftone default.
    EXPECT_EQ(Signature(DrawPicture(dither, 315), kDitherMarks), 3);  // halftone, the default
    for (int i = 0; i < 4; ++i) {
      // Each entry is chosen by "#" and its index, and the preview follows with the same index.
      ASSERT_EQ(kolv::user::Choose(GetDlgItem(dither, 368), u"#" + kolv::Utf8ToUtf16(std::to_string(i))), "");
      EXPECT_EQ(Signature(DrawPicture(dither, 315), kDitherMarks), i) << "entry " << i;
    }
    looked = true;
  };
  kolv::user::SetPerson(&person);
  kolv::user::ClearFaults();
  DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                      reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  // looked turns true only if the whole walk ran, so a sheet that never went modal fails here.
  EXPECT_TRUE(looked);
}

}  // namespace
