// Why a data file does not compile, or why a printer's driver cannot make
// a DEVMODE, in words a person can act on. The compiler itself only says
// that it failed; this walks the same keyword table over the same INI image
// and stops at the first key it would stop at.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "data_file_fault.h"
#include "ini_image.h"
#include "keyword_table.h"
#include "kroot.h"
#include "model_desc.h"
#include "number_list.h"
#include "winspool.h"

namespace spoolcli {
namespace {

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The line (from 1) of KEY in [SECTION] of the file's text, 0 when it is not
// found as written.
int LineOf(const std::vector<std::string>& lines, const std::string& section, const std::string& key) {
  std::string current;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
    if (line.size() >= 2 && line.front() == '[') {
      const size_t close = line.find(']');
      current = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (current == section && eq != std::string::npos && Trimmed(line.substr(0, eq)) == key) return int(i) + 1;
  }
  return 0;
}

struct Checker {
  IniImage* ini;
  std::vector<std::string> lines;

  std::string At(const std::string& section, const std::string& key, LPCWSTR value) const {
    const int line = LineOf(lines, section, key);
    return (line ? "line " + std::to_string(line) + ", " : std::string()) + "[" + section + "] " + key + "=" +
           Escaped(U(value ? value : u""), 60);
  }

  // Why one value does not make an item of the row, or "".
  std::string Item(const KeywordRow& row, const std::string& section, const std::string& key, LPCWSTR value) const {
    std::vector<LONG> numbers(size_t(std::max<int>(row.numberCount, 1)) + 8, 0);
    if (!row.rawText && !ParseNumberList(numbers.data(), row.numberCount, value))
      return At(section, key, value) + ": not a list of " + std::to_string(row.numberCount) + " numbers";
    std::vector<BYTE> item(size_t(row.recordSize) + 64, 0);
    if (row.convert(item.data(), numbers.data(), value) != row.recordSize)
      return At(section, key, value) + ": a value the " + U(row.keyword) + " entries cannot take";
    return "";
  }

  std::string Row(const KeywordRow& row) {
    const std::string keyword = U(row.keyword);
    LPCWSTR value = nullptr;
    if (!SelectSection(ini, u"printer") || !FindKey(ini, row.keyword, &value))
      return "[printer] has no key " + keyword;
    LONG n = 0;
    if (!ParseListValue(value, &n)) return Item(row, "printer", keyword, value);
    if (!SelectSection(ini, row.keyword))
      return At("printer", keyword, value) + ": names a list, but the file has no [" + keyword + "] section";
    size_t keys = 0;
    for (IniNode* k = ini->currentSection->firstKey; k != nullptr; k = k->next) {
      if (++keys > 0xFFFF) return "[" + keyword + "] has more than 65535 entries";
      if (std::string why = Item(row, keyword, U(k->name), k->value); !why.empty()) return why;
    }
    return "";
  }
};

}  // namespace

std::string DataFileFault(const std::u16string& dataFile) {
  std::string host;
  if (!kolv::MapPath(dataFile, &host)) return "not a valid Windows path";
  Checker c{ReadIniFile(dataFile.c_str()), {}};
  if (c.ini == nullptr) return "it cannot be read as an INI file";
  std::ifstream in(host, std::ios::binary);
  for (std::string line; std::getline(in, line);) c.lines.push_back(line);
  std::string why;
  if (!SelectSection(c.ini, u"printer")) why = "it has no [printer] section";
  for (const KeywordRow* row = KeywordTable; why.empty() && row->id != 0xFFFFFFFFu; ++row) why = c.Row(*row);
  FreeIniImage(c.ini);
  return why;
}

std::string DataFileProblemText(const std::u16string& dataFile) {
  if (CheckModelDesc(dataFile.c_str())) return "";
  const std::string why = DataFileFault(dataFile);
  return "data file " + Escaped(U(dataFile)) + " does not compile" + (why.empty() ? "" : ": " + why);
}

std::string DriverProblem(HANDLE printer) {
  DWORD need = 0;
  GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &need);
  std::vector<BYTE> buf(std::max<DWORD>(need, sizeof(DRIVER_INFO_3W)) + 1);
  if (!GetPrinterDriverW(printer, nullptr, 3, buf.data(), DWORD(buf.size()), &need))
    return "its driver cannot be read: " + ErrorText(GetLastError());
  const auto* d = reinterpret_cast<const DRIVER_INFO_3W*>(buf.data());
  auto missing = [](LPCWSTR path) {
    std::string host;
    struct stat st;
    return path != nullptr && *path != 0 && (!kolv::MapPath(path, &host) || stat(host.c_str(), &st) != 0);
  };
  if (missing(d->pDataFile)) return "its data file " + Escaped(U(d->pDataFile)) + " is missing";
  if (d->pDataFile && *d->pDataFile) {
    if (std::string p = DataFileProblemText(d->pDataFile); !p.empty()) return "its " + p;
  }
  if (missing(d->pConfigFile)) return "its configuration module " + Escaped(U(d->pConfigFile)) + " is missing";
  if (missing(d->pDriverPath)) return "its graphics module " + Escaped(U(d->pDriverPath)) + " is missing";
  // The configuration module takes its dialogs and texts from the resource
  // library beside it (the model prefix and URES.DLL).
  if (d->pConfigFile && *d->pConfigFile) {
    std::u16string res = d->pConfigFile;
    const size_t slash = res.find_last_of(u'\\');
    const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    res = res.substr(0, std::min(res.size(), start + 7)) + u"URES.DLL";
    if (missing(res.c_str())) return "its resource library " + Escaped(U(res)) + " is missing";
  }
  return "";
}

}  // namespace spoolcli
