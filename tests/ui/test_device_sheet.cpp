// The device sheet and its dialogs as a person uses them, through the real
// sheet host of the installed package: a table of sessions (printer, user,
// what the person does), the boxes they saw, the actions refused, and the
// stored "PrinterData" read by an independent reader of the record.
#include <compstui.h>
#include <kuser.h>
#include <winddiui.h>
#include <winuser.h>

#include <map>

#include "live_layout.h"
#include "settings_block.h"
#include "ui_host.h"

namespace {

using namespace uitest;
using kolv::UserKind;

using Fields = std::map<std::string, std::string>;

// What the stored block holds, as tests/ui/settings_reader.py reads it.
Fields ReadFields(const std::string& root, const std::vector<BYTE>& value) {
  // ReadFields writes the raw bytes under root, runs the Python reader on that file with its
  // output captured through fields.txt, and parses the "name=value" lines it prints. A line with
  // no '=' is dropped, and a repeated name keeps its last value.
  const std::string file = root + "/printer-data.bin", out = root + "/fields.txt";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(value.data()), std::streamsize(value.size()));
  std::string text;
  // This is an EXPECT, not an ASSERT, so a failing reader still returns whatever lines it printed.
  // A field it never printed later shows as "(none)", and now.at("flags") throws std::out_of_range
  // for a missing flags field.
  EXPECT_EQ(RunCommand("/usr/bin/python3 " + std::string(KOLV_SOURCE_DIR) + "/tests/ui/settings_reader.py " + file,
                       &text, out),
            0);
  Fields f;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    // The split is at the first '=' only, so a value may itself contain '='. For example,
    // "logFolder=C:\Windows" gives the key "logFolder" and the value "C:\Windows".
    if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return f;
}

// Before sets the state the stored block is put in ahead of a session. Prepare handles Stored,
// TrueTypeOff, CommandForA and Damaged, and treats WritesFail like Stored. WritesFail only arms
// the write fault while the sheet runs.
enum class Before {
  Stored,         // the block the sheet writes back, as it is
  TrueTypeOff,    // ... with the TrueType substitution off
  CommandForA,    // ... with the command 1B40 for "A"
  Damaged,        // a "PrinterData" that cannot be read whole
  WritesFail,     // the stored block, and every printer-data write fails
};

// Box is one message box the person expects to see. Caption and text are string resource ids, and
// answer is the button the script pressed. It is compared as "caption: text -> answer" against
// what the Script recorded.
struct Box {
  UINT caption, text;
  const char* answer;
};

// Session is one row of the table: which printer and user, the prepared block, the script lines,
// the boxes, the refused count, and what the stored block must hold afterwards.
struct Session {
  const char* what;
  const char* printer;
  UserKind user;
  Before before;
  std::string script;
  std::vector<Box> boxes;
  // This count must equal the number of onRefused calls, one for each script line the person was
  // not allowed to carry out.
  int refused;        // lines the person could not do
  // An entry "flags" = "TT on" is handled on its own: the TrueType bit must be set and all other
  // bits must match the value before.
  Fields want;        // fields after; "{}" stands for the value before, "-" for none
  bool unchanged;     // the stored value byte for byte as before
  // When document is true, the document sheet opens through DocumentPropertiesW with DM_IN_PROMPT
  // instead of the device property sheets.
  bool document = false;
};

class DeviceSheet : public UiHost {
 protected:
  // The person is cleared before the host tears down. If an ASSERT ends a test before its own
  // SetPerson(nullptr), the global would otherwise still point at that test's destroyed Script.
  void TearDown() override {
    kolv::user::SetPerson(nullptr);
    UiHost::TearDown();
  }
  // String loads the resource DLL on first use and keeps it in resources_. It reads at most 399
  // characters plus the terminator. If the id is missing, LoadStringW leaves the zeroed buffer
  // alone and the result is empty.
  std::u16string String(UINT id) {
    if (!resources_) resources_ = LoadLibraryW((kDriverDir + u"KOLVM6ZURES.DLL").c_str());
    WCHAR text[400] = {0};
    LoadStringW(resources_, id, text, 400);
    return text;
  }
  // The printer's own block as its first sheet writes it back.
  void Prepare(HANDLE admin, const std::string& name, Before before) {
    // Both stored values are deleted, then DocumentPropertiesW builds the default DEVMODE, which
    // writes a fresh block back. That block is read, checked for size, edited according to before,
    // and stored again.
    std::u16string n = kolv::Utf8ToUtf16(name);
    // Deleting first means the block read below comes fresh from the defaults, not from an earlier
    // session's edits.
    for (const char16_t* value : {u"PrinterData", u"PrinterDataSize"}) DeletePrinterDataW(admin, const_cast<LPWSTR>(value));
    std::vector<BYTE> dm(2828);
    ASSERT_EQ(DocumentPropertiesW(nullptr, admin, n.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    std::vector<BYTE> block = GetData(admin, u"PrinterData");
    // The size check must pass before the cast on the next line, which reads and writes
    // SettingsBlock fields in place.
    ASSERT_EQ(block.size(), size_t(SETTINGS_BLOCK_SIZE));
    auto* s = reinterpret_cast<SettingsBlock*>(block.data());
    if (before == Before::TrueTypeOff) s->flags &= ~SETTINGS_TT_SUBSTITUTION;
    // charCommands starts at the space character (0x20), so 'A' (0x41) sits at index 33. That is
    // the row "choose 233 #33" selects in the command table, stored as field command.41; likewise
    // 'B' is #34 and command.42.
    if (before == Before::CommandForA) std::strcpy(s->charCommands['A' - 0x20], "1B40");
    // A 100-byte block of 'x' replaces the stored block; the reader reports it as size 100.
    if (before == Before::Damaged) block.assign(100, 'x');
    SetData(admin, u"PrinterData", std::string(block.begin(), block.end()));
  }
  HMODULE resources_ = nullptr;
};

// Script keys that empty an edit of up to n characters from its end.
std::string Backspaces(int n) {
  std::string keys;
  // Each key is the two-character script escape \b, so Backspaces(300) returns a 600-character
  // string holding 300 backspaces.
  for (int i = 0; i < n; ++i) keys += "\\b";
  return keys;
}

TEST_F(DeviceSheet, Sessions) {
  const UserKind admin = UserKind::Admin, user = UserKind::User;
  // Script lines use control and dialog ids: "expect id text" checks a control's text, "choose"
  // selects a tree or list entry, "page n" switches tabs, "dialog n" waits for a dialog, and
  // "answer" replies to a message box. The numbers after boxes are refused, want and unchanged,
  // with document last where it is set.
  const std::vector<Session> sessions = {
      {"TrueType on through the tree, OK", "KOLVM6Z", admin, Before::TrueTypeOff,
       "expect 210 Printer Settings\n"
       "choose 210 TrueType font substitution\n"
       "expect 210 TrueType font substitution:<Off>\n"
       "expect checked 216\nexpect disabled 221\n"
       "click 217\n"
       "expect 210 TrueType font substitution:<On>\nexpect enabled 221\n"
       "page 2\npage 1\nexpect shown 217\nexpect checked 217\n"
       "ok",
       {}, 0, {{"flags", "TT on"}}, false},
      {"TrueType on, Cancel", "KOLVM6Z", admin, Before::TrueTypeOff,
       "choose 210 TrueType font substitution\nclick 217\ncancel", {}, 0, {}, true},
      {"the font line of FontA 1x2", "KOLVM6Z", admin, Before::Stored,
       "page 2\nexpect checked 371\nexpect shown 372\n"
       "choose 373 #1\nexpect 373 \"Receipt Font A 1x2\\t17.0\"\n"
       "click 372\nok",
       {}, 0, {{"fontSizeOption", "2"}}, false},
      {"no large fonts on a KOLV-M4Z; its version", "KOLVM4Z", admin, Before::Stored,
       "page 2\nexpect hidden 372\n"
       "page 4\nexpect 365 KOLV-M4Z Printer\nexpect 379 \"KOLV-M4Z Printer, version 3.23.1.0\"\ncancel",
       {}, 0, {}, true},
      {"the version of a dual-station printer", "MQK4600", admin, Before::Stored,
       "page 4\nexpect 365 MARROWS QUILLET Dual Station Printer\npage 2\nexpect hidden 372\ncancel", {}, 0, {}, true},
      {"the version of a single-station printer", "MQQG770", admin, Before::Stored,
       "page 4\nexpect 365 MARROWS QUILLET Single Station Printer\ncancel", {}, 0, {}, true},
      {"the version page of a document sheet", "KOLVM4Z", admin, Before::Stored,
       "page 7\nexpect 365 KOLV-M4Z Printer\ncancel", {}, 0, {}, true, true},
      {"type 2 has the paper-mode child, hidden", "W-QN", admin, Before::Stored,
       "expect hidden 214\nexpect hidden 215\nexpect hidden 212\nexpect hidden 389\ncancel", {}, 1, {}, true},
      {"type 3 has its option child, hidden", "H-42", admin, Before::Stored,
       "expect hidden 389\nexpect hidden 390\nexpect hidden 214\ncancel", {}, 1, {}, true},
      {"type 1 keeps the font size", "WQN0", admin, Before::Stored,
       "page 2\nexpect disabled 371\nexpect disabled 372\ncancel", {}, 0, {}, true},
      {"log folder missing, then logging off", "KOLVM6Z", admin, Before::Stored,
       "page 3\nclick 223\ndialog 17\n"
       "expect disabled 225\nexpect disabled 229\n"
       "click 375\nexpect 228 2 files\nexpect enabled 229\nexpect enabled 225\n"
       "type 229 missing\nok\nanswer ok\n"
       "expect enabled 229\n"
       "click 377\nexpect disabled 229\nexpect disabled 230\nok\ncancel",
       {{1355, 1400, "ok"}}, 0, {{"logLevelMask", "0"}, {"logFileCount", "2"}, {"logFolder", "{}missing"}}, false},
      {"errors and traces keep 10 files, applied", "KOLVM6Z", admin, Before::Stored,
       "page 3\nclick 223\ndialog 17\nclick 376\nexpect 228 10 files\nclick 225\nexpect disabled 225\ncancel\ncancel",
       {}, 0, {{"logLevelMask", "63"}, {"logFileCount", "10"}, {"logFolder", "{}"}}, false},
      {"a browsed folder", "KOLVM6Z", admin, Before::Stored,
       "page 3\nclick 223\ndialog 17\nclick 375\nclick 230\nfolder C:\\\\Windows\nexpect 229 C:\\\\Windows\nok\ncancel",
       {}, 0, {{"logLevelMask", "31"}, {"logFolder", "C:\\Windows"}}, false},
      {"the log dialog saves only its fields", "KOLVM6Z", admin, Before::Stored,
       "page 2\nclick 372\npage 3\nclick 223\ndialog 17\nclick 376\nok\ncancel",
       {}, 0, {{"fontSizeOption", "{}"}, {"logLevelMask", "63"}, {"flags", "{}"}}, false},
      {"a failing write keeps the log dialog open", "KOLVM6Z", admin, Before::WritesFail,
       "page 3\nclick 223\ndialog 17\nclick 376\nok\nanswer ok\nexpect 228 10 files\ncancel\ncancel",
       {{1355, 1390, "ok"}}, 0, {}, true},
      {"a block that cannot be read is not saved over", "KOLVM6Z", admin, Before::Damaged,
       "page 3\nclick 223\ndialog 17\nclick 376\nok\nanswer ok\ncancel\n"
       "click 224\ndialog 18\nclick 232\nok\nanswer ok\ncancel\ncancel",
       {{1355, 1390, "ok"}, {1355, 1390, "ok"}}, 0, {{"size", "100"}}, true},
      {"1B 40 stored as 1B40 at once", "KOLVM6Z", admin, Before::Stored,
       "page 3\nclick 224\ndialog 18\nexpect 233 \"     20   \"\n"
       "choose 233 #33\nclick 231\ndialog 19\nexpect 235 A\nexpect 236 41\nexpect 237 \"\"\n"
       "type 237 1B40\nexpect 237 \"1B 40 \"\nok\n"
       "expect 233 \"A    41   1B 40 \"\nok\n"
       "click 224\ndialog 18\nchoose 233 #33\nexpect 233 \"A    41   1B 40 \"\ncancel\ncancel",
       {}, 0, {{"command.41", "1B40"}}, false},
      {"clearing A", "KOLVM6Z", admin, Before::CommandForA,
       "page 3\nclick 224\ndialog 18\nchoose 233 #33\nexpect 233 \"A    41   1B 40 \"\n"
       "click 232\nexpect 233 \"A    41   \"\nok\ncancel",
       {}, 0, {{"command.41", "-"}}, false},
      {"an odd number of digits stays", "KOLVM6Z", admin, Before::CommandForA,
       "page 3\nclick 224\ndialog 18\nchoose 233 #33\nclick 231\ndialog 19\n"
       "key 237 end\ntype 237 1\nok\nanswer ok\nexpect 237 \"1B 40 1\"\n"
       "key 237 end\ntype 237 C\nok\nexpect 233 \"A    41   1B 40 1C \"\ncancel\ncancel",
       {{1355, 1372, "ok"}}, 0, {}, true},
      {"a response sequence asks, Cancel stays", "KOLVM6Z", admin, Before::Stored,
       "page 3\nclick 224\ndialog 18\nchoose 233 #33\nclick 231\ndialog 19\n"
       "type 237 1b76\nok\nanswer cancel\n"
       "type 237 \\b\\b\\b\\b\\b\nexpect 237 \"\"\ntype 237 01B760\nok\nok\ncancel",
       {{1354, 1375, "cancel"}}, 0, {{"command.41", "01B760"}}, false},
      {"a response sequence accepted", "KOLVM6Z", admin, Before::Stored,
       "page 3\nclick 224\ndialog 18\nchoose 233 #34\nclick 231\ndialog 19\n"
       "type 237 1D49\nok\nanswer ok\nok\ncancel",
       {{1354, 1375, "ok"}}, 0, {{"command.42", "1D49"}}, false},
      {"a failing write keeps the table open", "KOLVM6Z", admin, Before::WritesFail,
       "page 3\nclick 224\ndialog 18\nclick 232\nok\nanswer ok\ncancel\ncancel", {{1355, 1390, "ok"}}, 0, {}, true},
      {"button 221 opens the font substitution dialog", "KOLVM6Z", admin, Before::TrueTypeOff,
       "choose 210 TrueType font substitution\nclick 217\nclick 221\ndialog 13\nexpect shown 294\ncancel\ncancel",
       {}, 0, {}, true},
      {"the log folder takes 259 characters", "KOLVM6Z", admin, Before::Stored,
       "page 3\nclick 223\ndialog 17\nclick 375\nkey 229 end\ntype 229 " + Backspaces(300) + "\ntype 229 " +
           std::string(300, 'x') + "\nexpect 229 " + std::string(259, 'x') + "\nclick 377\nok\ncancel",
       {}, 0, {{"logFolder", std::string(259, 'x')}}, false},
      {"a standard user", "KOLVM6Z", user, Before::Stored,
       "expect disabled 210\nchoose 210 TrueType font substitution\n"
       "expect disabled 212\nexpect disabled 213\nclick 212\nclick 213\n"
       "page 2\nexpect disabled 373\nexpect disabled 333\nexpect disabled 334\nexpect disabled 371\n"
       "expect disabled 372\nexpect disabled 383\nclick 371\ntype 333 abc\nclick 334\n"
       "page 3\nexpect disabled 223\nexpect disabled 224\nclick 223\nclick 224\n"
       "page 4\nexpect 365 KOLV-M6Z Printer\nexpect 379 \"KOLV-M6Z Printer, version 3.23.1.0\"\nok",
       {}, 8, {}, true},
  };
  // For each session, the block is prepared as the admin and snapshotted. The printer is then
  // reopened as the session's user, and that handle drives the sheet.
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.what);
    kolv::SetCurrentUser(UserKind::Admin);
    HANDLE admin = Open(s.printer);
    ASSERT_NE(admin, nullptr);
    Prepare(admin, s.printer, s.before);
    // The snapshot is taken after Prepare, so both unchanged and "{}" compare against the prepared
    // block, not the block as installed.
    const std::vector<BYTE> before = GetData(admin, u"PrinterData");

    kolv::SetCurrentUser(s.user);
    HANDLE printer = Open(s.printer);
    // A user who cannot open the printer with the default access falls back to PRINTER_ACCESS_USE.
    // The header then carries DPS_NOPERMISSION, which is why the standard-user session expects its
    // edit controls disabled and eight refused lines.
    const bool noPermission = printer == nullptr;
    if (noPermission) printer = Open(s.printer, PRINTER_ACCESS_USE);
    ASSERT_NE(printer, nullptr);
    std::istringstream lines(s.script);
    // The Script asks for one line at a time and gets false once the session script runs out.
    kolv::user::Script person([&](std::string* line) { return bool(std::getline(lines, *line)); }, root_);
    std::vector<std::string> refused;
    person.onRefused = [&](const std::string& why) { refused.push_back(why); };
    kolv::user::SetPerson(&person);
    // Faults are cleared here, so Faulted() below reports only what happened in this session.
    kolv::user::ClearFaults();
    std::u16string name = kolv::Utf8ToUtf16(s.printer);
    {
      // The fault scope lives in this inner block, so printer-data writes fail only while the
      // sheet runs. It ends before the block is read back as the admin.
      std::unique_ptr<kolv::FaultScope> fail;
      if (s.before == Before::WritesFail) fail = std::make_unique<kolv::FaultScope>(kolv::kFaultSetPrinterData, 0, -1);
      if (s.document) {
        std::vector<BYTE> dm(2828);
        DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                            DM_OUT_BUFFER | DM_IN_PROMPT);
      } else {
        // The device sheets come from the printer's config module. DrvDevicePropertySheets is
        // handed to CommonPropertySheetUIW as the callback, with the header as its lParam.
        HMODULE ui = kolv::LoadConfigModule(printer);
        ASSERT_NE(ui, nullptr);
        auto sheets = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDevicePropertySheets"));
        DEVICEPROPERTYHEADER dh{sizeof dh, WORD(noPermission ? DPS_NOPERMISSION : 0), printer, name.data()};
        DWORD result = 0;
        CommonPropertySheetUIW(nullptr, sheets, reinterpret_cast<LPARAM>(&dh), &result);
      }
    }
    // The person and the admin user are restored before any check, so the admin handle reads the
    // stored block under the same user that wrote it in Prepare.
    kolv::user::SetPerson(nullptr);
    kolv::SetCurrentUser(UserKind::Admin);
    EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
    EXPECT_EQ(int(refused.size()), s.refused) << ::testing::PrintToString(refused);

    std::vector<std::string> boxes;
    // Expected box strings are built from the same resource strings the driver shows, so the texts
    // are not written into the table.
    for (const Box& b : s.boxes)
      boxes.push_back(kolv::Utf16ToUtf8(String(b.caption) + u": " + String(b.text)) + " -> " + b.answer);
    EXPECT_EQ(person.boxes, boxes);

    const std::vector<BYTE> after = GetData(admin, u"PrinterData");
    if (s.unchanged) {
      EXPECT_TRUE(after == before) << "the stored block changed";
    }
    // Both blocks go through the same reader, so "{}" and the flag checks compare field values,
    // not raw byte offsets.
    const Fields was = ReadFields(root_, before), now = ReadFields(root_, after);
    for (const auto& [field, want] : s.want) {
      if (field == "flags" && want == "TT on") {
        // Flags are parsed as hex. The TrueType bit must be set, and masking it out must leave
        // exactly the value before, which had the bit cleared by TrueTypeOff.
        EXPECT_EQ(std::stoul(now.at("flags"), nullptr, 16) & SETTINGS_TT_SUBSTITUTION, SETTINGS_TT_SUBSTITUTION);
        EXPECT_EQ(std::stoul(now.at("flags"), nullptr, 16) & ~SETTINGS_TT_SUBSTITUTION,
                  std::stoul(was.at("flags"), nullptr, 16));
        continue;
      }
      std::string expected = want;
      // "{}" takes the value before only when that field existed before. For example, a stored
      // folder F with want "{}missing" expects F followed by "missing". If the field was absent,
      // "{}" stays in the text as it is.
      if (const size_t at = expected.find("{}"); at != std::string::npos && was.count(field))
        expected.replace(at, 2, was.at(field));
      if (want == "-") {
        EXPECT_EQ(now.count(field), 0u) << field;
      } else {
        // A missing field shows as "(none)", so a wanted value fails with a readable message
        // instead of throwing.
        EXPECT_EQ(now.count(field) ? now.at(field) : "(none)", expected) << field;
      }
    }
  }
  // The resource DLL is freed only here, once every session has used String.
  if (resources_) FreeLibrary(resources_);
}

// The settings tree page as it stands once it placed its children, on a
// printer of each printer-type family.
TEST_F(DeviceSheet, PlacedChildrenSitInsideThePageClearOfTheTree) {
  // Printer and the children its type makes.
  const std::pair<const char*, size_t> printers[] = {{"KOLVM6Z", 2}, {"KOLVM4Z", 2}, {"MQK4600", 2}, {"W-QN", 3}, {"H-42", 3}};
  // Each printer is paired with the number of children its printer type places on the settings
  // tree page.
  for (const auto& [printerName, children] : printers) {
    SCOPED_TRACE(printerName);
    HANDLE printer = Open(printerName);
    ASSERT_NE(printer, nullptr);
    std::vector<std::string> faults;
    bool linted = false;
    // The first time a line is requested, the sheet is up, so the layout is checked then and the
    // answer is "cancel". The next request returns false and ends the script.
    kolv::user::Script person([&](std::string* line) {
      if (linted) return false;
      // The faults are collected from the live top modal window while it still exists, since after
      // "cancel" it is gone.
      faults = LiveLayoutFaults(kolv::user::TopModal(), 210, {212, 214, 216, 389}, children);
      linted = true;
      *line = "cancel";
      return true;
    });
    kolv::user::SetPerson(&person);
    kolv::user::ClearFaults();
    std::u16string name = kolv::Utf8ToUtf16(printerName);
    HMODULE ui = kolv::LoadConfigModule(printer);
    ASSERT_NE(ui, nullptr);
    auto sheets = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDevicePropertySheets"));
    DEVICEPROPERTYHEADER dh{sizeof dh, 0, printer, name.data()};
    DWORD result = 0;
    CommonPropertySheetUIW(nullptr, sheets, reinterpret_cast<LPARAM>(&dh), &result);
    kolv::user::SetPerson(nullptr);
    EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
    // linted shows the script was asked at least once, meaning the sheet actually came up and the
    // empty faults list is real.
    EXPECT_TRUE(linted);
    EXPECT_EQ(faults, std::vector<std::string>{});
  }
}

// The command line renders the device pages and the dialogs they open, for
// a single-station and the dual-station printer.
TEST_F(DeviceSheet, ShotsThroughTheCommandLine) {
  const std::string script = root_ + "/shots.txt", dir = root_ + "/shots";
  fs::create_directories(dir);
  // Each "shot name" line writes name.png into dir. The script visits the three pages and the log,
  // command-table and command dialogs, then the version page.
  std::ofstream(script) << "shot settings\npage 2\nshot fonts\npage 3\nshot utilities\n"
                           "click 223\ndialog 17\nshot log\ncancel\n"
                           "click 224\ndialog 18\nshot commands\nchoose 233 #33\nclick 231\ndialog 19\nshot command\n"
                           "cancel\ncancel\npage 4\nshot version\ncancel\n";
  for (const std::string printer : {"KOLVM4Z", "MQK4600"}) {
    SCOPED_TRACE(printer);
    std::string out;
    // The spool tool runs the properties sheet under the test root with this script and shot
    // folder. Its output is captured so a failing exit status prints it.
    EXPECT_EQ(RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " properties " + printer + " --script " +
                             script + " --shot " + dir,
                         &out, root_ + "/out.txt"),
              0)
        << out;
    for (const char* shot : {"settings", "fonts", "utilities", "log", "commands", "command", "version"}) {
      const std::string png = Slurp(dir + "/" + shot + ".png");
      // The file must start with the 8-byte PNG signature. A missing or shorter file gives a
      // shorter prefix, and the comparison fails.
      EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << shot;
      // Each shot is removed so the next printer's run has to write it again; otherwise a leftover
      // file could pass.
      fs::remove(dir + "/" + shot + ".png");
    }
  }
}

}  // namespace
