// spool properties: a person at a printer's property sheet. The sheet comes
// from the printer's configuration module, opened as the current user; the
// person's actions are a script (a file, or typed lines with -); what
// changed in the DEVMODE and in the printer data is reported by name.
// spool templates: a picture of every dialog template and bitmap of the
// resource libraries, for a person to look at.
#include <compstui.h>
#include <errhandlingapi.h>
#include <kgdi.h>
#include <kutf.h>
#include <kuser.h>
#include <libloaderapi.h>
#include <winddi.h>
#include <winddiui.h>
#include <winerror.h>
#include <wingdi.h>
#include <winspool.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "properties.h"

namespace {

using spoolcli::Fail;
using spoolcli::U;
using spoolcli::W;

// The printer-data values the printer interface writes.
constexpr const char16_t* kDataNames[] = {u"PrinterData", u"PrinterDataSize", u"CustomPaper", u"TTFontSubTable",
                                          u"TTFontSubTableSize", u"Forms"};

std::map<std::u16string, std::vector<BYTE>> ReadData(HANDLE printer) {
  std::map<std::u16string, std::vector<BYTE>> out;
  for (const char16_t* name : kDataNames) {
    std::u16string n = name;
    DWORD type = 0, need = 0;
    if (GetPrinterDataW(printer, n.data(), &type, nullptr, 0, &need) != ERROR_MORE_DATA && need == 0) continue;
    std::vector<BYTE> v(need);
    if (GetPrinterDataW(printer, n.data(), &type, v.data(), need, &need) == ERROR_SUCCESS) out[n] = v;
  }
  return out;
}

std::string Hex(const std::vector<BYTE>& b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (BYTE c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// The DEVMODE's public fields by name; the driver's private part by offset.
struct Field {
  const char* name;
  size_t offset, size;
};
const Field kPublic[] = {
    {"dmDeviceName", offsetof(DEVMODEW, dmDeviceName), sizeof(DEVMODEW::dmDeviceName)},
    {"dmFields", offsetof(DEVMODEW, dmFields), 4},
    {"dmOrientation", offsetof(DEVMODEW, u.s.dmOrientation), 2},
    {"dmPaperSize", offsetof(DEVMODEW, u.s.dmPaperSize), 2},
    {"dmPaperLength", offsetof(DEVMODEW, u.s.dmPaperLength), 2},
    {"dmPaperWidth", offsetof(DEVMODEW, u.s.dmPaperWidth), 2},
    {"dmScale", offsetof(DEVMODEW, u.s.dmScale), 2},
    {"dmCopies", offsetof(DEVMODEW, u.s.dmCopies), 2},
    {"dmDefaultSource", offsetof(DEVMODEW, u.s.dmDefaultSource), 2},
    {"dmPrintQuality", offsetof(DEVMODEW, u.s.dmPrintQuality), 2},
    {"dmColor", offsetof(DEVMODEW, dmColor), 2},
    {"dmDuplex", offsetof(DEVMODEW, dmDuplex), 2},
    {"dmYResolution", offsetof(DEVMODEW, dmYResolution), 2},
    {"dmTTOption", offsetof(DEVMODEW, dmTTOption), 2},
    {"dmCollate", offsetof(DEVMODEW, dmCollate), 2},
    {"dmFormName", offsetof(DEVMODEW, dmFormName), sizeof(DEVMODEW::dmFormName)},
    {"dmLogPixels", offsetof(DEVMODEW, dmLogPixels), 2},
    {"dmMediaType", offsetof(DEVMODEW, dmMediaType), 4},
    {"dmDitherType", offsetof(DEVMODEW, dmDitherType), 4},
};

std::string FieldValue(const BYTE* p, const Field& f) {
  if (f.size == 2) {
    short v;
    std::memcpy(&v, p + f.offset, 2);
    return std::to_string(v);
  }
  if (f.size == 4) {
    DWORD v;
    std::memcpy(&v, p + f.offset, 4);
    return std::to_string(v);
  }
  std::u16string s(reinterpret_cast<const char16_t*>(p + f.offset), f.size / 2);
  s.resize(std::min(s.size(), s.find(u'\0')));
  return "\"" + U(s) + "\"";
}

void ReportDevmode(const std::vector<BYTE>& before, const std::vector<BYTE>& after) {
  const size_t n = std::min(before.size(), after.size());
  for (const Field& f : kPublic) {
    if (f.offset + f.size > n || std::memcmp(before.data() + f.offset, after.data() + f.offset, f.size) == 0) continue;
    std::printf("devmode %s: %s -> %s\n", f.name, FieldValue(before.data(), f).c_str(), FieldValue(after.data(), f).c_str());
  }
  // The private part, in runs of changed bytes.
  for (size_t i = sizeof(DEVMODEW); i < n;) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && before[j] != after[j]) ++j;
    std::printf("devmode private +%zu..+%zu: %s -> %s\n", i - sizeof(DEVMODEW), j - 1 - sizeof(DEVMODEW),
                Hex(std::vector<BYTE>(before.begin() + long(i), before.begin() + long(j))).c_str(),
                Hex(std::vector<BYTE>(after.begin() + long(i), after.begin() + long(j))).c_str());
    i = j;
  }
}

void ReportData(const std::map<std::u16string, std::vector<BYTE>>& before,
                const std::map<std::u16string, std::vector<BYTE>>& after) {
  for (const auto& [name, value] : after) {
    auto it = before.find(name);
    if (it == before.end()) {
      std::printf("printer data %s: written (%zu bytes)\n", U(name).c_str(), value.size());
    } else if (it->second != value) {
      size_t first = 0;
      while (first < value.size() && first < it->second.size() && value[first] == it->second[first]) ++first;
      std::printf("printer data %s: changed from byte %zu (%zu bytes)\n", U(name).c_str(), first, value.size());
    }
  }
  for (const auto& [name, value] : before)
    if (!after.count(name)) std::printf("printer data %s: deleted\n", U(name).c_str());
}

struct Args {
  std::string printer;
  bool document = false;
  std::string devmodeOut, script, shot = ".";
};

int Properties(const Args& a) {
  std::u16string name = W(a.printer);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  bool noPermission = false;
  if (!OpenPrinterW(name.data(), &printer, &all)) {
    if (GetLastError() != ERROR_ACCESS_DENIED) return Fail("cannot open printer " + a.printer);
    // A user without full access sees the device sheet read-only.
    noPermission = true;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return Fail("cannot open printer " + a.printer);
  }
  struct Closer {
    HANDLE h;
    ~Closer() { ClosePrinter(h); }
  } closer{printer};
  DWORD need = 0;
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &need);
  std::vector<BYTE> drv(std::max<DWORD>(need, sizeof(DRIVER_INFO_2W)));
  if (!GetPrinterDriverW(printer, nullptr, 2, drv.data(), DWORD(drv.size()), &need))
    return Fail("cannot read the driver of " + a.printer);
  const auto* di = reinterpret_cast<const DRIVER_INFO_2W*>(drv.data());
  if (!di->pConfigFile || !*di->pConfigFile) return Fail(a.printer + " has no configuration module");
  HMODULE ui = LoadLibraryW(di->pConfigFile);
  if (!ui) return Fail("cannot load " + U(di->pConfigFile));
  auto sheets = reinterpret_cast<PFNPROPSHEETUI>(
      GetProcAddress(ui, a.document ? "DrvDocumentPropertySheets" : "DrvDevicePropertySheets"));
  if (!sheets) return Fail(U(di->pConfigFile) + " has no " + (a.document ? "document" : "device") + " sheet");

  std::ifstream file;
  std::istream* in = nullptr;
  if (a.script == "-") {
    in = &std::cin;
  } else if (!a.script.empty()) {
    file.open(a.script);
    if (!file) return Fail("cannot read " + a.script);
    in = &file;
  }
  kolv::user::Script person([&](std::string* line) { return in && bool(std::getline(*in, *line)); }, a.shot);
  kolv::user::SetPerson(&person);
  kolv::user::ClearFaults();

  const auto dataBefore = ReadData(printer);
  std::vector<BYTE> devIn, devOut;
  DOCUMENTPROPERTYHEADER doc{};
  DEVICEPROPERTYHEADER dev{};
  LPARAM header;
  if (a.document) {
    doc.cbSize = sizeof doc;
    doc.hPrinter = printer;
    doc.pszPrinterName = name.data();
    // The size the module's DEVMODE takes, then the printer's own DEVMODE as the start.
    const LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&doc));
    if (size < LONG(sizeof(DEVMODEW)) || size > 0x100000) return Fail("the module gives no DEVMODE size");
    devOut.assign(size_t(size), 0);
    doc.fMode = DM_OUT_BUFFER;
    doc.pdmOut = reinterpret_cast<PDEVMODEW>(devOut.data());
    if (sheets(nullptr, reinterpret_cast<LPARAM>(&doc)) <= 0) return Fail("the module gives no DEVMODE");
    devIn = devOut;
    doc.pdmIn = reinterpret_cast<PDEVMODEW>(devIn.data());
    doc.fMode = DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER;
    header = reinterpret_cast<LPARAM>(&doc);
  } else {
    dev.cbSize = sizeof dev;
    dev.Flags = noPermission ? DPS_NOPERMISSION : 0;
    dev.hPrinter = printer;
    dev.pszPrinterName = name.data();
    header = reinterpret_cast<LPARAM>(&dev);
  }
  kolv::user::ResetSheetReport();
  DWORD result = CPSUI_CANCEL;
  const LONG r = CommonPropertySheetUIW(nullptr, sheets, header, &result);
  kolv::user::SetPerson(nullptr);
  for (const std::string& b : person.boxes) std::printf("box %s\n", b.c_str());
  if (kolv::user::Faulted()) return Fail(kolv::user::FirstFault());
  if (r == ERR_CPSUI_GETLASTERROR) return Fail("the sheet of " + a.printer + " could not be opened");
  const auto& report = kolv::user::LastSheetReport();
  if (report.failedSetResults) std::printf("set-result failed %d times\n", report.failedSetResults);
  std::printf("result %s\n", result == CPSUI_OK ? "ok" : "cancel");
  if (a.document && result == CPSUI_OK) {
    ReportDevmode(devIn, devOut);
    if (!a.devmodeOut.empty()) {
      std::ofstream out(a.devmodeOut, std::ios::binary);
      out.write(reinterpret_cast<const char*>(devOut.data()), std::streamsize(devOut.size()));
      if (!out) return Fail("cannot write " + a.devmodeOut);
    }
  }
  ReportData(dataBefore, ReadData(printer));
  return 0;
}

INT_PTR CALLBACK Quiet(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// One picture per dialog template, and every bitmap stretched into a strip.
int Templates(const std::string& dir) {
  int shots = 0;
  for (const char16_t* model : {u"KOLVM4Z", u"KOLVM6Z"}) {
    const std::u16string path = std::u16string(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\") + model + u"URES.DLL";
    HMODULE res = LoadLibraryW(path.c_str());
    if (!res) return Fail("cannot load " + U(path));
    auto table = reinterpret_cast<KOLV_RESOURCE_TABLE_PROC>(GetProcAddress(res, KOLV_RESOURCE_TABLE_EXPORT));
    const KOLV_RESOURCE_TABLE* t = table ? table() : nullptr;
    std::vector<int> bitmaps;
    for (DWORD i = 0; t && i < t->count; ++i) {
      const KOLV_RESOURCE& e = t->entries[i];
      if (!IS_INTRESOURCE(e.type) || !IS_INTRESOURCE(e.name)) continue;
      const int id = int(LOWORD(reinterpret_cast<ULONG_PTR>(e.name)));
      if (e.type == RT_BITMAP) bitmaps.push_back(id);
      if (e.type != RT_DIALOG) continue;
      HWND dlg = CreateDialogParamW(res, e.name, nullptr, Quiet, 0);
      if (!dlg) return Fail("template " + std::to_string(id) + " of " + U(model) + " cannot be made");
      ShowWindow(dlg, SW_SHOW);
      std::string why;
      const std::string file = dir + "/" + U(model) + "-dialog" + std::to_string(id) + ".png";
      const bool ok = kolv::user::RenderWindow(dlg, file, &why);
      DestroyWindow(dlg);
      if (!ok) return Fail(why);
      ++shots;
    }
    if (!bitmaps.empty()) {
      std::string why;
      if (!kolv::user::RenderBitmaps(res, bitmaps, dir + "/" + U(model) + "-bitmaps.png", &why)) return Fail(why);
      ++shots;
    }
    FreeLibrary(res);
  }
  std::printf("%d pictures in %s\n", shots, dir.c_str());
  return 0;
}

}  // namespace

int SpoolProperties(const std::vector<std::string>& rest) {
  Args a;
  if (rest.empty()) return Fail("properties needs a printer name");
  a.printer = rest[0];
  for (size_t i = 1; i < rest.size(); ++i) {
    const std::string& o = rest[i];
    if (o == "--document") {
      a.document = true;
      continue;
    }
    if (i + 1 >= rest.size()) return Fail("missing value after " + o);
    if (o == "--devmode-out") a.devmodeOut = rest[++i];
    else if (o == "--script") a.script = rest[++i];
    else if (o == "--shot") a.shot = rest[++i];
    else return Fail("unknown option " + o);
  }
  if (!a.devmodeOut.empty() && !a.document) return Fail("--devmode-out needs --document");
  return Properties(a);
}

int SpoolTemplates(const std::vector<std::string>& rest) {
  if (rest.size() != 2 || rest[0] != "--shot") return Fail("templates needs --shot DIR");
  return Templates(rest[1]);
}
