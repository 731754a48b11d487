// The spooler's records on disk under the root: one file per printer (its
// settings, driver and printer data), one job list per printer, the spool
// files, the drivers and the forms. Every file is replaced whole through a
// temporary file and rename under a lock file (flock), so separate processes
// see whole records and a damaged file touches nothing but its own printer.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "windef.h"

namespace kolv::spool {

struct DriverRec {
  std::u16string name, driverPath, dataFile, configFile, helpFile, monitor, defaultDataType;
  std::vector<std::u16string> dependentFiles;
};

struct DataValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

struct PrinterRec {
  std::u16string name, port, comment, location, datatype, printProcessor;
  DriverRec driver;
  std::vector<BYTE> devmode;
  DWORD attributes = 0, status = 0, priority = 1;
  std::vector<DataValue> data;
};

enum class JobState { Spooling = 0, Queued = 1, Printing = 2, Done = 3, Failed = 4 };

struct JobRec {
  DWORD id = 0;
  std::u16string document, user, machine, datatype, statusText;
  DWORD status = 0, priority = 1, order = 0, pages = 0, pagesPrinted = 0, size = 0;
  JobState state = JobState::Spooling;
  SYSTEMTIME submitted{};
  DWORD startTick = 0;
  std::vector<BYTE> devmode;
};

struct FormRec {
  std::u16string name;
  DWORD flags = 0;
  LONG cx = 0, cy = 0;
  LONG left = 0, top = 0, right = 0, bottom = 0;
};

// The store folder, created when missing; empty (ERROR_PATH_NOT_FOUND) when
// no root is set.
std::string StoreDir();
// The same path without creating it: readers find nothing there when it is
// missing.
std::string StorePath();
// The printer's file stem in the store (a hash of its name, so no name can
// reach outside the store).
std::string PrinterStem(std::u16string_view name);
std::string PrinterFile(std::u16string_view name);
std::string SpoolFile(DWORD jobId);

// Answer ERROR_SUCCESS or an error: ERROR_INVALID_PRINTER_NAME (no such
// printer), ERROR_FILE_CORRUPT (the printer's file is damaged),
// ERROR_PRINTER_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND (no root), or what the
// update function answered (its changes are then not written).
DWORD LoadPrinter(std::u16string_view name, PrinterRec* rec, std::string* damage = nullptr);
// The same record without a copy: the parsed version this process keeps
// (never changed; a newer version is a new record). Set also when the file
// belongs to another name (ERROR_INVALID_PRINTER_NAME), as LoadPrinter does.
using PrinterRecPtr = std::shared_ptr<const PrinterRec>;
DWORD LoadPrinterShared(std::u16string_view name, PrinterRecPtr* rec, std::string* damage = nullptr);
DWORD CreatePrinter(const PrinterRec& rec);
DWORD UpdatePrinter(std::u16string_view name, const std::function<DWORD(PrinterRec&)>& change);
DWORD RemovePrinter(std::u16string_view name);
// Names of every stored printer file: (name or empty, file, damage text).
struct StoreEntry {
  std::u16string name;
  std::string file;
  std::string damage;
};
std::vector<StoreEntry> ListPrinters();
// Every stored printer's name and driver, read without decoding the rest of
// its file: to find the printers of a driver among many. A file that does not
// read so is left out; one damaged elsewhere is found where it is changed.
struct PrinterDriver {
  std::u16string name;
  DriverRec driver;
};
std::vector<PrinterDriver> ListPrinterDrivers();

DWORD LoadJobs(std::u16string_view printer, std::vector<JobRec>* jobs);
// The same list as kept parsed (null when there is none), not copied.
using JobListPtr = std::shared_ptr<const std::vector<JobRec>>;
DWORD LoadJobsShared(std::u16string_view printer, JobListPtr* jobs);
DWORD UpdateJobs(std::u16string_view printer, const std::function<DWORD(std::vector<JobRec>&)>& change);
DWORD NextJobId(DWORD* id);

DWORD LoadDriver(std::u16string_view name, DriverRec* rec);
DWORD SaveDriver(const DriverRec& rec);

// What a printer's upgrade by its driver read: the stamps of its store file,
// the forms and the driver's host files (missing ones as missing); "" when a
// stamp cannot tell two versions apart (a file system of whole seconds).
// Every store file is replaced whole, so an equal text means nothing the
// upgrade could see has changed.
std::string UpgradeInputs(std::u16string_view printer, const std::vector<std::string>& driverFiles);
// The inputs kept after the printer's last upgrade, or "".
std::string LoadUpgradeMark(std::u16string_view printer);
void SaveUpgradeMark(std::u16string_view printer, const std::string& inputs);

DWORD LoadForms(std::vector<FormRec>* forms);
DWORD UpdateForms(const std::function<DWORD(std::vector<FormRec>&)>& change);

// Case-insensitive name comparison as the spooler's names compare.
std::u16string FoldName(std::u16string_view name);

// An exclusive lock on the printer's file with that suffix beside its store
// file: its descriptor, or -1 when it is held elsewhere (wait false) or
// cannot be made.
int LockPrinterFile(std::u16string_view printer, const char* suffix, bool wait);

// An exclusive lock without waiting, held until destroyed: the right to play
// a printer's jobs.
class PlayLock {
 public:
  PlayLock() = default;
  ~PlayLock();
  PlayLock(const PlayLock&) = delete;
  PlayLock& operator=(const PlayLock&) = delete;
  bool TryAcquire(std::u16string_view printer);
  void Release();
  bool Held() const { return fd_.load() >= 0; }

 private:
  // Asked by the despooler's worker while a client's call may be taking it.
  std::atomic<int> fd_{-1};
};

}  // namespace kolv::spool
