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

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "model_desc.h"
#include "private_devmode.h"
#include "data_file_fault.h"
#include "properties.h"
#include "settings_block.h"

namespace {

using spoolcli::Escaped;
using spoolcli::Fail;
using spoolcli::U;
using spoolcli::UsageError;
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

// The DEVMODE's fields by name, the driver's private part included; bytes
// that no field covers are reported by offset.
struct Field {
  std::string name;
  size_t offset, size;
  char kind;  // s signed, u unsigned, w wide text, a narrow text, x bytes in hex
};

// The settings record "PrinterData" by field, as the device sheet stores it.
std::vector<Field> SettingsFields() {
  std::vector<Field> f;
#define ONE(field, kind) f.push_back({#field, offsetof(SettingsBlock, field), sizeof(SettingsBlock::field), kind})
#define EACH(field, kind)                                                                                   \
  for (size_t i = 0; i < sizeof(SettingsBlock::field) / sizeof(SettingsBlock::field[0]); ++i)              \
  f.push_back({#field "[" + std::to_string(i) + "]", offsetof(SettingsBlock, field) + i * sizeof(SettingsBlock::field[0]), \
               sizeof(SettingsBlock::field[0]), kind})
  ONE(size, 'u'); ONE(header1, 'u'); ONE(version, 'u'); ONE(descVersion, 'u'); ONE(flags, 'u');
  ONE(driverValue0, 'u'); ONE(driverValue2, 'u');
  ONE(widthMin, 's'); ONE(lengthMin, 's'); ONE(widthMax, 's'); ONE(lengthMax, 's');
  ONE(deviceValue2, 'u'); EACH(deviceValues, 's');
  EACH(colorHeader, 's'); EACH(colorInfo, 's');
  for (size_t i = 0; i < SETTINGS_PAPER_SLOTS; ++i) {
    const size_t at = offsetof(SettingsBlock, paperSlots) + i * sizeof(SettingsPaperSlot);
    const std::string n = "paperSlots[" + std::to_string(i) + "].";
    f.push_back({n + "paper", at + offsetof(SettingsPaperSlot, paper), sizeof(SettingsPaperSlot::paper), 'x'});
    f.push_back({n + "present", at + offsetof(SettingsPaperSlot, present), 4, 'u'});
  }
  ONE(logLevelMask, 'u'); ONE(logFileCount, 'u'); ONE(fontSizeOption, 'u'); ONE(logFolder, 'w');
  EACH(charCommands, 'a');
  ONE(modelName, 'w'); ONE(printerType, 'u');
#undef ONE
#undef EACH
  return f;
}

std::vector<Field> DevmodeFields() {
  std::vector<Field> f = {
      {"dmDeviceName", offsetof(DEVMODEW, dmDeviceName), sizeof(DEVMODEW::dmDeviceName), 'w'},
      {"dmFields", offsetof(DEVMODEW, dmFields), 4, 'u'},
      {"dmOrientation", offsetof(DEVMODEW, u.s.dmOrientation), 2, 's'},
      {"dmPaperSize", offsetof(DEVMODEW, u.s.dmPaperSize), 2, 's'},
      {"dmPaperLength", offsetof(DEVMODEW, u.s.dmPaperLength), 2, 's'},
      {"dmPaperWidth", offsetof(DEVMODEW, u.s.dmPaperWidth), 2, 's'},
      {"dmScale", offsetof(DEVMODEW, u.s.dmScale), 2, 's'},
      {"dmCopies", offsetof(DEVMODEW, u.s.dmCopies), 2, 's'},
      {"dmDefaultSource", offsetof(DEVMODEW, u.s.dmDefaultSource), 2, 's'},
      {"dmPrintQuality", offsetof(DEVMODEW, u.s.dmPrintQuality), 2, 's'},
      {"dmColor", offsetof(DEVMODEW, dmColor), 2, 's'},
      {"dmDuplex", offsetof(DEVMODEW, dmDuplex), 2, 's'},
      {"dmYResolution", offsetof(DEVMODEW, dmYResolution), 2, 's'},
      {"dmTTOption", offsetof(DEVMODEW, dmTTOption), 2, 's'},
      {"dmCollate", offsetof(DEVMODEW, dmCollate), 2, 's'},
      {"dmFormName", offsetof(DEVMODEW, dmFormName), sizeof(DEVMODEW::dmFormName), 'w'},
      {"dmLogPixels", offsetof(DEVMODEW, dmLogPixels), 2, 's'},
      {"dmBitsPerPel", offsetof(DEVMODEW, dmBitsPerPel), 4, 'u'},
      {"dmICMMethod", offsetof(DEVMODEW, dmICMMethod), 4, 'u'},
      {"dmICMIntent", offsetof(DEVMODEW, dmICMIntent), 4, 'u'},
      {"dmMediaType", offsetof(DEVMODEW, dmMediaType), 4, 'u'},
      {"dmDitherType", offsetof(DEVMODEW, dmDitherType), 4, 'u'},
  };
#define ONE(field, kind) f.push_back({#field, offsetof(PrivateDevmode, field), sizeof(PrivateDevmode::field), kind})
#define EACH(field, kind)                                                                                \
  for (size_t i = 0; i < sizeof(PrivateDevmode::field) / sizeof(PrivateDevmode::field[0]); ++i)                                        \
  f.push_back({#field "[" + std::to_string(i) + "]", offsetof(PrivateDevmode, field) + i * sizeof(PrivateDevmode::field[0]), \
               sizeof(PrivateDevmode::field[0]), kind})
  ONE(signature, 'u'); ONE(flagsA, 'u'); ONE(flagsB, 'u');
  ONE(pagesPerSheet, 'u'); ONE(pageOrder, 'u'); ONE(scalePercent, 'u'); ONE(paperCode, 'u');
  ONE(stampPosition, 'u'); ONE(stampScale, 'u'); ONE(stampDensity, 'u'); ONE(stampPath, 'w');
  static constexpr const char* kMetrics[] = {"width", "length", "marginLeft", "marginTop", "marginRight",
                                             "marginBottom", "printableWidthDots", "printableLengthDots",
                                             "lineWidthDots[0]", "lineWidthDots[1]"};
  for (const auto& [paper, at] : {std::pair<const char*, size_t>{"requestedPaper", offsetof(PrivateDevmode, requestedPaper)},
                                  {"currentPaper", offsetof(PrivateDevmode, currentPaper)}}) {
    for (size_t i = 0; i < std::size(kMetrics); ++i)
      f.push_back({std::string(paper) + "." + kMetrics[i], at + i * sizeof(LONG), sizeof(LONG), 's'});
  }
  ONE(colorMode, 'u');
  // Both slot records start with a name, type, flags and rotation; then
  // their own i16 words from byte 38.
  static_assert(offsetof(BarcodeSlot, rotation) == offsetof(Code2DSlot, rotation) && sizeof(BarcodeSlot) == sizeof(Code2DSlot));
  struct Slots {
    const char* name;
    size_t at;
    std::vector<const char*> words;
  };
  const Slots kinds[] = {
      {"barcodeSlots", offsetof(PrivateDevmode, barcodeSlots), {"moduleWidth", "height", "textPosition", "textFont"}},
      {"code2DSlots", offsetof(PrivateDevmode, code2DSlots), {"paramA", "paramB", "paramC", "paramD", "paramE"}},
  };
  for (const Slots& k : kinds) {
    for (int i = 0; i < SYMBOL_SLOT_COUNT; ++i) {
      const std::string n = std::string(k.name) + "[" + std::to_string(i) + "].";
      const size_t at = k.at + size_t(i) * sizeof(BarcodeSlot);
      f.push_back({n + "name", at + offsetof(BarcodeSlot, name), sizeof(BarcodeSlot::name), 'a'});
      f.push_back({n + "type", at + offsetof(BarcodeSlot, type), 2, 's'});
      f.push_back({n + "flags", at + offsetof(BarcodeSlot, flags), 2, 'u'});
      f.push_back({n + "rotation", at + offsetof(BarcodeSlot, rotation), 2, 's'});
      for (size_t w = 0; w < k.words.size(); ++w)
        f.push_back({n + k.words[w], at + offsetof(BarcodeSlot, moduleWidth) + 2 * w, 2, 's'});
    }
  }
  ONE(flagsC, 'u'); ONE(reserved1644, 's'); ONE(offsetX, 's'); ONE(offsetY, 's');
  ONE(paperMode, 'u'); ONE(rotation, 'u'); ONE(unitsInch, 'u');
  ONE(drawer1Events, 'u'); ONE(drawer2Events, 'u'); ONE(cutFeedCode, 'u'); ONE(userCutFeedCode, 'u');
  EACH(feedLength, 'u');
  ONE(userCommandMask, 'u');
  EACH(userCommands, 'a');
  ONE(trimBlankRows, 'u'); ONE(trimBlankRowsSlip, 'u');
  EACH(logoAlign, 's'); EACH(logoKey1, 's'); EACH(logoKey2, 's');
  EACH(logoOff, 'u'); EACH(logoDoubleWidth, 'u'); EACH(logoDoubleHeight, 'u');
  ONE(flagsD, 'u'); ONE(modelCode, 'u'); ONE(customWidth, 'u'); ONE(customLength, 'u');
#undef ONE
#undef EACH
  return f;
}

std::string FieldValue(const BYTE* p, const Field& f) {
  if (f.kind == 'x') return Hex(std::vector<BYTE>(p + f.offset, p + f.offset + f.size));
  if (f.kind == 's' || f.kind == 'u') {
    long long v = 0;
    if (f.size == 2) {
      WORD w;
      std::memcpy(&w, p + f.offset, 2);
      v = f.kind == 's' ? (long long)SHORT(w) : (long long)w;
    } else {
      DWORD d;
      std::memcpy(&d, p + f.offset, 4);
      v = f.kind == 's' ? (long long)LONG(d) : (long long)d;
    }
    return std::to_string(v);
  }
  if (f.kind == 'a') {
    const char* t = reinterpret_cast<const char*>(p + f.offset);
    return "\"" + Escaped(std::string(t, strnlen(t, f.size))) + "\"";
  }
  std::u16string s(reinterpret_cast<const char16_t*>(p + f.offset), f.size / 2);
  s.resize(std::min(s.size(), s.find(u'\0')));
  return "\"" + Escaped(U(s)) + "\"";
}

// Each changed field of a record as "LABEL FIELD: OLD -> NEW", then the
// changed bytes no field names as "LABEL bytes FIRST..LAST: OLD -> NEW".
void ReportFields(const std::string& label, const std::vector<Field>& fields, const std::vector<BYTE>& before,
                  const std::vector<BYTE>& after) {
  const size_t n = std::min(before.size(), after.size());
  std::vector<bool> named(n, false);
  for (const Field& f : fields) {
    if (f.offset + f.size > n) continue;
    std::fill(named.begin() + long(f.offset), named.begin() + long(f.offset + f.size), true);
    if (std::memcmp(before.data() + f.offset, after.data() + f.offset, f.size) == 0) continue;
    std::printf("%s %s: %s -> %s\n", label.c_str(), f.name.c_str(), FieldValue(before.data(), f).c_str(),
                FieldValue(after.data(), f).c_str());
  }
  // Bytes no field names (reserved, or past the driver's DEVMODE), in runs.
  for (size_t i = 0; i < n;) {
    if (named[i] || before[i] == after[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !named[j] && before[j] != after[j]) ++j;
    std::printf("%s bytes %zu..%zu: %s -> %s\n", label.c_str(), i, j - 1,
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
    } else if (it->second != value && name == u"PrinterData" && value.size() == SETTINGS_BLOCK_SIZE &&
               it->second.size() == SETTINGS_BLOCK_SIZE) {
      ReportFields("printer data PrinterData", SettingsFields(), it->second, value);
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
  bool document = false, saveDefault = false;
  std::string devmodeOut, script, shot = ".";
};

int Properties(const Args& a) {
  std::u16string name = W(a.printer);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  bool noPermission = false;
  if (!OpenPrinterW(name.data(), &printer, &all)) {
    DWORD e = GetLastError();
    // A user without full access sees the device sheet read-only.
    noPermission = e == ERROR_ACCESS_DENIED;
    if (!noPermission || !OpenPrinterW(name.data(), &printer, nullptr)) {
      if (noPermission) e = GetLastError();
      return Fail("cannot open printer \"" + Escaped(a.printer) + "\": " + spoolcli::ErrorText(e));
    }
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
  // The package's module opens no sheet on a driver data file (INI) it
  // cannot read; say which.
  const std::u16string dataFile = di->pDataFile ? di->pDataFile : u"";
  const bool iniFile = dataFile.size() > 4 && (dataFile.ends_with(u".INI") || dataFile.ends_with(u".ini"));
  const std::string dataProblem = iniFile && !CheckModelDesc(di->pDataFile)
                                      ? ": its " + spoolcli::DataFileProblemText(di->pDataFile)
                                      : "";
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
    if (!file) return Fail("cannot read " + Escaped(a.script, 0));
    in = &file;
  }
  // Lines typed on stdin are a person at the sheet, as the test program
  // takes them: a dialog that opens needs no "dialog N" line first, and a
  // line that cannot be done is named and the person goes on.
  const bool typed = a.script == "-";
  HWND lastTop = nullptr;
  int announced = 0, typedLines = 0;
  auto next = [&](std::string* line) {
    if (typed) {
      HWND top = kolv::user::TopModal();
      if (top != lastTop) {
        lastTop = top;
        const int id = top ? kolv::user::ModalTemplateId(top) : 0;
        if (id != 0) {
          announced = id;
          *line = "dialog " + std::to_string(id);
          return true;
        }
      }
    }
    while (in && std::getline(*in, *line)) {
      ++typedLines;
      if (typed && announced != 0 && *line == "dialog " + std::to_string(announced)) continue;
      return true;
    }
    // Typed input is over: the person closes what is open (a sheet so
    // closed is cancelled).
    if (typed) {
      if (HWND top = kolv::user::TopModal()) PostMessageW(top, WM_CLOSE, 0, 0);
    }
    return false;
  };
  kolv::user::Script person(next, a.shot);
  if (typed)
    person.onRefused = [&typedLines](const std::string& why) {
      const size_t colon = why.rfind("line ", 0) == 0 ? why.find(": ") : std::string::npos;
      std::fprintf(stderr, "spool: line %d: %s\n", typedLines,
                   (colon == std::string::npos ? why : why.substr(colon + 2)).c_str());
    };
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
    if (size < LONG(sizeof(DEVMODEW)) || size > 0x100000) return Fail("the module gives no DEVMODE size" + dataProblem);
    devOut.assign(size_t(size), 0);
    doc.fMode = DM_OUT_BUFFER;
    doc.pdmOut = reinterpret_cast<PDEVMODEW>(devOut.data());
    if (sheets(nullptr, reinterpret_cast<LPARAM>(&doc)) <= 0) return Fail("the module gives no DEVMODE" + dataProblem);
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
  if (r == ERR_CPSUI_GETLASTERROR) return Fail("the sheet of " + a.printer + " could not be opened" + dataProblem);
  const auto& report = kolv::user::LastSheetReport();
  if (report.failedSetResults) std::printf("set-result failed %d times\n", report.failedSetResults);
  std::printf("result %s\n", result == CPSUI_OK ? "ok" : "cancel");
  if (a.document && result == CPSUI_OK) {
    ReportFields("devmode", DevmodeFields(), devIn, devOut);
    if (a.saveDefault) {
      // As printing preferences are kept: the printer's own DEVMODE, which
      // every later job starts from.
      if (noPermission) return Fail("cannot store the printer's default DEVMODE: " + spoolcli::ErrorText(ERROR_ACCESS_DENIED));
      DWORD need2 = 0;
      GetPrinterW(printer, 2, nullptr, 0, &need2);
      std::vector<BYTE> info(std::max<DWORD>(need2, sizeof(PRINTER_INFO_2W)));
      if (!GetPrinterW(printer, 2, info.data(), DWORD(info.size()), &need2))
        return Fail("cannot read printer \"" + Escaped(a.printer) + "\": " + spoolcli::ErrorText(GetLastError()));
      reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode = reinterpret_cast<PDEVMODEW>(devOut.data());
      if (!SetPrinterW(printer, 2, info.data(), 0))
        return Fail("cannot store the printer's default DEVMODE: " + spoolcli::ErrorText(GetLastError()));
      std::printf("stored as the default DEVMODE of %s\n", Escaped(a.printer).c_str());
    }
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

// The folder pictures go to: an existing one, or (templates) one to make in
// an existing folder.
std::string ShotProblem(const std::string& dir, bool mayMake) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "" : Escaped(dir, 0) + " is not a folder";
  if (!mayMake) return "the folder " + Escaped(dir, 0) + " for pictures does not exist";
  if (std::string problem = spoolcli::OutputFileProblem(dir); !problem.empty()) return problem;
  if (mkdir(dir.c_str(), 0777) != 0) return "cannot make the folder " + Escaped(dir, 0) + ": " + std::strerror(errno);
  return "";
}

}  // namespace

int SpoolProperties(const std::vector<std::string>& rest) {
  Args a;
  if (rest.empty()) return UsageError("properties", "properties needs a printer name");
  a.printer = rest[0];
  for (size_t i = 1; i < rest.size(); ++i) {
    const std::string& o = rest[i];
    if (o == "--document" || o == "--save-default") {
      (o == "--document" ? a.document : a.saveDefault) = true;
      continue;
    }
    if (o != "--devmode-out" && o != "--script" && o != "--shot")
      return UsageError("properties", "unknown option \"" + Escaped(o) + "\"");
    if (i + 1 >= rest.size() || rest[i + 1].empty()) return UsageError("properties", o + " needs a value");
    if (o == "--devmode-out") a.devmodeOut = rest[++i];
    else if (o == "--script") a.script = rest[++i];
    else a.shot = rest[++i];
  }
  if (!a.devmodeOut.empty() && !a.document) return UsageError("properties", "--devmode-out needs --document");
  if (a.saveDefault && !a.document) return UsageError("properties", "--save-default needs --document");
  if (!a.script.empty() && a.script != "-") {
    if (std::string problem = spoolcli::InputFileProblem(a.script); !problem.empty()) return Fail(problem);
  }
  if (!a.devmodeOut.empty()) {
    if (std::string problem = spoolcli::OutputFileProblem(a.devmodeOut); !problem.empty()) return Fail(problem);
  }
  if (std::string problem = ShotProblem(a.shot, false); !problem.empty()) return Fail(problem);
  return Properties(a);
}

int SpoolTemplates(const std::vector<std::string>& rest) {
  if (rest.size() != 2 || rest[0] != "--shot") return UsageError("templates", "templates needs --shot DIR");
  if (std::string problem = ShotProblem(rest[1], true); !problem.empty()) return Fail(problem);
  return Templates(rest[1]);
}
