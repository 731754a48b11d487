// spool set-log: the log fields of a printer's settings block (the level
// mask, how many files of a log are kept, the folder), as the printer
// interface would store them. The language monitor reads them anew for
// every line it logs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"
#include "fileapi.h"
#include "heapapi.h"
#include "model_desc.h"
#include "settings_block.h"
#include "winerror.h"
#include "winspool.h"

namespace spoolcli {
namespace {

constexpr unsigned long kMaskAll = 0x3F;  // FATAL, ERR, WAR, INF, TRACE, DATA
constexpr unsigned long kMostFiles = 50;  // older files a log set can keep track of
constexpr size_t kFolderCch = 259;        // with its trailing backslash, before the terminator

bool ParseNumber(const std::string& text, unsigned long limit, unsigned long* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != 0 || v > limit) return false;
  *value = static_cast<unsigned long>(v);
  return true;
}

// A folder as the monitor takes it: an absolute Windows path of an existing
// folder, written with its trailing backslash; empty when it is not usable
// (the reason in *why).
std::u16string CheckFolder(const std::string& text, std::string* why) {
  std::u16string folder = W(text);
  const bool drive = folder.size() >= 3 && ((folder[0] | 0x20) >= u'a' && (folder[0] | 0x20) <= u'z') &&
                     folder[1] == u':' && folder[2] == u'\\';
  if (!drive) {
    *why = "not an absolute Windows path such as C:\\logs\\";
    return u"";
  }
  for (char16_t c : folder.substr(2)) {
    if (c < 0x20 || std::u16string_view(u"/:*?\"<>|").find(c) != std::u16string_view::npos) {
      *why = "a folder name cannot hold control characters or any of / : * ? \" < > |";
      return u"";
    }
  }
  if (folder.back() != u'\\') folder.push_back(u'\\');
  if (folder.size() > kFolderCch) {
    *why = "longer than " + std::to_string(kFolderCch) + " characters";
    return u"";
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *why = "no such folder";
    return u"";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *why = "not a folder";
    return u"";
  }
  return folder;
}

// The printer's settings block: the stored one, else the defaults of its
// driver's data file.
SettingsBlock* CurrentSettings(HANDLE printer, std::string* why) {
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed ? needed : 1);
  if (!GetPrinterDriverW(printer, nullptr, 3, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    *why = "its driver cannot be read: " + ErrorText(GetLastError());
    return nullptr;
  }
  const auto* driver = reinterpret_cast<DRIVER_INFO_3W*>(buffer.data());
  ModelDesc* desc = driver->pDataFile != nullptr ? LoadModelDesc(driver->pDataFile) : nullptr;
  if (desc == nullptr) {
    *why = "its driver has no readable data file";
    return nullptr;
  }
  SettingsBlock* block = ReadSettingsBlock(printer, desc);
  GlobalFree(desc);
  if (block == nullptr) *why = "its settings cannot be made";
  return block;
}

int SetLog(const Context&, const Args& args) {
  if (args.size() != 3 && args.size() != 4) return UsageError("set-log", "set-log needs NAME, MASK and COUNT");
  unsigned long mask = 0, count = 0;
  if (!ParseNumber(args[1], kMaskAll, &mask))
    return UsageError("set-log", "MASK is a number 0-63 (0x3F), not \"" + Escaped(args[1]) + "\"");
  if (!ParseNumber(args[2], kMostFiles, &count))
    return UsageError("set-log", "COUNT is a number 0-50, not \"" + Escaped(args[2]) + "\"");
  std::u16string folder;
  if (args.size() == 4) {
    std::string why;
    folder = CheckFolder(args[3], &why);
    if (folder.empty()) return UsageError("set-log", "FOLDER \"" + Escaped(args[3]) + "\": " + why);
  }
  Printer p;
  DWORD e = OpenPrinterNamed(args[0], PRINTER_ALL_ACCESS, &p);
  if (e != ERROR_SUCCESS) return Fail("cannot open printer \"" + Escaped(args[0]) + "\" for changes: " + ErrorText(e));
  std::string why;
  SettingsBlock* block = CurrentSettings(p.h, &why);
  if (block == nullptr) return Fail("printer \"" + Escaped(args[0]) + "\" has no settings: " + why);
  block->logLevelMask = static_cast<WORD>(mask);
  block->logFileCount = static_cast<WORD>(count);
  if (!folder.empty()) {
    std::memset(block->logFolder, 0, sizeof block->logFolder);
    std::memcpy(block->logFolder, folder.c_str(), folder.size() * sizeof(WCHAR));
  }
  WCHAR dataName[] = u"PrinterData", sizeName[] = u"PrinterDataSize";
  DWORD size = SETTINGS_BLOCK_SIZE;
  e = SetPrinterDataW(p.h, dataName, REG_BINARY, reinterpret_cast<LPBYTE>(block), SETTINGS_BLOCK_SIZE);
  if (e == ERROR_SUCCESS) e = SetPrinterDataW(p.h, sizeName, REG_DWORD, reinterpret_cast<LPBYTE>(&size), sizeof size);
  GlobalFree(block);
  if (e != ERROR_SUCCESS) return Fail("cannot write the settings of \"" + Escaped(args[0]) + "\": " + ErrorText(e));
  return 0;
}

const bool kSetLogAdded = AddCommand(
    {"set-log",
     "set-log NAME MASK COUNT [FOLDER]\n"
     "                              what the printer's language monitor logs: MASK of levels\n"
     "                              (1 FATAL, 2 ERR, 4 WAR, 8 INF, 16 TRACE, 32 DATA; 0 off), COUNT\n"
     "                              files of each log kept (0-50), FOLDER an existing Windows folder\n"
     "                              (default: the one set before)\n",
     SetLog});

}  // namespace
}  // namespace spoolcli
