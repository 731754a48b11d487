// spool: the command line over the spooler stand-in. Every command works on
// one root (--root DIR); errors are one line on stderr and a non-zero exit.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "errhandlingapi.h"
#include "kroot.h"
#include "kspooler.h"
#include "kutf.h"
#include "model_desc.h"
#include "portmon.h"
#include "print_document.h"
#include "printer_devmode.h"
#include "profileapi.h"
#include "properties.h"
#include "winerror.h"
#include "winreg.h"
#include "winspool.h"


namespace {

constexpr char kUsage[] =
    "usage: spool --root DIR COMMAND ...\n"
    "  install                     install the built package into DIR (cmake --install of the build\n"
    "                              folder that holds this program), compile each data file in the\n"
    "                              driver directory into its .XPB cache and add one printer per\n"
    "                              data file, named after it, printing to\n"
    "                              FILE:DIR/output/NAME.prn through the model's language monitor\n"
    "  add-printer NAME --data FILE --port PORT [--monitor NAME|none]\n"
    "                              PORT: FILE:path, LPTn[=path], COMn=/dev/pts/N, USBnnn=socket-path,\n"
    "                              IP_a.b.c.d[:port]; the monitor defaults to the model's\n"
    "                              KOLVM?ZLMN.DLL, none prints straight to the port\n"
    "  printers                    list the printers (damaged store files too)\n"
    "  print NAME FILE             send the file's bytes as one RAW job and wait until it is played\n"
    "  print-document NAME DOCUMENT [--set FIELD=VALUE]...\n"
    "                              draw the document (a call a line: page, font, text, line, image,\n"
    "                              slot) through GDI with the printer's default DEVMODE and its\n"
    "                              driver, and wait until the job is played\n"
    "  jobs NAME                   list the printer's jobs\n"
    "  get-data NAME VALUE         show a printer-data value\n"
    "  set-data NAME VALUE (--dword N | --sz TEXT | --binary HEX)\n"
    "  properties NAME [--document] [--devmode-out FILE] [--script FILE|-] [--shot DIR]\n"
    "                              open the printer's device (or document) property sheet as the\n"
    "                              current user, act on it with the script's lines and report what\n"
    "                              changed\n"
    "  templates --shot DIR        a PNG of every dialog template and bitmap of the resource libraries\n";

constexpr char16_t kDriverDir[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

int Fail(const std::string& message) {
  std::fprintf(stderr, "spool: %s\n", message.c_str());
  return 1;
}

std::string ErrorText(DWORD e) {
  switch (e) {
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_PRINTER_NAME: return "no such printer";
    case ERROR_FILE_CORRUPT: return "the printer's store file is damaged";
    case ERROR_FILE_NOT_FOUND: return "no such value";
    case ERROR_PRINTER_ALREADY_EXISTS: return "the printer exists already";
    case ERROR_UNKNOWN_PRINTER_DRIVER: return "unknown printer driver";
    case ERROR_UNKNOWN_PORT: return "unknown port";
    default: return "error " + std::to_string(e);
  }
}

std::u16string W(const std::string& s) { return kolv::Utf8ToUtf16(s); }
std::string U(std::u16string_view s) { return kolv::Utf16ToUtf8(s); }

struct Printer {
  HANDLE h = nullptr;
  ~Printer() {
    if (h) ClosePrinter(h);
  }
};

DWORD Open(const std::string& name, ACCESS_MASK access, Printer* p) {
  std::u16string n = W(name);
  PRINTER_DEFAULTSW d{nullptr, nullptr, access};
  return OpenPrinterW(n.data(), &p->h, &d) ? ERROR_SUCCESS : GetLastError();
}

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

// Adds the model's driver for the data file and answers its name.
DWORD AddDriver(const std::u16string& dataFile, const std::u16string& monitor, std::u16string* driverName) {
  const std::u16string base = dataFile.substr(dataFile.find_last_of(u'\\') + 1);
  const std::u16string model = ModelPrefix(dataFile);
  std::u16string dir = kDriverDir;
  std::u16string name = model + u" " + base;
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

int AddOnePrinter(const std::string& name, const std::u16string& dataFile, const std::string& port,
               const std::u16string& monitor) {
  std::u16string driver, portName;
  DWORD e = AddPort(port, &portName);
  if (e == ERROR_NOT_SUPPORTED) return Fail("this build has no port monitors: cannot add port " + port);
  if (e != ERROR_SUCCESS) return Fail("cannot add port " + port + ": " + ErrorText(e));
  e = AddDriver(dataFile, monitor, &driver);
  if (e != ERROR_SUCCESS) return Fail("cannot add the driver for " + U(dataFile) + ": " + ErrorText(e));
  std::u16string n = W(name);
  // The driver's own defaults: without them the printer has no model code.
  std::vector<BYTE> devmode;
  if (!spooltool::DataFileDevmode(dataFile, n, &devmode)) return Fail("cannot read the data file " + U(dataFile));
  PRINTER_INFO_2W info{};
  info.pPrinterName = n.data();
  info.pPortName = portName.data();
  info.pDriverName = driver.data();
  info.pDevMode = reinterpret_cast<LPDEVMODEW>(devmode.data());
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED;
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (h == nullptr) return Fail("cannot add printer " + name + ": " + ErrorText(GetLastError()));
  ClosePrinter(h);
  return 0;
}

std::u16string DefaultMonitor(const std::u16string& dataFile) { return ModelPrefix(dataFile) + u"LMN.DLL"; }

int Install(const std::string& root) {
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
  mkdir((root + "/output").c_str(), 0777);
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
      Fail("cannot compile the data file " + f);
      rc = 1;
      continue;
    }
    Printer p;
    if (Open(name, PRINTER_ACCESS_USE, &p) == ERROR_SUCCESS) continue;  // installed before
    if (AddOnePrinter(name, kDriverDir + W(f), "FILE:" + root + "/output/" + name + ".prn",
                      DefaultMonitor(kDriverDir + W(f))) != 0)
      rc = 1;
    else std::printf("%s\n", name.c_str());
  }
  return rc;
}

int Printers() {
  for (const auto& p : kolv::StoredPrinters()) {
    if (p.damaged) {
      std::printf("%s\tdamaged store file %s: %s\n", p.name.empty() ? "?" : U(p.name).c_str(), p.file.c_str(),
                  p.error.c_str());
      continue;
    }
    Printer h;
    std::vector<BYTE> buf(8192);
    DWORD need = 0;
    if (Open(U(p.name), PRINTER_ACCESS_USE, &h) != ERROR_SUCCESS ||
        !GetPrinterW(h.h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need)) {
      std::printf("%s\t?\n", U(p.name).c_str());
      continue;
    }
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    std::vector<BYTE> dbuf(8192);
    std::string monitor = "none";
    if (GetPrinterDriverW(h.h, nullptr, 3, dbuf.data(), static_cast<DWORD>(dbuf.size()), &need)) {
      auto* drv = reinterpret_cast<DRIVER_INFO_3W*>(dbuf.data());
      if (drv->pMonitorName) monitor = U(drv->pMonitorName);
    }
    std::printf("%s\tport=%s\tdriver=%s\tmonitor=%s\tjobs=%u\n", U(info->pPrinterName).c_str(),
                U(info->pPortName).c_str(), U(info->pDriverName).c_str(), monitor.c_str(), info->cJobs);
  }
  return 0;
}

int Print(const std::string& name, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file);
  Printer p;
  DWORD e = Open(name, PRINTER_ACCESS_USE, &p);
  if (e != ERROR_SUCCESS) return Fail("cannot open printer " + name + ": " + ErrorText(e));
  std::u16string doc = W(file.substr(file.rfind('/') + 1)), raw = u"RAW";
  DOC_INFO_1W di{doc.data(), nullptr, raw.data()};
  const DWORD id = StartDocPrinterW(p.h, 1, reinterpret_cast<LPBYTE>(&di));
  if (id == 0) return Fail("cannot start the job: " + ErrorText(GetLastError()));
  std::vector<char> buf(65536);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const DWORD n = static_cast<DWORD>(in.gcount());
    DWORD written = 0;
    if (n > 0 && !WritePrinter(p.h, buf.data(), n, &written)) {
      const DWORD err = GetLastError();
      AbortPrinter(p.h);
      return Fail("cannot write the job: " + ErrorText(err));
    }
  }
  if (!EndDocPrinter(p.h)) return Fail("cannot end the job: " + ErrorText(GetLastError()));
  // Wait until the job has been played (it leaves the list) or has failed.
  std::vector<BYTE> jb(4096);
  for (;;) {
    DWORD need = 0;
    if (!GetJobW(p.h, id, 1, jb.data(), static_cast<DWORD>(jb.size()), &need)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        jb.resize(need);
        continue;
      }
      break;
    }
    auto* info = reinterpret_cast<JOB_INFO_1W*>(jb.data());
    if ((info->Status & JOB_STATUS_ERROR) && !(info->Status & JOB_STATUS_PRINTING)) {
      return Fail("job " + std::to_string(id) + " failed: " + (info->pStatus ? U(info->pStatus) : "error"));
    }
    if (info->Status & JOB_STATUS_PRINTED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

int Jobs(const std::string& name) {
  Printer p;
  DWORD e = Open(name, PRINTER_ACCESS_USE, &p);
  if (e != ERROR_SUCCESS) return Fail("cannot open printer " + name + ": " + ErrorText(e));
  DWORD need = 0, count = 0;
  EnumJobsW(p.h, 0, 0xFFFFFFFF, 2, nullptr, 0, &need, &count);
  std::vector<BYTE> buf(need + 1);
  if (!EnumJobsW(p.h, 0, 0xFFFFFFFF, 2, buf.data(), static_cast<DWORD>(buf.size()), &need, &count))
    return Fail("cannot list the jobs: " + ErrorText(GetLastError()));
  auto* jobs = reinterpret_cast<JOB_INFO_2W*>(buf.data());
  for (DWORD i = 0; i < count; ++i) {
    std::printf("%u\t%s\tstatus=0x%X\tbytes=%u\t%s\t%s\n", jobs[i].JobId, U(jobs[i].pDocument).c_str(),
                jobs[i].Status, jobs[i].Size, U(jobs[i].pUserName).c_str(),
                jobs[i].pStatus ? U(jobs[i].pStatus).c_str() : "");
  }
  return 0;
}

int GetData(const std::string& name, const std::string& value) {
  Printer p;
  DWORD e = Open(name, PRINTER_ACCESS_USE, &p);
  if (e != ERROR_SUCCESS) return Fail("cannot open printer " + name + ": " + ErrorText(e));
  std::u16string v = W(value);
  DWORD type = 0, need = 0;
  std::vector<BYTE> buf(256);
  e = GetPrinterDataW(p.h, v.data(), &type, buf.data(), static_cast<DWORD>(buf.size()), &need);
  if (e == ERROR_MORE_DATA) {
    buf.resize(need);
    e = GetPrinterDataW(p.h, v.data(), &type, buf.data(), static_cast<DWORD>(buf.size()), &need);
  }
  if (e != ERROR_SUCCESS) return Fail("cannot read " + value + ": " + ErrorText(e));
  if (type == REG_DWORD && need == 4) {
    DWORD d;
    std::memcpy(&d, buf.data(), 4);
    std::printf("%u\n", d);
  } else if (type == REG_SZ) {
    std::u16string s(reinterpret_cast<const char16_t*>(buf.data()), need / 2);
    while (!s.empty() && s.back() == 0) s.pop_back();
    std::printf("%s\n", U(s).c_str());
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
    if (text.empty() || *end != 0 || v > 0xFFFFFFFFull) return Fail("not a 32-bit number: " + text);
    const DWORD d = static_cast<DWORD>(v);
    bytes.assign(reinterpret_cast<const BYTE*>(&d), reinterpret_cast<const BYTE*>(&d) + 4);
    type = REG_DWORD;
  } else if (kind == "--sz") {
    std::u16string s = W(text);
    bytes.assign(reinterpret_cast<const BYTE*>(s.c_str()), reinterpret_cast<const BYTE*>(s.c_str() + s.size() + 1));
    type = REG_SZ;
  } else if (kind == "--binary") {
    if (text.size() % 2 != 0) return Fail("odd number of hex digits: " + text);
    for (size_t i = 0; i < text.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = text.substr(i, 2);
      const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
      if (*end != 0) return Fail("not hex: " + text);
      bytes.push_back(static_cast<BYTE>(b));
    }
    type = REG_BINARY;
  } else {
    return Fail("set-data needs --dword, --sz or --binary");
  }
  Printer p;
  DWORD e = Open(name, PRINTER_ALL_ACCESS, &p);
  if (e != ERROR_SUCCESS) return Fail("cannot open printer " + name + " for changes: " + ErrorText(e));
  std::u16string v = W(value);
  e = SetPrinterDataW(p.h, v.data(), type, bytes.data(), static_cast<DWORD>(bytes.size()));
  if (e != ERROR_SUCCESS) return Fail("cannot write " + value + ": " + ErrorText(e));
  return 0;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 3 || args[0] != "--root") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string root = args[1];
  mkdir(root.c_str(), 0777);
  char real[4096];
  if (realpath(root.c_str(), real) == nullptr || !KolvSetRoot(real)) return Fail("cannot use root " + root);
  root = real;
  const std::string cmd = args[2];
  std::vector<std::string> rest(args.begin() + 3, args.end());
  if (cmd == "install" && rest.empty()) return Install(root);
  if (cmd == "printers" && rest.empty()) return Printers();
  if (cmd == "print" && rest.size() == 2) return Print(rest[0], rest[1]);
  if (cmd == "print-document") return PrintDocument(rest);
  if (cmd == "jobs" && rest.size() == 1) return Jobs(rest[0]);
  if (cmd == "get-data" && rest.size() == 2) return GetData(rest[0], rest[1]);
  if (cmd == "properties") return SpoolProperties(rest);
  if (cmd == "templates") return SpoolTemplates(rest);
  if (cmd == "set-data" && rest.size() == 4) return SetData(rest[0], rest[1], rest[2], rest[3]);
  if (cmd == "add-printer" && !rest.empty()) {
    std::string data, port, monitor = "default";
    for (size_t i = 1; i < rest.size(); i += 2) {
      if (i + 1 >= rest.size()) return Fail("missing value after " + rest[i]);
      if (rest[i] == "--data") data = rest[i + 1];
      else if (rest[i] == "--port") port = rest[i + 1];
      else if (rest[i] == "--monitor") monitor = rest[i + 1];
      else return Fail("unknown option " + rest[i]);
    }
    if (data.empty() || port.empty()) return Fail("add-printer needs --data and --port");
    // A bare file name is a data file of the driver directory.
    std::u16string dataFile = data.find('\\') == std::string::npos ? kDriverDir + W(data) : W(data);
    std::u16string mon = monitor == "none" ? u"" : monitor == "default" ? DefaultMonitor(dataFile) : W(monitor);
    return AddOnePrinter(rest[0], dataFile, port, mon);
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = Run(argc, argv);
  kolv::SpoolerShutdown();
  return rc;
}
