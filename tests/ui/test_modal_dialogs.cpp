// The custom paper and font substitution dialogs, opened with DialogBoxParamW
// on a sheet context of a data printer and driven by a person's script: what
// reaches the printer data (read back at the record's own offsets), the
// boxes shown, and stored font tables of any shape read safely.
#include <random>

#include "modal_fixture.h"

namespace {

using namespace uitest;

// A stored custom paper as the record's offsets give it.
struct Paper {
  // Each field is read from one 104-byte record: the name from offset 0, width and length from 64
  // and 68, the code from 88 to 89 and slip from 92. Lengths are in tenths of a millimetre, so
  // typing 150 in the dialog gives 1500.
  std::string name;
  int code;
  LONG width, length;
  int slip;
  // A defaulted comparison lets EXPECT_EQ compare whole vectors of decoded papers at once.
  bool operator==(const Paper&) const = default;
};
// Lets gtest print a mismatching paper as, for example, {Ticket 80 700 800x1500 slip 0} instead of
// raw bytes.
std::ostream& operator<<(std::ostream& o, const Paper& p) {
  return o << "{" << p.name << " " << p.code << " " << p.width << "x" << p.length << " slip " << p.slip << "}";
}

// Walks the value in 104-byte steps and drops any tail shorter than a record. A 250-byte value
// therefore decodes as two papers, and its last 42 bytes are ignored.
std::vector<Paper> DecodePapers(const std::vector<BYTE>& bytes) {
  std::vector<Paper> out;
  for (size_t at = 0; at + 104 <= bytes.size(); at += 104) {
    const BYTE* r = bytes.data() + at;
    std::u16string name;
    // Reads the name as little-endian UTF-16 and stops at the first zero unit or after 32 units. A
    // name that fills all 32 units therefore has no terminator in the record.
    for (int i = 0; i < 32 && (r[2 * i] | r[2 * i + 1]); ++i) name += char16_t(r[2 * i] | r[2 * i + 1] << 8);
    LONG w, l;
    std::memcpy(&w, r + 64, 4);
    std::memcpy(&l, r + 68, 4);
    // The code is assembled little-endian from bytes 88 and 89. Only byte 92 is taken for slip.
    out.push_back({kolv::Utf16ToUtf8(name), r[88] | r[89] << 8, w, l, r[92]});
    // Bytes 72 to 87 must stay zero. Checking them while decoding means a failure is reported
    // under the SCOPED_TRACE of the case being run.
    for (int i = 72; i < 88; ++i) EXPECT_EQ(r[i], 0) << "byte " << i;
  }
  return out;
}

// Builds the stored value from zero-initialised CustomPaperRecord values, so every byte a paper
// does not set is 0. The records are appended back to back as raw bytes.
std::string EncodePapers(const std::vector<Paper>& papers) {
  std::string bytes;
  for (const Paper& p : papers) {
    CustomPaperRecord r{};
    // The name is limited to 32 UTF-16 units, the same bound that DecodePapers reads back.
    kolv::WStrCopy(r.name, 32, kolv::Utf8ToUtf16(p.name));
    r.width = p.width;
    r.length = p.length;
    // The code is narrowed to a WORD and slip to a single BYTE, matching the two bytes and one
    // byte that DecodePapers reads.
    r.paperCode = WORD(p.code);
    r.slip = BYTE(p.slip);
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return bytes;
}

TEST_F(ModalDialogs, CustomPapersAreStoredAtEveryChange) {
  // The box texts are looked up by their string id. Each is later matched as a substring, because
  // a shown box may hold more text than the source string.
  const std::string box1357 = SourceString(1357), box1356 = SourceString(1356), box1390 = SourceString(1390);
  struct Case {
    const char* what;
    std::string printer;
    std::vector<Paper> before;
    std::string lines;
    std::vector<std::string> boxes;
    std::vector<Paper> after;
    INT_PTR result;
    // For example, in the "first free code" case the codes 700 and 702 are already taken, so the
    // new paper gets 701 and OK leaves 701 in the DEVMODE.
    int paperCode;  // the working DEVMODE's afterwards, 0: unchanged
    // When set, the start hook switches the working DEVMODE to inches before the dialog reads it.
    // In that case 5.00 inches is stored as 1270 tenths of a millimetre.
    bool inch = false;
    // Runs the dialog as a plain user whose printer handle has only PRINTER_ACCESS_USE, so storing
    // the paper is refused and box 1390 is shown.
    bool standardUser = false;
  };
  // Each script alternates commands with their answers. An "answer" line replies to the box opened
  // by the click just before it, which is why the boxes list has one entry for each "answer" line.
  const std::vector<Case> cases = {
      {"added, and kept through Cancel", "KOLVM6Z", {},
       Set(251, "Ticket 80") + Set(260, "150") + "click 264\ncancel\n", {},
       {{"Ticket 80", 700, 800, 1500, 0}}, IDCANCEL, 0},
      {"the first free code, chosen by OK", "KOLVM6Z", {{"A", 700, 800, 1000, 0}, {"B", 702, 580, 2000, 0}},
       Set(251, "C") + "choose 256 #0\n" + Set(260, "99.9") + "click 264\nok\n", {},
       {{"A", 700, 800, 1000, 0}, {"B", 702, 580, 2000, 0}, {"C", 701, 580, 999, 0}}, IDOK, 701},
      {"names of the printer's papers, the template's, empty and blank", "KOLVM6Z", {},
       Set(251, "Roll Paper 80 x 297 mm") + "click 264\nanswer ok\n" + Set(251, "New paper") +
           "click 264\nanswer ok\n" + Set(251, "") + "click 264\nanswer ok\n" + Set(251, "   ") +
           "click 264\nanswer ok\ncancel\n",
       {box1357, box1357, box1357, box1357}, {}, IDCANCEL, 0},
      {"an existing name replaced in place, or kept on Cancel", "KOLVM6Z",
       {{"A", 700, 800, 1000, 0}, {"B", 701, 580, 2000, 0}},
       "choose 249 A\n" + Set(260, "300") + "click 264\nanswer ok\n" + Set(260, "400") +
           "click 264\nanswer cancel\ncancel\n",
       {box1356, box1356}, {{"A", 700, 800, 3000, 0}, {"B", 701, 580, 2000, 0}}, IDCANCEL, 0},
      {"deleting the last, then the only one", "KOLVM6Z", {{"A", 700, 800, 1000, 0}, {"B", 701, 580, 2000, 0}},
       "choose 249 B\nclick 263\nexpect 251 A\nexpect enabled 263\nclick 263\nexpect 251 New paper\n"
       "expect disabled 263\nexpect disabled 1\ncancel\n",
       {}, {}, IDCANCEL, 0},
      {"lengths leave within their range", "KOLVM6Z", {},
       Set(260, "10") + "focus 251\nexpect 260 50.0\n" + Set(260, ".") + "focus 251\nexpect 260 50.0\n" +
           Set(260, "99999") + "focus 251\nexpect 260 3200.0\n" + Set(260, "12a") + "expect 260 12\ncancel\n",
       {}, {}, IDCANCEL, 0},
      {"inch units", "KOLVM6Z", {},
       "expect 256 3.15\nexpect 258 inch [2.28/3.15]\nexpect 262 inch [1.97 - 125.98]\n" + Set(251, "Inch") +
           Set(260, "5.00") + "click 264\ncancel\n",
       {}, {{"Inch", 700, 800, 1270, 0}}, IDCANCEL, 0, true},
      {"the slip side of the dual-station printer, as wide as its own slips", "MQK4600", {},
       "expect 406 Acceptable width [58.0/80.0]\nexpect 401 Acceptable width [58.0/82.0]\n"
       "expect 405 Acceptable height [50.0 - 3200.0]\nexpect 399 82.0\n"
       "expect disabled 399\nclick 397\nexpect disabled 260\n" +
           Set(251, "Slip A") + Set(399, "90") + Set(403, "200") + "click 264\nexpect 399 82.0\n"
           "choose 249 #0\nexpect checked 396\nchoose 249 Slip A\nexpect checked 397\ncancel\n",
       {}, {{"Slip A", 700, 820, 2000, 1}}, IDCANCEL, 0},
      {"an 82 mm slip, chosen by OK", "MQK4600", {},
       "click 397\n" + Set(251, "Cheque 82") + Set(399, "82") + Set(403, "150") + "click 264\nok\n",
       {}, {{"Cheque 82", 700, 820, 1500, 1}}, IDOK, 700},
      {"a refused write is told", "KOLVM6Z", {}, Set(251, "Mine") + "click 264\nanswer ok\ncancel\n", {box1390}, {},
       IDCANCEL, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE p = Open(c.printer);
    // The value name is kept in a mutable string because DeletePrinterDataW takes a non-const
    // pointer.
    std::u16string value = u"CustomPaper";
    // Deletes what the previous case stored, so each case starts from exactly its own before list.
    // An empty list leaves the value absent.
    DeletePrinterDataW(p, value.data());
    if (!c.before.empty()) SetData(p, value, EncodePapers(c.before));
    // The user kind is switched before Run so that the dialog sees it when it opens.
    if (c.standardUser) kolv::SetCurrentUser(kolv::UserKind::User);
    // The -1 starting values show when a hook never ran, because -1 can never equal a real paper
    // code.
    int paperCode = -1, before = -1;
    // Opens template 12. The first hook runs before the dialog and records the starting paper
    // code; the second records the code left when it closes.
    const Outcome o = Run(
        c.printer, 12, CustomPaperDlgProc, c.lines,
        [&](SheetContext* ctx) {
          if (c.inch) ctx->devmode.unitsInch = 1;
          before = ctx->devmode.paperCode;
        },
        [&](SheetContext* ctx) { paperCode = ctx->devmode.paperCode; }, {},
        c.standardUser ? PRINTER_ACCESS_USE : PRINTER_ALL_ACCESS);
    // Admin is restored before any ASSERT can leave the loop, so no later case runs as a plain
    // user.
    kolv::SetCurrentUser(kolv::UserKind::Admin);
    EXPECT_EQ(o.fault, "");
    EXPECT_EQ(o.result, c.result);
    ASSERT_EQ(o.boxes.size(), c.boxes.size());
    // A count mismatch stops the case before the index loop could read past o.boxes.
    for (size_t i = 0; i < c.boxes.size(); ++i) EXPECT_NE(o.boxes[i].find(c.boxes[i]), std::string::npos) << o.boxes[i];
    // Reads back through a fresh handle, so the check sees what reached the printer data rather
    // than anything held by the dialog.
    EXPECT_EQ(DecodePapers(GetData(Open(c.printer), u"CustomPaper")), c.after);
    // A paperCode of 0 in the case means "unchanged", so the value at close is compared with the
    // one recorded at start.
    EXPECT_EQ(paperCode, c.paperCode ? c.paperCode : before);
    // The capability query sees what was stored.
    HANDLE q = Open(c.printer);
    std::u16string name = kolv::Utf8ToUtf16(c.printer);
    // A null buffer asks only for the count of papers.
    const DWORD n = DrvDeviceCapabilities(q, name.data(), DC_PAPERS, nullptr, nullptr);
    // One extra slot keeps the buffer non-empty when n is 0. That slot stays 0, which no stored
    // code of 700 or more can match.
    std::vector<WORD> codes(n + 1);
    ASSERT_EQ(DrvDeviceCapabilities(q, name.data(), DC_PAPERS, codes.data(), nullptr), n);
    for (const Paper& stored : c.after) EXPECT_NE(std::find(codes.begin(), codes.end(), stored.code), codes.end());
    // ... and lists each stored size within the extents it answers.
    std::vector<POINT> sizes(n + 1);
    ASSERT_EQ(DrvDeviceCapabilities(q, name.data(), DC_PAPERSIZE, sizes.data(), nullptr), n);
    // Zero-initialised so the comparisons below are still defined if DC_MAXEXTENT writes nothing.
    POINT most{};
    DrvDeviceCapabilities(q, name.data(), DC_MAXEXTENT, &most, nullptr);
    for (const Paper& stored : c.after) {
      // The search is limited to the first n sizes so the unwritten extra slot cannot match.
      const auto at = std::find_if(sizes.begin(), sizes.begin() + n,
                                   [&](const POINT& s) { return s.x == stored.width && s.y == stored.length; });
      EXPECT_NE(at, sizes.begin() + n) << stored.name;
      EXPECT_LE(stored.width, most.x) << stored.name;
      EXPECT_LE(stored.length, most.y) << stored.name;
    }
    CustomPaperList list{};
    // The list reader returns 1 only when papers are stored, and its count must equal the number
    // of stored records.
    EXPECT_EQ(ReadCustomPaperList(q, nullptr, &list), c.after.empty() ? 0 : 1);
    EXPECT_EQ(list.count, c.after.size());
    // The list is freed in every case, including an empty one.
    FreeCustomPaperList(&list);
  }
}

// A stored font table as its format reads: {name, id} until the 0.
std::vector<std::pair<std::u16string, int>> DecodeFontTable(const std::vector<BYTE>& bytes, bool* ended) {
  std::vector<std::pair<std::u16string, int>> out;
  // An odd trailing byte is dropped, so the scan only ever sees whole UTF-16 units.
  std::vector<char16_t> chars(bytes.size() / 2);
  std::memcpy(chars.data(), bytes.data(), chars.size() * 2);
  *ended = false;
  for (size_t at = 0; at < chars.size();) {
    // A zero where a name would start is the end mark. It counts as ended only when it is the
    // table's last unit.
    if (chars[at] == 0) {
      *ended = at + 1 == chars.size();
      break;
    }
    size_t end = at;
    while (end < chars.size() && chars[end] != 0) ++end;
    // A name with no unit left after its terminator has no id, so decoding stops without adding an
    // entry.
    if (end + 1 >= chars.size()) break;
    // The id is the unit right after the name's terminator. For example, "DejaVu Sans",0,1,0 gives
    // one entry with id 1, and at reaches 13, the final zero, so ended is true.
    out.emplace_back(std::u16string(chars.begin() + at, chars.begin() + end), chars[end + 1]);
    at = end + 2;
  }
  return out;
}

// Control 294 is a list box and every other id is read as a combo box. Each line is copied into a
// 400-unit buffer.
std::vector<std::u16string> ListLines(HWND dialog, int id) {
  std::vector<std::u16string> lines;
  const int n = int(SendDlgItemMessageW(dialog, id, id == 294 ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    WCHAR text[400] = {};
    SendDlgItemMessageW(dialog, id, id == 294 ? LB_GETTEXT : CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    lines.push_back(text);
  }
  return lines;
}

TEST_F(ModalDialogs, FontTableWrittenOnOkOnly) {
  HANDLE p = Open("KOLVM6Z");
  std::vector<std::u16string> fonts, devices;
  // Copies both lists out of the dialog window so they can be checked after Run returns.
  auto look = [&](HWND d) {
    fonts = ListLines(d, 294);
    devices = ListLines(d, 308);
  };
  // Cancel writes nothing; the list holds every face of the system's
  // TrueType families under its full name, a name that another begins with
  // too.
  Outcome o = Run("KOLVM6Z", 13, FontSubstitutionDlgProc, "cancel\n", {}, {}, look);
  EXPECT_EQ(o.fault, "");
  EXPECT_EQ(o.result, IDCANCEL);
  DWORD error = 0;
  // The error is what GetData reports; a value that was never written reads back as anything but
  // ERROR_SUCCESS.
  GetData(p, u"TTFontSubTableSize", &error);
  EXPECT_NE(error, DWORD(ERROR_SUCCESS));
  ASSERT_FALSE(fonts.empty());
  // Each face is listed under its full name, a tab, then its current substitute. "DejaVu Sans" is
  // also the start of two other listed names.
  for (const char16_t* face : {u"DejaVu Sans\t(not substituted)", u"DejaVu Sans Bold\t(not substituted)",
                               u"DejaVu Sans Mono\t(not substituted)"})
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), face), fonts.end()) << kolv::Utf16ToUtf8(face);
  // The device list holds nine entries, starting with "(not substituted)".
  ASSERT_EQ(devices.size(), 9u);
  EXPECT_EQ(devices[0], u"(not substituted)");
  EXPECT_EQ(devices[1], u"Receipt Font A 1x1");

  struct Case {
    const char* what;
    std::string lines;
    std::vector<std::pair<std::u16string, int>> table;  // in list order
    bool all = false;
  };
  // The cases run in order and each OK rewrites the whole table. In the third case DejaVu Serif is
  // set to A 1x1 and then back, so it is left out of the table.
  const std::vector<Case> cases = {
      {"nothing substituted", "ok\n", {}},
      {"one font", "choose 294 DejaVu Sans\nchoose 308 Receipt Font A 1x1\nok\n", {{u"DejaVu Sans", 1}}},
      {"several, one changed back",
       "choose 294 DejaVu Sans Mono\nchoose 308 Receipt Font B 1x2\nchoose 294 DejaVu Sans\n"
       "choose 308 Receipt Font A 2x2\nchoose 294 DejaVu Serif\nchoose 308 Receipt Font A 1x1\n"
       "choose 308 (not substituted)\nok\n",
       {{u"DejaVu Sans", 4}, {u"DejaVu Sans Mono", 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    o = Run("KOLVM6Z", 13, FontSubstitutionDlgProc, c.lines);
    EXPECT_EQ(o.fault, "");
    EXPECT_EQ(o.result, IDOK);
    const std::vector<BYTE> size = GetData(p, u"TTFontSubTableSize"), table = GetData(p, u"TTFontSubTable");
    // The size value is a single 4-byte DWORD holding the byte length of the table.
    ASSERT_EQ(size.size(), 4u);
    DWORD bytes = 0;
    std::memcpy(&bytes, size.data(), 4);
    EXPECT_EQ(bytes, table.size());
    bool ended = false;
    auto entries = DecodeFontTable(table, &ended);
    // The table follows the list's order; compare as sets of entries.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, c.table);
    EXPECT_TRUE(ended);
    if (c.table.empty()) {
      // With nothing substituted, the table is just its end mark: one zero unit, or 2 bytes.
      EXPECT_EQ(table.size(), 2u) << "the end mark alone";
    }
  }
  // The stored table is shown when the dialog opens again.
  o = Run("KOLVM6Z", 13, FontSubstitutionDlgProc,
          "choose 294 DejaVu Sans Mono\nexpect 308 Receipt Font B 1x2\nexpect 305 DejaVu Sans Mono\n"
          "choose 294 DejaVu Serif\nexpect 308 (not substituted)\ncancel\n");
  EXPECT_EQ(o.fault, "");

  // Substituting all alike: every line, the list locked, flag 0x80 on OK.
  DWORD flags = 0;
  // Clicking 295 locks list 294, and one device font choice then applies to every line.
  o = Run("KOLVM6Z", 13, FontSubstitutionDlgProc, "click 295\nexpect disabled 294\nchoose 308 Receipt Font A 2x1\nok\n", {},
          [&](SheetContext* ctx) { flags = ctx->settings.flags; });
  EXPECT_EQ(o.fault, "");
  EXPECT_TRUE(flags & SETTINGS_TT_SUBSTITUTE_ALL);
  bool ended = false;
  const auto all = DecodeFontTable(GetData(p, u"TTFontSubTable"), &ended);
  // There is one entry per face the list showed in the first run, and each carries the id stored
  // for A 2x1.
  EXPECT_EQ(all.size(), fonts.size());
  for (const auto& e : all) EXPECT_EQ(e.second, 3);
  // The start hook sets the flag beforehand. The dialog must then show 295 checked, and unchecking
  // it clears the flag on OK.
  o = Run(
      "KOLVM6Z", 13, FontSubstitutionDlgProc, "expect checked 295\nexpect disabled 294\nclick 295\nexpect enabled 294\nok\n",
      [](SheetContext* ctx) { ctx->settings.flags |= SETTINGS_TT_SUBSTITUTE_ALL; },
      [&](SheetContext* ctx) { flags = ctx->settings.flags; });
  EXPECT_EQ(o.fault, "");
  EXPECT_FALSE(flags & SETTINGS_TT_SUBSTITUTE_ALL);
}

TEST_F(ModalDialogs, SlipStationOffersNo2DCodeFonts) {
  // A dual-station printer whose data file offers a device font named like a
  // 2D code ("2D Codes" is string 1011).
  AddDataPrinter("DUAL", EditedIni("MQK4600", {{"None=0,0,2300\n", "None=0,0,2300\n2D=150,0,1011\n"}}));
  // At 72 dpi the 2D code font is left out of the device list; at 203 dpi it appears, making ten
  // entries instead of nine.
  for (SHORT dpi : {72, 203}) {
    SCOPED_TRACE(dpi);
    std::vector<std::u16string> devices;
    const Outcome o = Run(
        "DUAL", 13, FontSubstitutionDlgProc, "cancel\n", [&](SheetContext* c) { c->devmode.dm.dmYResolution = dpi; }, {},
        [&](HWND d) { devices = ListLines(d, 308); });
    EXPECT_EQ(o.fault, "");
    // Counts the 2D code entries in the device list: none at 72 dpi and one at 203 dpi.
    EXPECT_EQ(std::count(devices.begin(), devices.end(), u"2D Codes"), dpi == 72 ? 0 : 1);
    EXPECT_EQ(devices.size(), dpi == 72 ? 9u : 10u);
  }
}

TEST_F(ModalDialogs, StoredTablesOfAnyShapeAreReadWithinTheirBytes) {
  HANDLE p = Open("KOLVM6Z");
  // A fixed seed makes the 60 rounds the same on every run, so a failing round can be repeated.
  std::mt19937 random(28);
  // The names are mutable strings because SetPrinterDataW takes a non-const pointer.
  std::u16string sizeName = u"TTFontSubTableSize", tableName = u"TTFontSubTable";
  const std::u16string face = u"DejaVu Sans";
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string table;
    // Names of the list, other text, ids, and no end mark.
    const int entries = int(random() % 4);
    for (int e = 0; e < entries; ++e) {
      // The name is either the listed face or 0 to 69 copies of one letter, so some names match
      // nothing in the list.
      std::u16string name = random() % 2 ? face : std::u16string(random() % 70, char16_t(u'A' + random() % 26));
      table.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
      // Two times in three a UTF-16 terminator follows the name; otherwise the id byte runs
      // straight on from it.
      if (random() % 3) table.append(2, '\0');
      // The id is a single byte from 0 to 29. Half the time a zero byte completes it as a unit;
      // otherwise the rest of the table is shifted by one byte.
      table.append(1, char(random() % 30));
      if (random() % 2) table.append(1, '\0');
    }
    // Two rounds in three end with 0 to 8 bytes of one random value.
    if (random() % 3) table.append(std::string(random() % 9, char(random())));
    SetData(p, tableName, table);
    // A size that says more, less or just what is stored.
    DWORD size = DWORD(table.size());
    // skew 0 keeps the true size, 1 claims 1 to 64 extra bytes, and 2 claims fewer bytes than are
    // stored.
    const int skew = int(random() % 3);
    if (skew == 1) size += 1 + random() % 64;
    if (skew == 2 && size > 0) size = DWORD(random() % size);
    ASSERT_EQ(SetPrinterDataW(p, sizeName.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&size), 4), DWORD(ERROR_SUCCESS));
    // The dialog only opens and cancels. The check is that reading the table raised no fault.
    const Outcome o = Run("KOLVM6Z", 13, FontSubstitutionDlgProc, "cancel\n");
    EXPECT_EQ(o.fault, "");
  }
  // A whole table found as stored, without its end mark.
  const std::u16string entry = face + std::u16string(1, 0) + std::u16string(1, 2);
  SetData(p, tableName, std::string(reinterpret_cast<const char*>(entry.data()), entry.size() * 2));
  DWORD size = DWORD(entry.size() * 2);
  SetPrinterDataW(p, sizeName.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&size), 4);
  // The stored id 2 is shown as Receipt Font A 1x2 even though the end mark is missing.
  const Outcome o = Run("KOLVM6Z", 13, FontSubstitutionDlgProc, "choose 294 DejaVu Sans\nexpect 308 Receipt Font A 1x2\ncancel\n");
  EXPECT_EQ(o.fault, "");
}

}  // namespace
