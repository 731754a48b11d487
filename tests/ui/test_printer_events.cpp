// A printer's life through the spooler and the installed interface module:
// added (settings block and default DEVMODE stored, status notified),
// upgraded when its driver is installed again (an old settings block carried
// over, an unreadable one kept, the driver's old forms removed, the data
// file's cache deleted), deleted, a client cache refreshed, and a job the
// driver refuses held.
#include <filesystem>

#include "libloaderapi.h"
#include "private_devmode.h"
#include "settings_block.h"
#include "ui_host.h"
#include "winddiui_spool.h"

namespace {

using namespace uitest;

template <typename T>
T Field(const std::vector<BYTE>& bytes, size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

class UiPrinterEvents : public UiHost {
 protected:
  std::string Spool(const std::string& args) { return std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " " + args; }
  std::string Host(const std::u16string& windowsPath) {
    std::string host;
    EXPECT_TRUE(kolv::MapPath(windowsPath, &host));
    return host;
  }
  bool Queried(const char* value) {
    for (const auto& e : kolv::JournalOf("GetPrinterDataW"))
      if (e.detail.rfind(value, 0) == 0) return true;
    return false;
  }
  DWORD GetDword(HANDLE p, const std::u16string& name) {
    const std::vector<BYTE> v = GetData(p, name);
    return v.size() == 4 ? Field<DWORD>(v, 0) : 0xFFFFFFFF;
  }
  void AddDriverAgain(const std::u16string& name, const std::u16string& data) {
    std::u16string n = name, gi = kDriverDir + u"KOLVM6ZGI.DLL", d = kDriverDir + data, ui = kDriverDir + u"KOLVM6ZUI.DLL";
    std::u16string mon = u"KOLVM6ZLMN.DLL";
    DRIVER_INFO_3W info{3, n.data(), nullptr, gi.data(), d.data(), ui.data(), nullptr, nullptr, mon.data(), nullptr};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
  }
  std::vector<std::u16string> FormNames(HANDLE p) {
    DWORD need = 0, count = 0;
    EnumFormsW(p, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need + 1);
    EXPECT_TRUE(EnumFormsW(p, 1, buf.data(), DWORD(buf.size()), &need, &count));
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < count; ++i) names.push_back(reinterpret_cast<FORM_INFO_1W*>(buf.data())[i].pName);
    return names;
  }
  void AddUserForm(HANDLE p, const std::u16string& name) {
    std::u16string n = name;
    FORM_INFO_1W f{FORM_USER, n.data(), {80000, 297000}, {0, 0, 80000, 297000}};
    ASSERT_TRUE(AddFormW(p, 1, reinterpret_cast<LPBYTE>(&f))) << GetLastError();
  }
};

TEST_F(UiPrinterEvents, AddedPrinterHasItsSettingsAndDefaultDevmode) {
  // Through the command line: the stored block and DEVMODE.
  ASSERT_EQ(RunCommand(Spool("add-printer NEW --data KOLVM6Z.INI --port FILE:C:\\output\\new.prn")), 0);
  HANDLE p = Open("NEW");
  ASSERT_NE(p, nullptr);
  const std::vector<BYTE> block = GetData(p, u"PrinterData");
  ASSERT_EQ(block.size(), SETTINGS_BLOCK_SIZE);
  EXPECT_EQ(Field<DWORD>(block, 8), 785u);
  EXPECT_EQ(GetDword(p, u"PrinterDataSize"), SETTINGS_BLOCK_SIZE);
  PRINTER_INFO_2W* info = GetPrinterInfo2(p);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->pDevMode, nullptr);
  DEVMODEW* dm = info->pDevMode;
  EXPECT_EQ(dm->dmSize + dm->dmDriverExtra, PRIVATE_DEVMODE_SIZE);
  EXPECT_TRUE(HasPrivatePart(dm));
  EXPECT_TRUE(ValidatePublicDevmode(dm));
  EXPECT_TRUE(ValidatePrivateDevmode(dm));
  EXPECT_EQ(reinterpret_cast<PrivateDevmode*>(dm)->modelCode, 4);  // "device" #1 of KOLVM6Z.INI
  GlobalFree(info);

  // In this process: the printer without a DEVMODE of its own takes the
  // driver's, and its status thread is told to start.
  kolv::JournalClear();
  std::u16string name = u"SECOND", port = u"FILE:C:\\output\\second.prn", driver = u"KOLVM6Z KOLVM6Z.INI";
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = name.data();
  pi.pPortName = port.data();
  pi.pDriverName = driver.data();
  HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
  ASSERT_NE(added, nullptr) << GetLastError();
  ClosePrinter(added);
  EXPECT_FALSE(kolv::JournalOf("DrvConvertDevMode").empty());
  EXPECT_TRUE(Queried("StartGetStatus"));
  HANDLE second = Open("SECOND");
  info = GetPrinterInfo2(second);
  ASSERT_TRUE(info != nullptr && info->pDevMode != nullptr);
  EXPECT_TRUE(HasPrivatePart(info->pDevMode));
  GlobalFree(info);
  EXPECT_EQ(GetData(second, u"PrinterData").size(), SETTINGS_BLOCK_SIZE);
}

TEST_F(UiPrinterEvents, ReinstalledDriverUpgradesTheOldBlockAndRemovesItsForms) {
  HANDLE p = Open("KOLVM6Z");
  ASSERT_NE(p, nullptr);
  // A block of the previous version, 20000 bytes long by its size word, with
  // bytes behind that which the new version must not inherit.
  std::string old(SETTINGS_BLOCK_SIZE, '\x5A');
  const DWORD size = 20000, version = 784;
  std::memcpy(old.data(), &size, 4);
  std::memcpy(old.data() + 8, &version, 4);
  std::memset(old.data() + size, 0xEE, SETTINGS_BLOCK_SIZE - size);
  SetData(p, u"PrinterData", old);
  // Forms the old driver added for its papers, and one of the user's.
  AddUserForm(p, u"Roll Paper 80 x 297 mm");
  AddUserForm(p, u"Roll Paper 80 x 100 mm");
  AddUserForm(p, u"roll paper 80 x 3200 mm");  // not a paper's exact name
  AddUserForm(p, u"Mine");
  DWORD one = 1;
  std::u16string forms = u"Forms";
  ASSERT_EQ(SetPrinterDataW(p, forms.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4), DWORD(ERROR_SUCCESS));
  const std::string xpb = Host(kDriverDir + u"KOLVM6Z.XPB");
  ASSERT_TRUE(fs::exists(xpb));

  AddDriverAgain(u"KOLVM6Z KOLVM6Z.INI", u"KOLVM6Z.INI");
  const std::vector<BYTE> block = GetData(p, u"PrinterData");
  ASSERT_EQ(block.size(), SETTINGS_BLOCK_SIZE);
  EXPECT_EQ(Field<DWORD>(block, 0), SETTINGS_BLOCK_SIZE);
  EXPECT_EQ(Field<DWORD>(block, 8), 785u);
  EXPECT_EQ(block[4], 0x5A);
  EXPECT_EQ(block[size - 1], 0x5A);
  for (size_t i = size; i < SETTINGS_BLOCK_SIZE; ++i) ASSERT_EQ(block[i], 0) << i;
  const std::vector<std::u16string> left = FormNames(p);
  EXPECT_EQ(std::count(left.begin(), left.end(), u"Roll Paper 80 x 297 mm"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), u"Roll Paper 80 x 100 mm"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), u"roll paper 80 x 3200 mm"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), u"Mine"), 1);
  EXPECT_EQ(GetDword(p, u"Forms"), 0u);
  EXPECT_FALSE(fs::exists(xpb));

  // Installed once more: a block of this version stays as it is, and with
  // "Forms" 0 no form goes and the value is not written.
  AddUserForm(p, u"Roll Paper 80 x 297 mm");
  kolv::JournalClear();
  AddDriverAgain(u"KOLVM6Z KOLVM6Z.INI", u"KOLVM6Z.INI");
  EXPECT_EQ(GetData(p, u"PrinterData"), block);
  const std::vector<std::u16string> kept = FormNames(p);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), u"Roll Paper 80 x 297 mm"), 1);
  for (const auto& e : kolv::JournalOf("SetPrinterDataW")) EXPECT_EQ(e.detail.rfind("Forms", 0), std::string::npos);
}

TEST_F(UiPrinterEvents, UnreadableBlockIsKeptAndUnmatchedFormsStay) {
  HANDLE p = Open("KOLVM6Z");
  // A block stored at a size no reader of this version takes: the upgrade
  // leaves it as it is rather than writing the defaults over it.
  std::string old(12000, '\x33');
  const DWORD size = 12000, version = 700;
  std::memcpy(old.data(), &size, 4);
  std::memcpy(old.data() + 8, &version, 4);
  SetData(p, u"PrinterData", old);
  AddUserForm(p, u"Mine");
  DWORD one = 1;
  std::u16string forms = u"Forms";
  ASSERT_EQ(SetPrinterDataW(p, forms.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4), DWORD(ERROR_SUCCESS));
  kolv::JournalClear();
  AddDriverAgain(u"KOLVM6Z KOLVM6Z.INI", u"KOLVM6Z.INI");
  const std::vector<BYTE> kept = GetData(p, u"PrinterData");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), old);
  const auto upgrades = kolv::JournalOf("DrvUpgradePrinter");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_FALSE(upgrades[0].ok);
  // No form of the driver's papers: nothing deleted, "Forms" stays 1.
  EXPECT_EQ(GetDword(p, u"Forms"), 1u);
  const std::vector<std::u16string> left = FormNames(p);
  EXPECT_EQ(std::count(left.begin(), left.end(), u"Mine"), 1);

  // Bad arguments of the export.
  HMODULE ui = LoadLibraryW((kDriverDir + u"KOLVM6ZUI.DLL").c_str());
  auto upgrade = reinterpret_cast<PFN_DrvUpgradePrinter>(GetProcAddress(ui, "DrvUpgradePrinter"));
  ASSERT_NE(upgrade, nullptr);
  std::u16string name = u"KOLVM6Z", missing = u"nobody";
  DRIVER_UPGRADE_INFO_1W info{name.data(), nullptr}, none{missing.data(), nullptr};
  for (auto [level, arg] : {std::pair{2u, &info}, std::pair{1u, (DRIVER_UPGRADE_INFO_1W*)nullptr}, std::pair{1u, &none}}) {
    SetLastError(0);
    EXPECT_FALSE(upgrade(level, reinterpret_cast<LPBYTE>(arg)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  kolv::SetCurrentUser(kolv::UserKind::User);  // no full access to the printer
  EXPECT_FALSE(upgrade(1, reinterpret_cast<LPBYTE>(&info)));
  kolv::SetCurrentUser(kolv::UserKind::Admin);
  EXPECT_FALSE(upgrade(1, reinterpret_cast<LPBYTE>(&info)));  // the block is still unreadable
  // With nothing stored the upgrade writes the defaults.
  std::u16string data = u"PrinterData", dataSize = u"PrinterDataSize";
  DeletePrinterDataW(p, data.data());
  DeletePrinterDataW(p, dataSize.data());
  EXPECT_TRUE(upgrade(1, reinterpret_cast<LPBYTE>(&info)));
  const std::vector<BYTE> block = GetData(p, u"PrinterData");
  ASSERT_EQ(block.size(), SETTINGS_BLOCK_SIZE);
  EXPECT_EQ(Field<DWORD>(block, 8), 785u);
  EXPECT_EQ(GetDword(p, u"PrinterDataSize"), SETTINGS_BLOCK_SIZE);
  FreeLibrary(ui);
}

TEST_F(UiPrinterEvents, ThroughTheCommandLine) {
  // Another printer of the same driver added by `spool`: the driver is
  // installed again, and the printer already there is upgraded by that
  // process, its old block carried over and the driver's forms removed.
  HANDLE p = Open("KOLVM6Z");
  std::string old(SETTINGS_BLOCK_SIZE, '\x21');
  const DWORD size = 5000, version = 780;
  std::memcpy(old.data(), &size, 4);
  std::memcpy(old.data() + 8, &version, 4);
  SetData(p, u"PrinterData", old);
  AddUserForm(p, u"Roll Paper 80 x 210 mm");
  DWORD one = 1;
  std::u16string forms = u"Forms";
  ASSERT_EQ(SetPrinterDataW(p, forms.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4), DWORD(ERROR_SUCCESS));
  const std::string xpb = Host(kDriverDir + u"KOLVM6Z.XPB");
  ASSERT_TRUE(fs::exists(xpb));
  ASSERT_EQ(RunCommand(Spool("add-printer OTHER --data KOLVM6Z.INI --port FILE:C:\\output\\other.prn")), 0);
  const std::vector<BYTE> block = GetData(p, u"PrinterData");
  ASSERT_EQ(block.size(), SETTINGS_BLOCK_SIZE);
  EXPECT_EQ(Field<DWORD>(block, 0), SETTINGS_BLOCK_SIZE);
  EXPECT_EQ(Field<DWORD>(block, 8), 785u);
  EXPECT_EQ(block[size - 1], 0x21);
  EXPECT_EQ(block[size], 0);
  const std::vector<std::u16string> left = FormNames(p);
  EXPECT_EQ(std::count(left.begin(), left.end(), u"Roll Paper 80 x 210 mm"), 0);
  EXPECT_EQ(GetDword(p, u"Forms"), 0u);
  // The new printer has this version's block.
  HANDLE other = Open("OTHER");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Field<DWORD>(GetData(other, u"PrinterData"), 8), 785u);
  GlobalFree(LoadOrBuildXpb((kDriverDir + u"KOLVM6Z.INI").c_str()));
  ASSERT_TRUE(fs::exists(xpb));
  // Deleting through `spool` takes the compiled cache with the printer.
  ASSERT_EQ(RunCommand(Spool("delete-printer OTHER")), 0);
  EXPECT_FALSE(fs::exists(xpb));
  EXPECT_EQ(Open("OTHER"), nullptr);
}

TEST_F(UiPrinterEvents, DeleteAndCacheRefresh) {
  HMODULE ui = LoadLibraryW((kDriverDir + u"KOLVM6ZUI.DLL").c_str());
  auto event = reinterpret_cast<PFN_DrvPrinterEvent>(GetProcAddress(ui, "DrvPrinterEvent"));
  auto driverEvent = reinterpret_cast<PFN_DrvDriverEvent>(GetProcAddress(ui, "DrvDriverEvent"));
  ASSERT_TRUE(event && driverEvent);
  const std::string xpb = Host(kDriverDir + u"KOLVM6Z.XPB");
  std::u16string name = u"KOLVM6Z", empty = u"";
  EXPECT_FALSE(event(nullptr, PRINTER_EVENT_INITIALIZE, 0, 0));
  EXPECT_FALSE(event(empty.data(), PRINTER_EVENT_INITIALIZE, 0, 0));
  EXPECT_TRUE(event(name.data(), 99, 0, 0));
  EXPECT_TRUE(driverEvent(DRIVER_EVENT_DELETE, 3, nullptr, 0));

  // A standard user's cache refresh compiles the data file as the spooler
  // and comes back as the user.
  fs::remove(xpb);
  kolv::SetCurrentUser(kolv::UserKind::User);
  kolv::JournalClear();
  EXPECT_TRUE(event(name.data(), PRINTER_EVENT_CACHE_REFRESH, 0, 0));
  EXPECT_EQ(kolv::EffectiveUser(), kolv::UserKind::User);
  EXPECT_TRUE(fs::exists(xpb));
  EXPECT_TRUE(Queried("StartGetStatus"));
  kolv::SetCurrentUser(kolv::UserKind::Admin);

  // Deleting: the status thread is told to stop, the cache goes with the
  // printer; through the command line the printer is gone afterwards.
  kolv::JournalClear();
  HANDLE p = Open("KOLVM6Z");
  ASSERT_TRUE(DeletePrinter(p));
  EXPECT_TRUE(Queried("StopGetStatus"));
  EXPECT_FALSE(fs::exists(xpb));
  FreeLibrary(ui);
  ASSERT_EQ(RunCommand(Spool("delete-printer KOLVM4Z")), 0);
  EXPECT_EQ(Open("KOLVM4Z"), nullptr);
  EXPECT_NE(RunCommand(Spool("delete-printer KOLVM4Z")), 0);
}

TEST_F(UiPrinterEvents, JobOfTooManyCopiesIsHeldOnAPrinterThatChecksJobs) {
  HANDLE p = Open("KOLVM6Z");
  PRINTER_INFO_2W* info = GetPrinterInfo2(p);
  ASSERT_NE(info, nullptr);
  info->Attributes |= PRINTER_ATTRIBUTE_ENABLE_DEVQ;
  ASSERT_TRUE(SetPrinterW(p, 2, reinterpret_cast<LPBYTE>(info), 0));
  std::vector<BYTE> dm(reinterpret_cast<BYTE*>(info->pDevMode),
                       reinterpret_cast<BYTE*>(info->pDevMode) + PRIVATE_DEVMODE_SIZE);
  GlobalFree(info);
  reinterpret_cast<DEVMODEW*>(dm.data())->u.s.dmCopies = 1000;
  std::u16string name = u"KOLVM6Z", doc = u"many";
  PRINTER_DEFAULTSW defaults{nullptr, reinterpret_cast<DEVMODEW*>(dm.data()), PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &h, &defaults));
  DOC_INFO_1W di{doc.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
  ASSERT_NE(id, 0u);
  DWORD written = 0;
  char bytes[] = "\x1b@";
  ASSERT_TRUE(WritePrinter(h, bytes, 2, &written));
  ASSERT_TRUE(EndDocPrinter(h));
  std::vector<BYTE> buf(4096);
  DWORD need = 0;
  ASSERT_TRUE(GetJobW(h, id, 1, buf.data(), DWORD(buf.size()), &need));
  const auto* job = reinterpret_cast<JOB_INFO_1W*>(buf.data());
  EXPECT_TRUE(job->Status & JOB_STATUS_BLOCKED_DEVQ);
  ASSERT_NE(job->pStatus, nullptr);
  EXPECT_EQ(kolv::Utf16ToUtf8(job->pStatus), "This printer prints at most 999 copies of a document.");
  ClosePrinter(h);
  // The user is told why, and what is left to do.
  std::string out;
  RunCommand(Spool("jobs KOLVM6Z"), &out, root_ + "/jobs.txt");
  EXPECT_NE(out.find("at most 999 copies"), std::string::npos) << out;
  EXPECT_NE(RunCommand(Spool("delete-printer KOLVM6Z")), 0);
}

}  // namespace
