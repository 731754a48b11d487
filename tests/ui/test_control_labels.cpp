// Every label a person reads on the two sheets against what its control
// stores: a table of control, label, and the field and bits the control
// writes, taken from what each setting does. Each row is a session of its
// own on each of the two models and the dual-station printer: the label is
// read from the screen, the control clicked, and the value handed out (the
// DEVMODE at its byte offsets) or written (the stored settings block, read
// by an independent reader) compared with the row. A control a printer
// offers disabled or hidden keeps the value it had.
#include <compstui.h>
#include <kuser.h>
#include <winddiui.h>
#include <winuser.h>

#include <cstring>
#include <map>

#include "sheet_devmode.h"
#include "ui_host.h"

namespace {

using namespace uitest;

enum class Sheet { Document, Device, Hidden };

struct Row {
  Sheet sheet;
  std::vector<std::string> before;  // lines that bring the control to the screen
  int control;
  const char* label;
  const char* field;  // DEVMODE or settings-block field
  DWORD mask;
  unsigned long value;                    // field & mask once the control is clicked
  std::vector<std::string> after = {};    // lines the click asks for (message boxes)
};

// DEVMODE fields: offset, width.
const std::map<std::string, std::pair<size_t, int>> kDevmode = {
    {"dmCollate", {100, 2}}, {"flagsB", {232, 4}}, {"colorMode", {864, 2}},
    {"paperMode", {1656, 2}}, {"rotation", {1658, 2}}};

unsigned long DevmodeField(const std::vector<BYTE>& dm, const std::string& field) {
  const auto [offset, width] = kDevmode.at(field);
  uint32_t v = 0;
  std::memcpy(&v, dm.data() + offset, size_t(width));
  return v;
}

constexpr DWORD kAll = 0xFFFFFFFF;

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Options page.
      {Sheet::Document, {"key 206 end", "type 206 \\b2"}, 207, "Collate", "dmCollate", kAll, 1},
      {Sheet::Document, {"click 213"}, 212, "Single colour", "colorMode", kAll, 1},
      {Sheet::Document, {}, 213, "Two colour", "colorMode", kAll, 3},
      {Sheet::Document, {"click 219"}, 218, "1: one side per page", "paperMode", kAll, 1},
      {Sheet::Document, {}, 219, "2: two sides, front and back", "paperMode", kAll, 2},
      {Sheet::Document, {}, 220, "4: page by page, 17.5 mm feed", "paperMode", kAll, 4},
      {Sheet::Document, {}, 221, "3: page by page", "paperMode", kAll, 3},
      {Sheet::Document, {}, 208, "Keep pages, print in reverse order at the end", "flagsB", 0x1000 | 0x800, 0x1000},
      {Sheet::Document, {}, 413, "Partial cut (leave a tab)", "flagsB", 0x20000000, 0x20000000},
      // Paper page.
      {Sheet::Document, {"page 2"}, 1470, "Fit to the paper width", "flagsB", 0x10000000, 0x10000000},
      {Sheet::Document, {"page 2"}, 244, "90 degrees", "rotation", kAll, 90, {"answer ok"}},
      // Settings tree: the TrueType child, the only one with an item.
      {Sheet::Device, {"choose 210 TrueType font substitution"}, 216, "Print TrueType fonts as graphics", "flags",
       0x20, 0},
      {Sheet::Device, {"choose 210 TrueType font substitution", "click 216"}, 217,
       "Substitute device fonts for TrueType fonts", "flags", 0x20, 0x20},
      // Device fonts page.
      {Sheet::Device, {"page 2", "click 372"}, 371, "Standard", "fontSizeOption", kAll, 1},
      {Sheet::Device, {"page 2"}, 372, "Large", "fontSizeOption", kAll, 2},
      // Log settings: the level masks the monitor reads bit by bit.
      {Sheet::Device, {"page 3", "click 223", "dialog 17"}, 375,
       "Fatal errors, errors, warnings, information, traces", "logLevelMask", kAll, 31, {"ok"}},
      {Sheet::Device, {"page 3", "click 223", "dialog 17"}, 376, "All of these and the data sent and received",
       "logLevelMask", kAll, 63, {"ok"}},
      {Sheet::Device, {"page 3", "click 223", "dialog 17"}, 377, "No logs", "logLevelMask", kAll, 0, {"ok"}},
      // Children the settings tree creates but never shows: their labels
      // name the flags they would write.
      {Sheet::Hidden, {}, 214, "Paper modes not available (mode 1 only)", "flags", 0x10, 0},
      {Sheet::Hidden, {}, 215, "Paper modes available", "flags", 0x10, 0x10},
      {Sheet::Hidden, {}, 389, "Send raster graphics uncompressed", "flags", 0x100, 0},
      {Sheet::Hidden, {}, 390, "Send raster graphics compressed", "flags", 0x100, 0x100},
  };
  return rows;
}

using Fields = std::map<std::string, std::string>;

Fields ReadSettings(const std::string& root, const std::vector<BYTE>& value) {
  const std::string file = root + "/printer-data.bin", out = root + "/fields.txt";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(value.data()), std::streamsize(value.size()));
  std::string text;
  EXPECT_EQ(RunCommand("/usr/bin/python3 " + std::string(KOLV_SOURCE_DIR) + "/tests/ui/settings_reader.py " + file,
                       &text, out),
            0);
  Fields f;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return f;
}

unsigned long SettingsField(const Fields& f, const std::string& field) {
  if (!f.count(field)) return ~0ul;
  return std::stoul(f.at(field), nullptr, 0);
}

class ControlLabels : public UiHost {
 protected:
  void TearDown() override {
    kolv::user::SetPerson(nullptr);
    UiHost::TearDown();
  }
  // Runs SCRIPT on the sheet of PRINTER; the DEVMODE a document sheet hands
  // out in *dm; the lines refused in *refused.
  void Run(const std::string& printerName, Sheet sheet, const std::vector<std::string>& script,
           std::vector<BYTE>* dm, std::vector<std::string>* refused) {
    HANDLE printer = Open(printerName);
    ASSERT_NE(printer, nullptr);
    std::u16string name = kolv::Utf8ToUtf16(printerName);
    size_t line = 0;
    kolv::user::Script person([&](std::string* l) {
      if (line >= script.size()) return false;
      *l = script[line++];
      return true;
    }, root_);
    person.onRefused = [&](const std::string& why) { refused->push_back(script[line - 1] + ": " + why); };
    if (sheet == Sheet::Document) {
      std::vector<BYTE> in = Initial(printer, name);
      dm->assign(2828, 0);
      EXPECT_EQ(PromptedSheet(printer, name, in, *dm, person), IDOK);
      return;
    }
    kolv::user::SetPerson(&person);
    kolv::user::ClearFaults();
    HMODULE ui = kolv::LoadConfigModule(printer);
    ASSERT_NE(ui, nullptr);
    auto sheets = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDevicePropertySheets"));
    DEVICEPROPERTYHEADER dh{sizeof dh, 0, printer, name.data()};
    DWORD result = 0;
    CommonPropertySheetUIW(nullptr, sheets, reinterpret_cast<LPARAM>(&dh), &result);
    kolv::user::SetPerson(nullptr);
    EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  }
};

TEST_F(ControlLabels, EachLabelNamesWhatItsControlStores) {
  for (const char* printerName : {"KOLVM6Z", "KOLVM4Z", "MQK4600"}) {
    for (const Row& row : Rows()) {
      if (row.sheet == Sheet::Hidden) continue;
      SCOPED_TRACE(std::string(printerName) + ", control " + std::to_string(row.control) + " \"" + row.label + "\"");
      const std::string id = std::to_string(row.control);
      HANDLE admin = Open(printerName);
      ASSERT_NE(admin, nullptr);
      std::vector<BYTE> dm;
      std::vector<std::string> refused;
      // What the field holds without the click.
      unsigned long was = 0;
      if (row.sheet == Sheet::Document) {
        std::u16string name = kolv::Utf8ToUtf16(printerName);
        was = DevmodeField(Initial(admin, name), row.field) & row.mask;
      } else {
        was = SettingsField(ReadSettings(root_, GetData(admin, u"PrinterData")), row.field) & row.mask;
      }
      std::vector<std::string> script = row.before;
      script.push_back("expect " + id + " " + row.label);
      script.push_back("click " + id);
      script.insert(script.end(), row.after.begin(), row.after.end());
      script.push_back(row.sheet == Sheet::Document ? "ok" : row.after.empty() ? "ok" : "cancel");
      Run(printerName, row.sheet, script, &dm, &refused);
      // A control the printer does not offer (disabled or hidden) refuses
      // its click; every label must be there to read.
      bool clickWasRefused = false;
      for (const std::string& r : refused) {
        EXPECT_EQ(r.rfind("click ", 0), 0u) << r;
        clickWasRefused = clickWasRefused || r.rfind("click " + id + ":", 0) == 0;
      }
      const unsigned long want = clickWasRefused ? was : row.value;
      if (row.sheet == Sheet::Document) {
        EXPECT_EQ(DevmodeField(dm, row.field) & row.mask, want) << row.field;
      } else {
        EXPECT_EQ(SettingsField(ReadSettings(root_, GetData(admin, u"PrinterData")), row.field) & row.mask, want)
            << row.field;
      }
    }
  }
}

// The children of the settings tree that have no item: created (hidden) on
// the printer types that have them, labelled by the flag they would write.
TEST_F(ControlLabels, UnlistedChildrenNameTheirFlags) {
  const std::map<int, const char*> printerOf = {{214, "W-QN"}, {215, "W-QN"}, {389, "H-42"}, {390, "H-42"}};
  for (const Row& row : Rows()) {
    if (row.sheet != Sheet::Hidden) continue;
    SCOPED_TRACE(row.label);
    std::vector<BYTE> dm;
    std::vector<std::string> refused;
    Run(printerOf.at(row.control), Sheet::Device,
        {"expect hidden " + std::to_string(row.control), "expect " + std::to_string(row.control) + " " + row.label,
         "cancel"},
        &dm, &refused);
    EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
  }
}

}  // namespace

namespace {

// Every page of both sheets and the dialogs they open, shot as a person sees
// them on each model and the dual-station printer, with the texts the pages
// put in at run time: no caption, static, button or tab text is cut.
TEST_F(ControlLabels, EveryShotShowsItsTextsWhole) {
  const std::vector<std::string> document = {
      "shot d1", "page 2", "shot d2", "choose 240 User Defined", "dialog 12", "shot custom-paper", "cancel",
      "page 3", "shot d3", "page 4", "shot d4", "page 5", "shot d5", "page 6", "shot d6", "page 7", "shot d7",
      "cancel"};
  const std::vector<std::string> device = {
      "shot s1", "choose 210 TrueType font substitution", "shot s1-truetype", "click 221", "dialog 13",
      "shot font-substitution", "cancel", "page 2", "shot s2", "page 3", "shot s3", "click 223", "dialog 17",
      "shot log-settings", "cancel", "click 224", "dialog 18", "shot char-commands", "click 231", "dialog 19",
      "shot edit-command", "cancel", "cancel", "page 4", "shot s4", "cancel"};
  for (const char* printerName : {"KOLVM6Z", "KOLVM4Z", "MQK4600"}) {
    SCOPED_TRACE(printerName);
    for (const auto* script : {&document, &device}) {
      HANDLE printer = Open(printerName);
      ASSERT_NE(printer, nullptr);
      std::u16string name = kolv::Utf8ToUtf16(printerName);
      size_t line = 0;
      kolv::user::Script person([&](std::string* l) {
        if (line >= script->size()) return false;
        *l = (*script)[line++];
        return true;
      }, root_);
      std::vector<BYTE> dm(2828, 0);
      if (script == &document) {
        std::vector<BYTE> in = Initial(printer, name);
        PromptedSheet(printer, name, in, dm, person);
      } else {
        kolv::user::SetPerson(&person);
        kolv::user::ClearFaults();
        HMODULE ui = kolv::LoadConfigModule(printer);
        ASSERT_NE(ui, nullptr);
        auto sheets = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDevicePropertySheets"));
        DEVICEPROPERTYHEADER dh{sizeof dh, 0, printer, name.data()};
        DWORD result = 0;
        CommonPropertySheetUIW(nullptr, sheets, reinterpret_cast<LPARAM>(&dh), &result);
        kolv::user::SetPerson(nullptr);
        EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
      }
      std::string cuts;
      for (const std::string& c : person.cuts) cuts += c + "\n";
      EXPECT_EQ(cuts, "");
    }
  }
}

}  // namespace
