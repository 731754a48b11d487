// Printers and drivers: adding, opening with access checks, reading and
#include <unistd.h>
// changing their settings, and the Xcv interface of ports.
#include "driver_calls.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "kfault.h"
#include "kroot.h"
#include "ksecurity.h"
#include "kspooler.h"
#include "kutf.h"
#include "service.h"
#include "spooler.h"
#include "winddiui_spool.h"
#include "winerror.h"
#include "winreg.h"
#include "wstr.h"

namespace kolv::spool {
namespace {

// Environment reported in every driver info this file packs.
constexpr char16_t kEnvironment[] = u"Windows x64";
// An open name beginning with this prefix is an Xcv handle. The text after it is the port name.
constexpr char16_t kXcvPort[] = u",XcvPort ";
// Same prefix rule for monitor Xcv handles.
constexpr char16_t kXcvMonitor[] = u",XcvMonitor ";

// Rights that every user holds on a printer.
constexpr ACCESS_MASK kUserRights = PRINTER_ACCESS_USE | SERVER_ACCESS_ENUMERATE | JOB_ACCESS_READ | 0x00020000u;

// Null becomes empty, so later checks treat absent and empty strings alike.
std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

bool ValidPrinterName(std::u16string_view name) {
  // Accepts 1 to 220 characters, none below 0x20 and no comma or backslash.
  if (name.empty() || name.size() > 220) return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u',' || c == u'\\') return false;
  }
  return true;
}

// The caller may be granted these rights (the access fault site refuses any).
bool MayGrant(ACCESS_MASK wanted) {
  // An armed access fault refuses every request, administrator or not. Otherwise any right outside
  // kUserRights needs an administrator caller, so PRINTER_ACCESS_USE alone passes for anyone.
  if (FaultCheck(kFaultAccess)) return false;
  return (wanted & ~kUserRights) == 0 || CallerIsAdministrator();
}

std::u16string DriverDirectory() {
  WCHAR windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // The API result is used only when it fits in MAX_PATH. A zero or oversized result falls back to
  // C:\Windows, giving C:\Windows\System32\spool\drivers\x64.
  std::u16string dir = n > 0 && n < MAX_PATH ? std::u16string(windows, n) : std::u16string(u"C:\\Windows");
  return dir + u"\\System32\\spool\\drivers\\x64";
}

void PackDriver(Packer& p, const DriverRec& d, DWORD level, LPBYTE out) {
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  // Strings are laid out through the packer first. The fixed struct is copied to out only if
  // everything fits. Level 2 copies just the DRIVER_INFO_2W prefix, so the level 3 fields stay
  // unwritten.
  info.pName = p.Text(d.name);
  info.pEnvironment = p.Text(kEnvironment);
  info.pDriverPath = p.Text(d.driverPath);
  info.pDataFile = p.Text(d.dataFile);
  info.pConfigFile = p.Text(d.configFile);
  if (level == 3) {
    // An empty help file or monitor packs as null rather than an empty string.
    info.pHelpFile = p.Text(d.helpFile, true);
    info.pDependentFiles = d.dependentFiles.empty() ? nullptr : p.MultiText(d.dependentFiles);
    info.pMonitorName = p.Text(d.monitor, true);
    // An empty default datatype is reported as RAW.
    info.pDefaultDataType = p.Text(d.defaultDataType.empty() ? u"RAW" : d.defaultDataType);
  }
  if (p.Fits()) std::memcpy(out, &info, level == 3 ? sizeof(DRIVER_INFO_3W) : sizeof(DRIVER_INFO_2W));
}

bool SameRecord(const DriverRec& a, const DriverRec& b) {
  // Every field must match exactly, names included, unlike the folded name match UpgradePrintersOf
  // uses to pick printers.
  return a.name == b.name && a.driverPath == b.driverPath && a.dataFile == b.dataFile && a.configFile == b.configFile &&
         a.helpFile == b.helpFile && a.monitor == b.monitor && a.defaultDataType == b.defaultDataType &&
         a.dependentFiles == b.dependentFiles;
}

// The host files of a driver; a bare name is a file of the driver directory,
// as the monitor is given.
std::vector<std::string> HostFiles(const DriverRec& d) {
  std::vector<std::u16string> files = {d.driverPath, d.dataFile, d.configFile, d.helpFile, d.monitor};
  files.insert(files.end(), d.dependentFiles.begin(), d.dependentFiles.end());
  std::vector<std::string> hosts;
  for (const auto& f : files) {
    // Empty entries, such as a missing help file, are skipped. A path that does not map to a host
    // file is dropped.
    if (f.empty()) continue;
    std::string host;
    // A name without a backslash is taken from the driver directory's "3" subdirectory.
    if (kolv::MapPath(f.find(u'\\') == std::u16string::npos ? DriverDirectory() + u"\\3\\" + f : f, &host))
      hosts.push_back(host);
  }
  return hosts;
}

// A driver replaced by a new version: its printers take the new files and
// their drivers bring what they stored up to date. A printer that already
// has this very driver, and whose store file, the forms and the driver's
// files are unchanged since its last upgrade, would be upgraded to what it
// has: it is passed over.
void UpgradePrintersOf(const DriverRec& driver) {
  // Host files are computed once and reused for each printer's upgrade inputs.
  const std::vector<std::string> files = HostFiles(driver);
  for (const auto& entry : ListPrinterDrivers()) {
    if (FoldName(entry.driver.name) != FoldName(driver.name)) continue;
    if (SameRecord(entry.driver, driver)) {
      const std::string mark = LoadUpgradeMark(entry.name);
      // A printer is skipped only when its record already equals the new driver and a non-empty
      // mark matches today's inputs. An empty mark always reruns the upgrade.
      if (!mark.empty() && mark == UpgradeInputs(entry.name, files)) continue;
    }
    DriverRec old;
    bool uses = false;
    // Rechecked under the printer's update, since the printer may have changed driver since the
    // listing. ERROR_CANCELLED leaves uses false, and the printer is passed over.
    UpdatePrinter(entry.name, [&](PrinterRec& rec) {
      if (FoldName(rec.driver.name) != FoldName(driver.name)) return DWORD{ERROR_CANCELLED};
      uses = true;
      old = rec.driver;
      rec.driver = driver;
      return DWORD{ERROR_SUCCESS};
    });
    if (!uses) continue;
    // A different monitor means the printer's despooler is stopped or reopened.
    if (!kolv::WStrEqualNoCase(old.monitor, driver.monitor)) StopOrReopenDespooler(entry.name);
    std::u16string name = entry.name;
    HANDLE printer = nullptr;
    // The driver upgrade runs through a real open handle. A printer that cannot be opened keeps
    // its old mark.
    if (!OpenPrinterW(name.data(), &printer, nullptr)) continue;
    const bool upgraded = UpgradePrinter(printer, entry.name, DriverDirectory() + u"\\3");
    ClosePrinter(printer);
    // Only a successful upgrade saves the inputs. A failed one clears the mark, so the next
    // replacement retries it.
    SaveUpgradeMark(entry.name, upgraded ? UpgradeInputs(entry.name, files) : "");
  }
}

DWORD CountJobs(std::u16string_view printer) {
  JobListPtr jobs;
  // A job list that cannot be loaded counts as zero jobs.
  return LoadJobsShared(printer, &jobs) == ERROR_SUCCESS && jobs != nullptr ? static_cast<DWORD>(jobs->size()) : 0;
}

}  // namespace

std::u16string DriverDataKey(std::u16string_view printer) {
  // Path under HKEY_LOCAL_MACHINE, shared by printer-data write-through and DeletePrinter's
  // cleanup.
  return u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + std::u16string(printer) + u"\\PrinterDriverData";
}

}  // namespace kolv::spool

using namespace kolv::spool;
using kolv::kFaultAccess;

BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  const std::u16string name = Str(pPrinterName);
  if (phPrinter == nullptr || name.empty()) return Finish("OpenPrinterW", name, "", ERROR_INVALID_PARAMETER);
  *phPrinter = nullptr;
  ACCESS_MASK wanted = pDefault != nullptr ? pDefault->DesiredAccess : 0;
  // No requested access, or no defaults at all, means PRINTER_ACCESS_USE.
  if (wanted == 0) wanted = PRINTER_ACCESS_USE;
  const std::string detail = "access=" + Hex32(wanted);
  // Access is checked before the name is resolved, so a refused caller gets ERROR_ACCESS_DENIED
  // even for a printer that does not exist.
  if (!MayGrant(wanted)) return Finish("OpenPrinterW", name, detail, ERROR_ACCESS_DENIED);

  auto handle = std::make_shared<PrinterHandle>();
  handle->access = wanted;
  if (name.rfind(kXcvPort, 0) == 0 || name.rfind(kXcvMonitor, 0) == 0) {
    // The size minus one skips the prefix without its terminator, so ",XcvPort LPT1:" yields the
    // name "LPT1:". Xcv names are not looked up in the store.
    const size_t skip = name.rfind(kXcvPort, 0) == 0 ? std::size(kXcvPort) - 1 : std::size(kXcvMonitor) - 1;
    handle->kind = HandleKind::Xcv;
    handle->name = name.substr(skip);
    if (handle->name.empty()) return Finish("OpenPrinterW", name, detail, ERROR_INVALID_PRINTER_NAME);
  } else {
    PrinterRecPtr rec;
    const DWORD e = LoadPrinterShared(name, &rec);
    if (e != ERROR_SUCCESS) return Finish("OpenPrinterW", name, detail, e);
    // The handle keeps the name as the store has it, not as requested.
    handle->name = rec->name;
    if (pDefault != nullptr) {
      handle->devmode = CopyDevmode(pDefault->pDevMode);
      handle->datatype = Str(pDefault->pDatatype);
    }
  }
  *phPrinter = kolv::NewHandle(handle);
  // Only printer handles start the despooler; Xcv handles do not.
  if (handle->kind == HandleKind::Printer) EnsureDespooler(handle->name);
  return Finish("OpenPrinterW", name, detail, ERROR_SUCCESS);
}

BOOL WINAPI ResetPrinterW(HANDLE hPrinter, LPPRINTER_DEFAULTSW pDefault) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("ResetPrinterW", u"", "", ERROR_INVALID_HANDLE);
  if (pDefault == nullptr) return Finish("ResetPrinterW", h->name, "", ERROR_INVALID_PARAMETER);
  // The handle may be shared between threads. A null devmode or datatype keeps the current one.
  std::lock_guard<std::mutex> guard(h->lock);
  if (pDefault->pDevMode != nullptr) h->devmode = CopyDevmode(pDefault->pDevMode);
  if (pDefault->pDatatype != nullptr) h->datatype = pDefault->pDatatype;
  return Finish("ResetPrinterW", h->name, "", ERROR_SUCCESS);
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  // Looked up without the kind check, so Xcv handles can be closed too.
  auto h = std::dynamic_pointer_cast<PrinterHandle>(kolv::LookupHandle(hPrinter));
  if (!h) return Finish("ClosePrinter", u"", "", ERROR_INVALID_HANDLE);
  // An open document is ended before the handle goes, so its job is kept.
  if (h->jobId != 0) EndDocPrinter(hPrinter);  // a document left open is finished, not lost
  kolv::ReleaseHandle(hPrinter);
  return Finish("ClosePrinter", h->name, "", ERROR_SUCCESS);
}

BOOL WINAPI AddPrinterDriverW(LPWSTR /*pName*/, DWORD Level, LPBYTE pDriverInfo) {
  if (Level != 3 || pDriverInfo == nullptr) return Finish("AddPrinterDriverW", u"", "", ERROR_INVALID_LEVEL);
  const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(pDriverInfo);
  DriverRec d;
  d.name = Str(info->pName);
  d.driverPath = Str(info->pDriverPath);
  d.dataFile = Str(info->pDataFile);
  d.configFile = Str(info->pConfigFile);
  d.helpFile = Str(info->pHelpFile);
  d.monitor = Str(info->pMonitorName);
  d.defaultDataType = Str(info->pDefaultDataType);
  // Walks the multi-string. Each name ends at its NUL, and an empty name or a null pointer ends
  // the list.
  for (LPCWSTR f = info->pDependentFiles; f != nullptr && *f != 0; f += kolv::WStrLen(f) + 1) d.dependentFiles.push_back(f);
  // Parsed before the access check, so a refusal is journaled under the driver's name.
  if (!kolv::CallerIsAdministrator() || kolv::FaultCheck(kFaultAccess))
    return Finish("AddPrinterDriverW", d.name, "", ERROR_ACCESS_DENIED);
  if (d.name.empty() || d.driverPath.empty()) return Finish("AddPrinterDriverW", d.name, "", ERROR_INVALID_PARAMETER);
  DriverRec old;
  // Whether a driver of this name existed is read before saving, since SaveDriver overwrites it.
  const bool replacing = LoadDriver(d.name, &old) == ERROR_SUCCESS;
  const DWORD e = SaveDriver(d);
  // Each printer's upgrade writes that printer's registry file only. The
  // registry is not held across them: a printer's data is written under its
  // store lock and then the registry's, so holding the registry while taking
  // store locks would deadlock with a SetPrinterDataW of another process.
  if (e == ERROR_SUCCESS && replacing) UpgradePrintersOf(d);
  return Finish("AddPrinterDriverW", d.name, replacing ? "replaced" : "", e);
}

HANDLE WINAPI AddPrinterW(LPWSTR /*pName*/, DWORD Level, LPBYTE pPrinter) {
  if (Level != 2 || pPrinter == nullptr) {
    Finish("AddPrinterW", u"", "", ERROR_INVALID_LEVEL);
    return nullptr;
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
  PrinterRec rec;
  rec.name = Str(info->pPrinterName);
  DWORD e = ERROR_SUCCESS;
  // Checks run in order and the first failure wins. The driver must already be added, or
  // LoadDriver's error is returned.
  if (!kolv::CallerIsAdministrator() || kolv::FaultCheck(kFaultAccess)) e = ERROR_ACCESS_DENIED;
  else if (!ValidPrinterName(rec.name)) e = ERROR_INVALID_PRINTER_NAME;
  else if (Str(info->pPortName).empty()) e = ERROR_UNKNOWN_PORT;
  else e = LoadDriver(Str(info->pDriverName), &rec.driver);
  if (e == ERROR_SUCCESS) {
    rec.port = Str(info->pPortName);
    rec.comment = Str(info->pComment);
    rec.location = Str(info->pLocation);
    // A missing datatype means RAW, a missing print processor winprint, and a zero priority 1.
    rec.datatype = info->pDatatype ? Str(info->pDatatype) : u"RAW";
    rec.printProcessor = info->pPrintProcessor ? Str(info->pPrintProcessor) : u"winprint";
    rec.devmode = CopyDevmode(info->pDevMode);
    rec.attributes = info->Attributes;
    rec.priority = info->Priority ? info->Priority : 1;
    e = CreatePrinter(rec);
  }
  if (e != ERROR_SUCCESS) {
    Finish("AddPrinterW", rec.name, "", e);
    return nullptr;
  }
  auto handle = std::make_shared<PrinterHandle>();
  handle->name = rec.name;
  // The creator's handle gets full access, with no MayGrant check beyond the administrator test
  // above.
  handle->access = PRINTER_ALL_ACCESS;
  HANDLE h = kolv::NewHandle(handle);
  // Without a DEVMODE of its own the printer takes its driver's default;
  // then the driver sets the new printer up.
  std::vector<BYTE> devmode;
  // The driver's default devmode is asked through the new handle and stored only when the caller
  // gave none.
  if (rec.devmode.empty() && DriverDefaultDevmode(h, rec.name, &devmode)) {
    UpdatePrinter(rec.name, [&](PrinterRec& stored) {
      stored.devmode = devmode;
      return DWORD{ERROR_SUCCESS};
    });
  }
  // The initialize event comes after any default devmode is stored, so the driver sees it.
  SendPrinterEvent(h, rec.name, PRINTER_EVENT_INITIALIZE);
  Finish("AddPrinterW", rec.name, "port=" + kolv::Utf16ToUtf8(rec.port), ERROR_SUCCESS);
  return h;
}

BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("DeletePrinter", u"", "", ERROR_INVALID_HANDLE);
  // Needs an administrator right on the handle or the other access bit tested here.
  if (!HasAdminRight(*h) && (h->access & 0x00010000u) == 0) return Finish("DeletePrinter", h->name, "", ERROR_ACCESS_DENIED);
  PrinterRec rec;
  DWORD e = LoadPrinter(h->name, &rec);
  // A corrupt record can still be deleted; rec then holds no data values to clean up.
  if (e != ERROR_SUCCESS && e != ERROR_FILE_CORRUPT) return Finish("DeletePrinter", h->name, "", e);
  // The driver hears of it while the printer can still be opened.
  if (e == ERROR_SUCCESS) SendPrinterEvent(hPrinter, h->name, PRINTER_EVENT_DELETE);
  StopDespooler(h->name);
  std::vector<JobRec> jobs;
  // Jobs are read before removal, so their spool files can still be found and unlinked afterwards.
  LoadJobs(h->name, &jobs);
  e = RemovePrinter(h->name);
  if (e != ERROR_SUCCESS) return Finish("DeletePrinter", h->name, "", e);
  TellService("changed", h->name);  // the service lets the printer's port go
  for (const auto& j : jobs) unlink(SpoolFile(j.id).c_str());
  // The printer-data key goes with the printer.
  HKEY key;
  // Only values the store knew of are deleted. The key itself is not removed here.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DriverDataKey(h->name).c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    for (const auto& v : rec.data) RegDeleteValueW(key, v.name.c_str());
    RegCloseKey(key);
  }
  return Finish("DeletePrinter", h->name, "", ERROR_SUCCESS);
}

BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("GetPrinterW", u"", "", ERROR_INVALID_HANDLE);
  const std::string detail = "level=" + std::to_string(Level);
  if (pcbNeeded == nullptr) return Finish("GetPrinterW", h->name, detail, ERROR_INVALID_PARAMETER);
  if (Level != 2 && Level != 6) return Finish("GetPrinterW", h->name, detail, ERROR_INVALID_LEVEL);
  PrinterRecPtr shared;
  const DWORD e =
      kolv::FaultCheck(kolv::kFaultGetPrinter) ? DWORD(ERROR_INVALID_PRINTER_NAME) : LoadPrinterShared(h->name, &shared);
  if (e != ERROR_SUCCESS) return Finish("GetPrinterW", h->name, detail, e);
  const PrinterRec& rec = *shared;
  if (Level == 6) {
    *pcbNeeded = sizeof(PRINTER_INFO_6);
    if (pPrinter == nullptr || cbBuf < sizeof(PRINTER_INFO_6))
      return Finish("GetPrinterW", h->name, detail, ERROR_INSUFFICIENT_BUFFER);
    reinterpret_cast<PRINTER_INFO_6*>(pPrinter)->dwStatus = rec.status;
    return Finish("GetPrinterW", h->name, detail, ERROR_SUCCESS);
  }
  // Strings follow the fixed PRINTER_INFO_2W part in the caller's buffer.
  Packer p(pPrinter, cbBuf, sizeof(PRINTER_INFO_2W));
  PRINTER_INFO_2W info{};
  info.pPrinterName = p.Text(rec.name);
  info.pShareName = p.Text(u"");
  info.pPortName = p.Text(rec.port);
  info.pDriverName = p.Text(rec.driver.name);
  info.pComment = p.Text(rec.comment);
  info.pLocation = p.Text(rec.location);
  // An empty stored devmode packs as null.
  info.pDevMode = reinterpret_cast<LPDEVMODEW>(p.Bytes(rec.devmode));
  info.pSepFile = p.Text(u"");
  info.pPrintProcessor = p.Text(rec.printProcessor);
  info.pDatatype = p.Text(rec.datatype);
  info.pParameters = p.Text(u"");
  info.Attributes = rec.attributes;
  info.Priority = rec.priority;
  info.DefaultPriority = rec.priority;
  info.Status = rec.status;
  info.cJobs = CountJobs(rec.name);
  *pcbNeeded = p.Needed();
  if (!p.Fits()) return Finish("GetPrinterW", h->name, detail, ERROR_INSUFFICIENT_BUFFER);
  // The fixed part is written only once everything fits, and the strings are already in place.
  std::memcpy(pPrinter, &info, sizeof info);
  return Finish("GetPrinterW", h->name, detail, ERROR_SUCCESS);
}

BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("SetPrinterW", u"", "", ERROR_INVALID_HANDLE);
  std::string detail = "level=" + std::to_string(Level);
  // The status is added to the journal detail before the access check, so refused calls show it
  // too.
  if (Level == 6 && pPrinter != nullptr) detail += " status=" + Hex32(reinterpret_cast<PRINTER_INFO_6*>(pPrinter)->dwStatus);
  if (!HasAdminRight(*h)) return Finish("SetPrinterW", h->name, detail, ERROR_ACCESS_DENIED);
  // A command is valid only with level 0, and only pause and resume are accepted.
  if (Command != 0) {
    // Pausing keeps the queue; the printer plays nothing until resumed.
    if (Level != 0 || (Command != PRINTER_CONTROL_PAUSE && Command != PRINTER_CONTROL_RESUME))
      return Finish("SetPrinterW", h->name, detail + " command=" + std::to_string(Command), ERROR_INVALID_PARAMETER);
    const DWORD e = UpdatePrinter(h->name, [&](PrinterRec& rec) {
      rec.status = Command == PRINTER_CONTROL_PAUSE ? rec.status | PRINTER_STATUS_PAUSED
                                                    : rec.status & ~PRINTER_STATUS_PAUSED;
      return DWORD{ERROR_SUCCESS};
    });
    // Woken so the despooler notices the pause or resume.
    if (e == ERROR_SUCCESS) WakeDespooler(h->name);
    return Finish("SetPrinterW", h->name, detail + " command=" + std::to_string(Command), e);
  }
  if ((Level != 2 && Level != 6) || pPrinter == nullptr) return Finish("SetPrinterW", h->name, detail, ERROR_INVALID_LEVEL);
  bool portChanged = false;
  DWORD e;
  if (Level == 6) {
    const DWORD status = reinterpret_cast<PRINTER_INFO_6*>(pPrinter)->dwStatus;
    // The port side reports the device's state; a pause or a pending
    // deletion is the queue's own and stays.
    constexpr DWORD kQueueBits = PRINTER_STATUS_PAUSED | PRINTER_STATUS_PENDING_DELETION;
    e = UpdatePrinter(h->name, [&](PrinterRec& rec) {
      // Queue bits are kept from the record; everything else comes from the caller. For example,
      // stored PAUSED|ERROR with incoming OFFLINE becomes PAUSED|OFFLINE.
      rec.status = (rec.status & kQueueBits) | (status & ~kQueueBits);
      return DWORD{ERROR_SUCCESS};
    });
  } else {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
    DriverRec driver;
    bool newDriver = false;
    e = ERROR_SUCCESS;
    e = UpdatePrinter(h->name, [&](PrinterRec& rec) {
      // The driver changes only if the name differs ignoring case. A driver that fails to load
      // aborts the whole update with its error.
      if (info->pDriverName != nullptr && kolv::WStrCompareNoCase(info->pDriverName, rec.driver.name) != 0) {
        const DWORD d = LoadDriver(info->pDriverName, &driver);
        if (d != ERROR_SUCCESS) return d;
        newDriver = true;
        rec.driver = driver;
      }
      // A null or empty port keeps the current one.
      if (info->pPortName != nullptr && *info->pPortName != 0 && rec.port != info->pPortName) {
        rec.port = info->pPortName;
        portChanged = true;
      }
      if (info->pComment != nullptr) rec.comment = info->pComment;
      if (info->pLocation != nullptr) rec.location = info->pLocation;
      if (info->pDevMode != nullptr) rec.devmode = CopyDevmode(info->pDevMode);
      // Attributes are always overwritten. A zero priority keeps the current one.
      rec.attributes = info->Attributes;
      if (info->Priority != 0) rec.priority = info->Priority;
      return DWORD{ERROR_SUCCESS};
    });
    // A new driver restarts the despooler just as a new port does.
    portChanged = portChanged || newDriver;
  }
  if (e == ERROR_SUCCESS && portChanged) StopOrReopenDespooler(h->name);
  return Finish("SetPrinterW", h->name, detail, e);
}

BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR /*pEnvironment*/, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded) {
  auto h = LookupPrinter(hPrinter);
  if (!h) return Finish("GetPrinterDriverW", u"", "", ERROR_INVALID_HANDLE);
  const std::string detail = "level=" + std::to_string(Level);
  if (pcbNeeded == nullptr) return Finish("GetPrinterDriverW", h->name, detail, ERROR_INVALID_PARAMETER);
  if (Level != 2 && Level != 3) return Finish("GetPrinterDriverW", h->name, detail, ERROR_INVALID_LEVEL);
  PrinterRecPtr rec;
  const DWORD e = LoadPrinterShared(h->name, &rec);
  if (e != ERROR_SUCCESS) return Finish("GetPrinterDriverW", h->name, detail, e);
  // The packer's fixed part matches the level's struct size.
  Packer p(pDriverInfo, cbBuf, Level == 3 ? sizeof(DRIVER_INFO_3W) : sizeof(DRIVER_INFO_2W));
  PackDriver(p, rec->driver, Level, pDriverInfo);
  *pcbNeeded = p.Needed();
  if (!p.Fits()) return Finish("GetPrinterDriverW", h->name, detail, ERROR_INSUFFICIENT_BUFFER);
  return Finish("GetPrinterDriverW", h->name, detail, ERROR_SUCCESS);
}

BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR /*pName*/, LPWSTR /*pEnvironment*/, DWORD Level, LPBYTE pDriverDirectory,
                                       DWORD cbBuf, LPDWORD pcbNeeded) {
  if (pcbNeeded == nullptr) return Finish("GetPrinterDriverDirectoryW", u"", "", ERROR_INVALID_PARAMETER);
  if (Level != 1) return Finish("GetPrinterDriverDirectoryW", u"", "", ERROR_INVALID_LEVEL);
  const std::u16string dir = DriverDirectory();
  *pcbNeeded = static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR));
  if (pDriverDirectory == nullptr || cbBuf < *pcbNeeded)
    return Finish("GetPrinterDriverDirectoryW", u"", "", ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(pDriverDirectory, dir.c_str(), *pcbNeeded);
  return Finish("GetPrinterDriverDirectoryW", u"", "", ERROR_SUCCESS);
}

BOOL WINAPI XcvDataW(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
                     DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
  // Only handles opened through an Xcv name are accepted.
  auto h = LookupPrinter(hXcv, HandleKind::Xcv);
  if (!h) return Finish("XcvDataW", u"", "", ERROR_INVALID_HANDLE);
  const std::string detail = kolv::Utf16ToUtf8(Str(pszDataName));
  if (pszDataName == nullptr || pcbOutputNeeded == nullptr || pdwStatus == nullptr)
    return Finish("XcvDataW", h->name, detail, ERROR_INVALID_PARAMETER);
  const BOOL ok = PortXcvData(h->name.c_str(), pszDataName, pInputData, cbInputData, pOutputData, cbOutputData,
                              pcbOutputNeeded, pdwStatus);
  // A failure that set no last error is reported as ERROR_GEN_FAILURE.
  const DWORD e = ok ? ERROR_SUCCESS : (GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
  // The status the port side wrote is added to the journal detail.
  return Finish("XcvDataW", h->name, detail + " status=" + std::to_string(*pdwStatus), e);
}

namespace kolv {
std::vector<StoredPrinter> StoredPrinters() {
  std::vector<StoredPrinter> out;
  for (auto& e : spool::ListPrinters()) {
    // A printer counts as damaged whenever the listing gave damage text for it.
    out.push_back(StoredPrinter{e.name, !e.damage.empty(), e.file, e.damage});
  }
  return out;
}
}  // namespace kolv
