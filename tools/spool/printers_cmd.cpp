// The printer commands: install, add-printer, printers, get-data, set-data.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "data_file_fault.h"
#include "errhandlingapi.h"
#include "kroot.h"
#include "kspooler.h"
#include "model_desc.h"
#include "portmon.h"
#include "printer_devmode.h"
#include "profileapi.h"
#include "winerror.h"
#include "winreg.h"
#include "winspool.h"
#include "wstr.h"

namespace spoolcli {

std::string PrinterStatusWords(DWORD status) {
  static constexpr struct {
    DWORD bit;
    const char* word;
  } kWords[] = {
      {PRINTER_STATUS_OFFLINE, "offline"},
      {PRINTER_STATUS_BUSY, "busy"},
      {PRINTER_STATUS_PAPER_OUT, "paper-out"},
      {PRINTER_STATUS_DOOR_OPEN, "door-open"},
      {PRINTER_STATUS_PAPER_JAM, "paper-jam"},
      {PRINTER_STATUS_USER_INTERVENTION, "user-intervention"},
      {PRINTER_STATUS_ERROR, "error"},
      {PRINTER_STATUS_PAPER_PROBLEM, "paper-problem"},
      {PRINTER_STATUS_PENDING_DELETION, "pending-deletion"},
  };
  std::string words;
  DWORD known = PRINTER_STATUS_PAUSED;
  for (const auto& w : kWords) {
    known |= w.bit;
    if (status & w.bit) words += (words.empty() ? "" : ",") + std::string(w.word);
  }
  if (const DWORD other = status & ~known) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", other);
    words += (words.empty() ? "" : ",") + std::string(hex);
  }
  return words.empty() ? "ready" : words;
}

namespace {

constexpr char16_t kDriverDir[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The model build that serves a data file: the file's own model prefix, or for
// the printers chosen by printer-type code the build whose folders the
// printer-type table names (KOLVM4Z for codes 1, 2, 3 and 5, else KOLVM6Z).
std::u16string ModelPrefix(const std::u16string& dataFile) {
  const std::u16string base = dataFile.substr(dataFile.find_last_of(u'\\') + 1);
  for (const char16_t* model : {u"KOLVM4Z", u"KOLVM6Z"}) {
    const std::u16string m = model;
    if (base.size() >= 7 && std::equal(m.begin(), m.end(), base.begin(), [](char16_t a, char16_t b) {
          return a == (b >= u'a' && b <= u'z' ? b - 32 : b);
        }))
      return m;
  }
  const UINT type = GetPrivateProfileIntW(u"printer", u"printertype", 0, dataFile.c_str());
  return type == 1 || type == 2 || type == 3 || type == 5 ? u"KOLVM4Z" : u"KOLVM6Z";
}

std::u16string DefaultMonitor(const std::u16string& dataFile) { return ModelPrefix(dataFile) + u"LMN.DLL"; }

// Adds the model's driver for the data file and answers its name. The
// language monitor belongs to the driver, and adding a driver again changes
// every printer of it: a printer with a monitor other than the model's own
// (or none) gets a driver of its own name, so the printers already there keep
// theirs.
DWORD AddDriver(const std::u16string& dataFile, const std::u16string& monitor, std::u16string* driverName) {
  const std::u16string base = dataFile.substr(dataFile.find_last_of(u'\\') + 1);
  const std::u16string model = ModelPrefix(dataFile);
  std::u16string dir = kDriverDir;
  std::u16string name = model + u" " + base;
  if (monitor.empty()) name += u" (no language monitor)";
  else if (!kolv::WStrEqualNoCase(monitor, DefaultMonitor(dataFile))) name += u" (" + monitor + u")";
  std::u16string gi = dir + model + u"GI.DLL", ui = dir + model + u"UI.DLL", data = dataFile;
  std::u16string help = dir + model + u".HLP", raw = u"RAW", mon = monitor;
  std::u16string deps;
  DRIVER_INFO_3W info{3, name.data(), nullptr, gi.data(), data.data(), ui.data(), help.data(), nullptr,
                      mon.empty() ? nullptr : mon.data(), raw.data()};
  *driverName = name;
  return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)) ? ERROR_SUCCESS : GetLastError();
}

// Registers the port with the port monitors; PORT as in the usage text.
DWORD AddPort(const std::string& spec, std::u16string* portName) {
  std::string name = spec, device;
  if (spec.rfind("FILE:", 0) == 0) {
    device = spec.substr(5);
  } else if (size_t eq = spec.find('='); eq != std::string::npos) {
    name = spec.substr(0, eq);
    device = spec.substr(eq + 1);
  }
  *portName = W(name);
#if KOLV_HAVE_PORTS
  return KolvAddPort(portName->c_str(), device.c_str()) ? ERROR_SUCCESS : GetLastError();
#else
  return ERROR_NOT_SUPPORTED;
#endif
}

bool StartsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool Digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why a port cannot be used, or "" when it can: checked before anything is
// stored.
std::string PortProblem(const std::string& spec) {
  const std::string shown = "port \"" + Escaped(spec, 0) + "\"";
  if (StartsNoCase(spec, "FILE:")) {
    const std::string path = spec.substr(5);
    std::string host;
    if (path.empty()) return shown + " names no file";
    if (!kolv::MapPath(W(path), &host))
      return shown + ": " + (GetLastError() == ERROR_ACCESS_DENIED ? "the path leads out of the root"
                                                                    : "not a valid Windows path");
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return shown + " names a folder, not a file";
    const std::string folder = host.substr(0, host.rfind('/'));
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return shown + ": its folder does not exist";
    return "";
  }
  if (StartsNoCase(spec, "IP_")) {
    std::string address = spec.substr(3), port;
    if (const size_t colon = address.find(':'); colon != std::string::npos) {
      port = address.substr(colon + 1);
      address = address.substr(0, colon);
      const unsigned long n = Digits(port) && port.size() <= 5 ? std::strtoul(port.c_str(), nullptr, 10) : 0;
      if (n == 0 || n > 65535) return shown + ": the TCP port must be 1 to 65535";
    }
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return shown + ": \"" + Escaped(address) + "\" is not an IPv4 address";
    if ((ntohl(a.s_addr) >> 24) != 127) return shown + ": only loopback addresses (127.0.0.0/8) are reached";
    return "";
  }
  const size_t eq = spec.find('=');
  const std::string name = spec.substr(0, eq);
  const std::string device = eq == std::string::npos ? "" : spec.substr(eq + 1);
  auto numbered = [&](const char* prefix) { return StartsNoCase(name, prefix) && Digits(name.substr(std::strlen(prefix))); };
  if (numbered("COM")) {
    if (device.empty()) return shown + ": COM ports name their terminal (COMn=/dev/pts/N)";
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool tty = fd >= 0 && ::isatty(fd);
    if (fd >= 0) ::close(fd);
    if (!tty) return shown + ": " + Escaped(device, 0) + " is not a terminal";
    return "";
  }
  if (numbered("USB")) {
    if (device.empty()) return shown + ": USB ports name their socket (USBnnn=PATH)";
    const size_t slash = device.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : device.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return shown + ": the folder " + Escaped(folder, 0) + " does not exist";
    return "";
  }
  if (numbered("LPT")) return device.empty() ? shown + ": LPT ports name their device (LPTn=PATH)" : "";
  return shown + " is not a port name (FILE:path, LPTn=path, COMn=/dev/pts/N, USBnnn=PATH, IP_a.b.c.d[:port])";
}

// Why a printer name cannot be stored, or "": the spooler's rule.
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "a printer needs a name";
  const std::u16string wide = W(name);
  const bool bad = wide.size() > 220 || std::any_of(wide.begin(), wide.end(), [](char16_t c) {
                     return c < 0x20 || c == u',' || c == u'\\';
                   });
  if (bad)
    return "\"" + Escaped(name) + "\" is not a printer name (1 to 220 characters, no control characters, \",\" or \"\\\")";
  // "P " and "P" would look alike in every list and be told apart by nobody.
  if (name.front() == ' ' || name.back() == ' ')
    return "\"" + Escaped(name) + "\" is not a printer name: it starts or ends with a blank";
  return "";
}

// The host device a port of the root leads to, as it was added; false when
// the port was not added.
bool StoredPortDevice(const std::u16string& portName, std::string* device) {
  const char16_t* monitor = StartsNoCase(U(portName), "IP_")   ? u"Standard TCP/IP Port"
                            : StartsNoCase(U(portName), "USB") ? u"USB Monitor"
                                                               : u"Local Port";
  const std::u16string key = std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\") + monitor + u"\\Ports";
  HKEY h;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  std::u16string data;
  LSTATUS status = RegQueryValueExW(h, portName.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type == REG_SZ) {
    data.assign(size / sizeof(char16_t) + 1, 0);
    status = RegQueryValueExW(h, portName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  }
  RegCloseKey(h);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  while (!data.empty() && data.back() == 0) data.pop_back();
  *device = U(data);
  return true;
}

// The port of a stored printer ("" when it cannot be read).
std::u16string PortOf(const std::u16string& printer) {
  Printer h;
  std::vector<BYTE> buf(8192);
  DWORD need = 0;
  if (OpenPrinterNamed(U(printer), PRINTER_ACCESS_USE, &h) != ERROR_SUCCESS) return u"";
  if (!GetPrinterW(h.h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return u"";
    buf.assign(need, 0);
    if (!GetPrinterW(h.h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) return u"";
  }
  const auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  return info->pPortName ? std::u16string(info->pPortName) : u"";
}

// Adding a port again replaces where it leads: for a port another printer
// prints to, that would move the other printer onto the new device without a
// word. Refused then ("" when the port can be added for `self`).
std::string PortInUseProblem(const std::string& port, const std::string& self) {
  const size_t eq = port.find('=');
  if (StartsNoCase(port, "FILE:") || eq == std::string::npos) return "";
  const std::u16string name = W(port.substr(0, eq));
  const std::string device = port.substr(eq + 1);
  std::string stored;
  if (!StoredPortDevice(name, &stored) || stored == device) return "";
  for (const auto& p : kolv::StoredPrinters()) {
    if (p.damaged || kolv::WStrEqualNoCase(p.name, W(self))) continue;
    if (!kolv::WStrEqualNoCase(PortOf(p.name), name)) continue;
    return "port " + Escaped(U(name)) + " leads to " + Escaped(stored, 0) + " for printer \"" + Escaped(U(p.name)) +
           "\": give this printer a port name of its own, or move \"" + Escaped(U(p.name)) + "\" first (spool set-port " + ShellWord(U(p.name)) + " PORT)";
  }
  return "";
}

// Why a language monitor cannot be used, or "": it must be a module of the
// driver directory.
std::string MonitorProblem(const std::u16string& monitor) {
  if (monitor.empty()) return "";
  const std::string shown = "language monitor \"" + Escaped(U(monitor)) + "\"";
  std::string host;
  struct stat st;
  if (monitor.find_first_of(u"\\/:") != std::u16string::npos || !kolv::MapPath(kDriverDir + monitor, &host))
    return shown + " is not a file name of the driver directory";
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return shown + " is not in the driver directory";
  return "";
}

// Why a data file cannot be used, or "".
std::string DataFileProblem(const std::u16string& dataFile) {
  const std::string shown = "data file " + Escaped(U(dataFile));
  std::string host;
  if (!kolv::MapPath(dataFile, &host)) return shown + ": not a valid Windows path";
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return shown + " does not exist";
  if (!S_ISREG(st.st_mode)) return shown + " is not a file";
  if (access(host.c_str(), R_OK) != 0) return shown + " cannot be read";
  if (std::string problem = DataFileProblemText(dataFile); !problem.empty()) return problem;
  return "";
}

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT while it lives; one that came
// meanwhile takes effect when it ends.
class TerminationHeld {
 public:
  TerminationHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TerminationHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  sigset_t old_;
};

int AddOnePrinter(const std::string& name, const std::u16string& dataFile, const std::string& port,
                  const std::u16string& monitor) {
  if (std::string problem = NameProblem(name); !problem.empty()) return Fail(problem);
  Printer existing;
  if (OpenPrinterNamed(name, PRINTER_ACCESS_USE, &existing) != ERROR_INVALID_PRINTER_NAME)
    return Fail("printer \"" + Escaped(name) + "\" exists already");
  if (std::string problem = DataFileProblem(dataFile); !problem.empty()) return Fail(problem);
  if (std::string problem = PortProblem(port); !problem.empty()) return Fail(problem);
  if (std::string problem = PortInUseProblem(port, name); !problem.empty()) return Fail(problem);
  if (std::string problem = MonitorProblem(monitor); !problem.empty()) return Fail(problem);
  // From the port's registration to the printer's, a stop asked for waits:
  // a command cut off in between would leave a port no printer uses.
  TerminationHeld held;
  std::u16string driver, portName;
  std::string before;
  // A stop that cannot be held (SIGKILL) leaves the claim behind without
  // its lock: the next command takes the port back.
  kolv::PortRegistration registration;
  kolv::PortClaim claim;
  const bool filePort = StartsNoCase(port, "FILE:");
  const std::u16string claimed = W(port.substr(0, port.find('=')));
  const bool portWasThere = !filePort && StoredPortDevice(claimed, &before);
  if (!filePort && !registration.Claim(claimed, portWasThere, &claim))
    return Fail("cannot add port " + Escaped(port) + ": the root's spooler folder cannot be written");
  DWORD e = AddPort(port, &portName);
  registration.Unlock();
  if (e == ERROR_NOT_SUPPORTED) return Fail("this build has no port monitors: cannot add port " + Escaped(port));
  if (e != ERROR_SUCCESS) return Fail("cannot add port " + Escaped(port) + ": " + ErrorText(e));
  // A port this command registered goes again when the printer cannot be added.
  struct PortUndo {
    const std::u16string& name;
    bool armed;
    ~PortUndo() {
      if (armed) KolvDeletePort(name.c_str());
    }
  } undo{portName, !portWasThere && !filePort};
  e = AddDriver(dataFile, monitor, &driver);
  if (e != ERROR_SUCCESS) return Fail("cannot add the driver for " + Escaped(U(dataFile)) + ": " + ErrorText(e));
  std::u16string n = W(name);
  PRINTER_INFO_2W info{};
  info.pPrinterName = n.data();
  info.pPortName = portName.data();
  info.pDriverName = driver.data();
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
  // The driver's own defaults: without them the printer has no model code.
  std::vector<BYTE> devmode;
  if (!spooltool::DataFileDevmode(dataFile, n, &devmode)) return Fail("cannot read the data file " + Escaped(U(dataFile)));
  info.pDevMode = reinterpret_cast<LPDEVMODEW>(devmode.data());
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (h == nullptr) return Fail("cannot add printer \"" + Escaped(name) + "\": " + ErrorText(GetLastError()));
  undo.armed = false;
  claim.Release();
  ClosePrinter(h);
  return 0;
}

int AddPrinterCommand(const Context&, const Args& rest) {
  if (rest.empty()) return UsageError("add-printer", "add-printer needs a NAME");
  std::string data, port, monitor;
  for (size_t i = 1; i < rest.size(); i += 2) {
    std::string* value = rest[i] == "--data" ? &data : rest[i] == "--port" ? &port : rest[i] == "--monitor" ? &monitor : nullptr;
    if (value == nullptr) return UsageError("add-printer", "unknown option \"" + Escaped(rest[i]) + "\"");
    if (i + 1 >= rest.size() || rest[i + 1].empty()) return UsageError("add-printer", rest[i] + " needs a value");
    if (!value->empty()) return UsageError("add-printer", rest[i] + " is given twice");
    *value = rest[i + 1];
  }
  if (data.empty() || port.empty()) return UsageError("add-printer", "add-printer needs --data and --port");
  if (data[0] == '/')
    return Fail("data file \"" + Escaped(data, 0) + "\": give a file name of the driver directory or a Windows path (C:\\...), not a host path");
  if (monitor.empty()) monitor = "default";
  // A bare file name is a data file of the driver directory.
  std::u16string dataFile = data.find('\\') == std::string::npos ? kDriverDir + W(data) : W(data);
  std::u16string mon = monitor == "none" ? u"" : monitor == "default" ? DefaultMonitor(dataFile) : W(monitor);
  return AddOnePrinter(rest[0], dataFile, port, mon);
}

int Install(const Context& context, const Args& args) {
  if (!args.empty()) return UsageError("install", "unexpected argument \"" + Escaped(args[0]) + "\"");
  const std::string& root = context.root;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return Fail("cannot find the build folder");
  self[n] = 0;
  std::string build = self;
  build = build.substr(0, build.rfind('/'));  // bin
  build = build.substr(0, build.rfind('/'));
  const std::string command = "cmake --install '" + build + "' --prefix '" + root + "' >/dev/null";
  if (root.find('\'') != std::string::npos || build.find('\'') != std::string::npos)
    return Fail("folder names with quotes are not supported");
  if (std::system(command.c_str()) != 0) return Fail("cmake --install of " + build + " failed");
  std::string host;
  if (!kolv::MapPath(kDriverDir, &host)) return Fail("no driver directory under the root");
  std::string output;
  if (kolv::MapPath(u"C:\\output", &output)) mkdir(output.c_str(), 0777);
  DIR* d = opendir(host.c_str());
  if (d == nullptr) return Fail("no driver directory under the root");
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    std::string f = e->d_name;
    if (f.size() > 4 && strcasecmp(f.c_str() + f.size() - 4, ".ini") == 0) files.push_back(f);
  }
  closedir(d);
  int rc = 0;
  for (const auto& f : files) {
    const std::string name = f.substr(0, f.size() - 4);
    // Compile the data file now, as the first PDEV or property sheet would.
    if (!CheckModelDesc((kDriverDir + W(f)).c_str())) {
      const std::string why = DataFileFault(kDriverDir + W(f));
      Fail("cannot compile the data file " + f + (why.empty() ? "" : ": " + why));
      rc = 1;
      continue;
    }
    Printer p;
    if (OpenPrinterNamed(name, PRINTER_ACCESS_USE, &p) == ERROR_SUCCESS) continue;  // installed before
    if (AddOnePrinter(name, kDriverDir + W(f), "FILE:C:\\output\\" + name + ".prn",
                      DefaultMonitor(kDriverDir + W(f))) != 0)
      rc = 1;
    else std::printf("%s\n", name.c_str());
  }
  return rc;
}

// A printer's port, as SetPrinter changes it: the port is added (or, when
// no other printer prints to it, pointed at the new device) first.
int SetPortCommand(const Context&, const Args& args) {
  if (args.size() != 2) return CountError("set-port", args, 2, "NAME and PORT");
  const std::string& name = args[0];
  const std::string& port = args[1];
  Printer p;
  if (!OpenPrinterOrSay(name, PRINTER_ALL_ACCESS, &p, " for changes")) return 1;
  if (std::string problem = PortProblem(port); !problem.empty()) return Fail(problem);
  if (std::string problem = PortInUseProblem(port, name); !problem.empty()) return Fail(problem);
  std::vector<BYTE> buf(8192);
  DWORD need = 0;
  if (!GetPrinterW(p.h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
    buf.assign(need, 0);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !GetPrinterW(p.h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need))
      return Fail("cannot read printer \"" + Escaped(name) + "\": " + ErrorText(GetLastError()));
  }
  std::u16string portName;
  // As in add-printer: a new port is claimed until the printer prints to it.
  TerminationHeld held;
  kolv::PortRegistration registration;
  kolv::PortClaim claim;
  const bool filePort = StartsNoCase(port, "FILE:");
  const std::u16string claimed = W(port.substr(0, port.find('=')));
  std::string before;
  if (!filePort && !registration.Claim(claimed, StoredPortDevice(claimed, &before), &claim))
    return Fail("cannot add port " + Escaped(port) + ": the root's spooler folder cannot be written");
  DWORD e = AddPort(port, &portName);
  registration.Unlock();
  if (e == ERROR_NOT_SUPPORTED) return Fail("this build has no port monitors: cannot add port " + Escaped(port));
  if (e != ERROR_SUCCESS) return Fail("cannot add port " + Escaped(port) + ": " + ErrorText(e));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  // Under the port name it has already, the printer changes only its device,
  // which the port held open for it does not follow by itself.
  const bool samePort = info->pPortName != nullptr && kolv::WStrEqualNoCase(info->pPortName, portName);
  info->pPortName = portName.data();
  if (!SetPrinterW(p.h, 2, buf.data(), 0))
    return Fail("cannot change the port of \"" + Escaped(name) + "\": " + ErrorText(GetLastError()));
  if (samePort && !filePort) kolv::ReopenPrinterPort(W(name));
  return 0;
}

int Printers(const Context&, const Args& args) {
  if (!args.empty()) return UsageError("printers", "unexpected argument \"" + Escaped(args[0]) + "\"");
  kolv::DropAbandonedPorts();
  // By name, as the store's own order is that of its files.
  auto printers = kolv::StoredPrinters();
  std::stable_sort(printers.begin(), printers.end(), [](const kolv::StoredPrinter& a, const kolv::StoredPrinter& b) {
    const int c = kolv::WStrCompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name != b.name ? a.name < b.name : a.file < b.file;
  });
  for (const auto& p : printers) {
    if (p.damaged) {
      std::printf("%s\tdamaged store file %s: %s\n", p.name.empty() ? "?" : Escaped(U(p.name)).c_str(),
                  p.file.c_str(), Escaped(p.error).c_str());
      continue;
    }
    Printer h;
    std::vector<BYTE> buf(8192);
    DWORD need = 0;
    if (OpenPrinterNamed(U(p.name), PRINTER_ACCESS_USE, &h) != ERROR_SUCCESS ||
        !GetPrinterW(h.h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
      std::printf("%s\t?\n", Escaped(U(p.name)).c_str());
      continue;
    }
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    std::vector<BYTE> dbuf(8192);
    std::string monitor = "none";
    if (GetPrinterDriverW(h.h, nullptr, 3, dbuf.data(), static_cast<DWORD>(dbuf.size()), &need)) {
      auto* drv = reinterpret_cast<DRIVER_INFO_3W*>(dbuf.data());
      if (drv->pMonitorName) monitor = Escaped(U(drv->pMonitorName));
    }
    // The status the printer's monitor last reported (in the service, which
    // holds the port).
    std::printf("%s\tport=%s\tdriver=%s\tmonitor=%s\tjobs=%u\tstatus=%s%s\n", Escaped(U(info->pPrinterName)).c_str(),
                Escaped(U(info->pPortName)).c_str(), Escaped(U(info->pDriverName)).c_str(), monitor.c_str(),
                info->cJobs, PrinterStatusWords(info->Status).c_str(),
                (info->Status & PRINTER_STATUS_PAUSED) ? "\tpaused" : "");
  }
  return 0;
}

// What the language monitor's last failed command left in "ReturnValue",
// as a hint after "gave no bytes" ("" when there is none).
std::string ReturnValueHint(HANDLE printer) {
  static constexpr struct {
    DWORD code;
    const char* meaning;
  } kCodes[] = {
      {5, "the command bytes could not be sent"},
      {6, "fewer or more reply bytes than expected arrived in time"},
      {7, "the printer is offline, did not answer in time, or is not connected"},
      {11, "a job is open on the port"},
      {16, "invalid or missing input"},
  };
  std::u16string name = u"ReturnValue";
  DWORD type = 0, code = 0, need = 0;
  if (GetPrinterDataW(printer, name.data(), &type, reinterpret_cast<LPBYTE>(&code), sizeof code, &need) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || need != sizeof code)
    return "";
  std::string hint = "; the language monitor's last failed command left ReturnValue " + std::to_string(code);
  for (const auto& c : kCodes) {
    if (c.code == code) hint += std::string(" (") + c.meaning + ")";
  }
  return hint;
}

int GetData(const std::string& name, const std::string& value, DWORD size = 256) {
  Printer p;
  if (!OpenPrinterOrSay(name, PRINTER_ACCESS_USE, &p)) return 1;
  DWORD e = ERROR_SUCCESS;
  std::u16string v = W(value);
  DWORD type = 0, need = 0;
  std::vector<BYTE> buf(size != 0 ? size : 1);
  e = GetPrinterDataW(p.h, v.data(), &type, size != 0 ? buf.data() : nullptr, size, &need);
  if (e == ERROR_MORE_DATA) {
    buf.resize(need);
    e = GetPrinterDataW(p.h, v.data(), &type, buf.data(), static_cast<DWORD>(buf.size()), &need);
  }
  if (e != ERROR_SUCCESS) return Fail("cannot read \"" + Escaped(value) + "\": " + ErrorText(e));
  // A command of the language monitor that fails answers no bytes and
  // leaves its code in "ReturnValue"; an empty line would read as success.
  // (A stored value may be empty: the journal says who answered.)
  const auto asked = kolv::JournalOf("GetPrinterDataW");
  const bool fromPort = !asked.empty() && asked.back().detail == value + " port";
  // These two only switch the monitor's serial polling off and on: no bytes.
  if (need == 0 && fromPort && (value == "ShowPrinterProperties" || value == "HidePrinterProperties")) return 0;
  if (need == 0 && fromPort && value == "Close" && size != 1)
    return Fail("the port side of \"" + Escaped(name) + "\" answers \"Close\" only into one byte: --size 1");
  if (need == 0 && fromPort) return Fail("the port side of \"" + Escaped(name) + "\" gave no bytes for \"" + Escaped(value) + "\"" + ReturnValueHint(p.h));
  if (type == REG_DWORD && need == 4) {
    DWORD d;
    std::memcpy(&d, buf.data(), 4);
    std::printf("%u\n", d);
  } else if (type == REG_SZ) {
    std::u16string s(reinterpret_cast<const char16_t*>(buf.data()), need / 2);
    while (!s.empty() && s.back() == 0) s.pop_back();
    std::printf("%s\n", Escaped(U(s)).c_str());
  } else {
    for (DWORD i = 0; i < need; ++i) std::printf("%02x", buf[i]);
    std::printf("\n");
  }
  return 0;
}

int SetData(const std::string& name, const std::string& value, const std::string& kind, const std::string& text) {
  std::vector<BYTE> bytes;
  DWORD type;
  if (kind == "--dword") {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != 0 || v > 0xFFFFFFFFull) return UsageError("set-data", "not a 32-bit number: \"" + Escaped(text) + "\"");
    const DWORD d = static_cast<DWORD>(v);
    bytes.assign(reinterpret_cast<const BYTE*>(&d), reinterpret_cast<const BYTE*>(&d) + 4);
    type = REG_DWORD;
  } else if (kind == "--sz") {
    std::u16string s = W(text);
    bytes.assign(reinterpret_cast<const BYTE*>(s.c_str()), reinterpret_cast<const BYTE*>(s.c_str() + s.size() + 1));
    type = REG_SZ;
  } else if (kind == "--binary") {
    if (text.size() % 2 != 0) return UsageError("set-data", "odd number of hex digits: \"" + Escaped(text) + "\"");
    for (size_t i = 0; i < text.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = text.substr(i, 2);
      const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
      if (*end != 0 || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return UsageError("set-data", "not hex: \"" + Escaped(text) + "\"");
      bytes.push_back(static_cast<BYTE>(b));
    }
    type = REG_BINARY;
  } else {
    return UsageError("set-data", "set-data needs --dword, --sz or --binary, not \"" + Escaped(kind) + "\"");
  }
  Printer p;
  if (!OpenPrinterOrSay(name, PRINTER_ALL_ACCESS, &p, " for changes")) return 1;
  DWORD e = ERROR_SUCCESS;
  std::u16string v = W(value);
  e = SetPrinterDataW(p.h, v.data(), type, bytes.data(), static_cast<DWORD>(bytes.size()));
  if (e != ERROR_SUCCESS) return Fail("cannot write \"" + Escaped(value) + "\": " + ErrorText(e));
  return 0;
}

int GetDataCommand(const Context& context, const Args& args) {
  // A value that is not stored is asked of the printer's port side: through
  // the root's service when one runs, else by opening the port here.
  (void)context;
  Args positional;
  DWORD size = 256;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") {
      char* end = nullptr;
      const std::string n = i + 1 < args.size() ? args[++i] : "";
      const unsigned long v = std::strtoul(n.c_str(), &end, 10);
      if (n.empty() || *end != 0 || v > 0x10000) return UsageError("get-data", "--size needs a byte count up to 65536, not \"" + Escaped(n) + "\"");
      size = static_cast<DWORD>(v);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return CountError("get-data", positional, 2, "NAME and VALUE");
  return GetData(positional[0], positional[1], size);
}

int SetDataCommand(const Context&, const Args& args) {
  if (args.size() != 4) return CountError("set-data", args, 4, "NAME, VALUE and one typed value");
  return SetData(args[0], args[1], args[2], args[3]);
}

const bool kPrintersAdded =
    AddCommand({"install",
                "install                     install the built package into DIR (cmake --install of the build\n"
                "                              folder that holds this program), compile each data file in the\n"
                "                              driver directory into its .XPB cache and add one printer per\n"
                "                              data file, named after it, printing to FILE:C:\\output\\NAME.prn\n"
                "                              (DIR/C/output/NAME.prn) through the model's language monitor\n",
                Install, true}) &&
    AddCommand({"add-printer",
                "add-printer NAME --data FILE --port PORT [--monitor NAME|none]\n"
                "                              PORT: FILE:WINDOWS-PATH (under DIR), LPTn=path,\n"
                "                              COMn=/dev/pts/N, USBnnn=socket-path, IP_a.b.c.d[:port]; the\n"
                "                              monitor defaults to the model's KOLVM?ZLMN.DLL, none prints\n"
                "                              straight to the port\n",
                AddPrinterCommand}) &&
    AddCommand({"set-port",
                "set-port NAME PORT          print to another port (PORT as for add-printer), e.g. a pty\n"
                "                              printer whose simulator came back on another /dev/pts/N:\n"
                "                              set-port NAME COM1=/dev/pts/7\n",
                SetPortCommand}) &&
    AddCommand({"printers",
                "printers                    list the printers by name (damaged store files too), each with the\n"
                "                              status its port last reported to the spool service\n",
                Printers}) &&
    AddCommand({"get-data",
                "get-data NAME VALUE [--size N]\n"
                "                              show a printer-data value (a number, a text or hex bytes); a\n"
                "                              value not stored is asked of the port side, answered by the\n"
                "                              language monitor's commands: Open and Status (16 status bytes),\n"
                "                              TxRx, TxRx_No_Response, PerformSelfTest, ResetEx (USB only),\n"
                "                              AddEvent, PaperLowTrigger, Close (with --size 1: the buffer\n"
                "                              size asked with, 256 by default), ShowPrinterProperties and\n"
                "                              HidePrinterProperties (serial status polling off, on). Their\n"
                "                              inputs are set before with set-data: TxRx_Type (1: a USB vendor\n"
                "                              request, else the port's own stream), TxRx_Input_Tx_Size,\n"
                "                              TxRx_Input_Rx_Size, TxRx_Input_TimeOut (ms), SelfTest_Input_ID\n"
                "                              (0-3), SelfTest_Input_PrintMode and ResetType as --dword;\n"
                "                              TxRx_Input_Tx_Name as --sz C:\\FILE (the bytes to send, a\n"
                "                              Windows path under DIR); SetEventLog (01 on) and SetPaperLow\n"
                "                              as --binary of one byte. A failed command exits 1 with the\n"
                "                              code it left in ReturnValue\n",
                GetDataCommand}) &&
    AddCommand({"set-data",
                "set-data NAME VALUE (--dword N | --sz TEXT | --binary HEX)\n"
                "                              store a printer-data value: a 32-bit number, a text or bytes\n"
                "                              (--binary 01 is one byte)\n",
                SetDataCommand});

}  // namespace
}  // namespace spoolcli
