// The monitor's log files: the settings fetched from the graphics driver for
// every message, the file names per port and printer, the line format, the
// day header, the size limit, and rotation and pruning of older files.
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

#include "driver_interface.h"
#include "kutf.h"
#include "monitor.h"
#include "wformat.h"
#include "wstr.h"
#include "wingdi.h"

namespace lmon {
namespace {

constexpr char kVersion[] = "3.23.1.0";
constexpr int kMessageCch = 1024;
constexpr int kPathCch = 1024;
constexpr int kTimestampDigits = 14;
constexpr LPCWSTR kSetSuffix[LOG_SET_COUNT] = {u"_lmon", u"_GI", u"_UI", u"_GIUI"};

struct LevelInfo {
  WORD level;
  LPCWSTR tag;
  DWORD maskBit;  // 0: any bit (the mask not 0)
};
constexpr LevelInfo kLevels[] = {
    {LOG_FATAL, u"FATAL", 0x01}, {LOG_ERR, u"ERR", 0x02},   {LOG_WAR, u"WAR", 0x04}, {LOG_INF, u"INF", 0x08},
    {LOG_TRACE, u"TRACE", 0x10}, {LOG_DATA, u"DATA", 0x20}, {LOG_STS, u"STS", 0},
};

// The level of a code when the mask lets it through, else NULL.
const LevelInfo* EnabledLevel(DWORD mask, WORD code) {
  for (const LevelInfo& l : kLevels) {
    if ((code & 0xF000u) == l.level) {
      const bool on = l.maskBit == 0 ? mask != 0 : (mask & l.maskBit) != 0;
      return on ? &l : nullptr;
    }
  }
  return nullptr;
}

// A refresh fetches the settings through a printer device context, which
// loads the graphics driver; what the port logs on the way, on the thread
// that refreshes, is dropped rather than refreshing again inside the refresh.
bool RefreshingHere(IniPort* port) {
  return std::atomic_ref<DWORD>(port->log.refreshingThread).load() == GetCurrentThreadId();
}

bool Fits(int written) { return written >= 0; }

// "dir" + "name" + rest, or false when it does not fit.
bool SetPath(WCHAR* out, LPCWSTR dir, LPCWSTR name, LPCWSTR rest) {
  return Fits(_snwprintf_s(out, kPathCch, _TRUNCATE, u"%ls%ls%ls", dir, name, rest));
}

// A port or printer name as part of a file name: characters that would name
// another folder, a stream or a pattern become "_".
void AppendSafe(std::u16string* out, std::u16string_view text) {
  for (char16_t c : text) {
    const bool unsafe = c < 0x20 || c == 0x7F || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos;
    out->push_back(unsafe ? u'_' : c);
  }
}

// The forms a file of a set may have after the set name: none (the current
// file), one digit, "_" and digits, or a 14-digit time stamp; then ".log".
// Other files that the pattern finds belong to other sets.
enum class Suffix { None, Current, Digit, Numbered, Stamped };

bool AllDigits(std::u16string_view s) {
  if (s.empty()) return false;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

Suffix SuffixOf(LPCWSTR fileName, LPCWSTR setName, std::u16string_view* suffix) {
  const int n = lstrlenW(setName);
  std::u16string_view file(fileName);
  if (file.size() < static_cast<size_t>(n) + 4 || !kolv::WStrEqualNoCase(file.substr(0, n), setName))
    return Suffix::None;
  std::u16string_view rest = file.substr(n);
  if (!kolv::WStrEqualNoCase(rest.substr(rest.size() - 4), u".log")) return Suffix::None;
  *suffix = rest.substr(0, rest.size() - 4);
  if (suffix->empty()) return Suffix::Current;
  if (suffix->size() == 1 && AllDigits(*suffix)) return Suffix::Digit;
  if (suffix->size() > 1 && suffix->front() == u'_' && suffix->size() <= 10 && AllDigits(suffix->substr(1)))
    return Suffix::Numbered;
  if (suffix->size() == kTimestampDigits && AllDigits(*suffix)) return Suffix::Stamped;
  return Suffix::None;
}

DWORD Number(std::u16string_view digits) {
  DWORD v = 0;
  for (char16_t c : digits) v = v * 10 + static_cast<DWORD>(c - u'0');
  return v;
}

bool NumberedPath(WCHAR* out, const IniPort* port, LPCWSTR name, DWORD n, LPCWSTR extra = u"") {
  return Fits(_snwprintf_s(out, kPathCch, _TRUNCATE, u"%ls%ls_%u.log%ls", port->logDirectory, name, n, extra));
}

bool EntryPath(WCHAR* out, const IniPort* port, LPCWSTR name, const LogFileEntry& e, LPCWSTR extra = u"") {
  if (e.number != 0 || e.time.wYear == 0) return NumberedPath(out, port, name, e.number, extra);
  const SYSTEMTIME& t = e.time;
  return Fits(_snwprintf_s(out, kPathCch, _TRUNCATE, u"%ls%ls%04u%02u%02u%02u%02u%02u.log%ls", port->logDirectory,
                           name, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, extra));
}

// True when a is older than b: time-stamped files before numbered ones, the
// smaller number first, the earlier time first.
bool Older(const LogFileEntry& a, const LogFileEntry& b) {
  const bool aStamped = a.number == 0 && a.time.wYear != 0, bStamped = b.number == 0 && b.time.wYear != 0;
  if (aStamped != bStamped) return aStamped;
  if (!aStamped) return a.number < b.number;
  const WORD av[] = {a.time.wYear, a.time.wMonth, a.time.wDay, a.time.wHour, a.time.wMinute, a.time.wSecond};
  const WORD bv[] = {b.time.wYear, b.time.wMonth, b.time.wDay, b.time.wHour, b.time.wMinute, b.time.wSecond};
  for (int i = 0; i < 6; ++i) {
    if (av[i] != bv[i]) return av[i] < bv[i];
  }
  return false;
}

// The oldest present entry (at equal age the later one), or -1.
int OldestEntry(const LogFileEntry* entries, int count) {
  int oldest = -1;
  for (int i = 0; i < count; ++i) {
    if (entries[i].present && (oldest < 0 || !Older(entries[oldest], entries[i]))) oldest = i;
  }
  return oldest;
}

// Formats a narrow message into wide text, so that wide arguments keep
// every character: narrow %s and %c become %hs and %hc, %S and %C wide.
bool FormatMessageText(std::u16string* out, const char* format, va_list args) {
  std::u16string wide;
  for (const char* p = format; *p != 0; ++p) {
    wide.push_back(static_cast<unsigned char>(*p));
    if (*p != '%') continue;
    ++p;
    while (*p != 0 && std::strchr("-+ #0123456789.*", *p) != nullptr) wide.push_back(static_cast<char16_t>(*p++));
    bool sized = false;
    while (*p != 0 && std::strchr("hlwIzjt", *p) != nullptr) {
      sized = true;
      wide.push_back(static_cast<char16_t>(*p++));
      if (p[-1] == 'I' && ((p[0] == '6' && p[1] == '4') || (p[0] == '3' && p[1] == '2'))) {
        wide.push_back(static_cast<char16_t>(*p++));
        wide.push_back(static_cast<char16_t>(*p++));
      }
    }
    if (*p == 0) break;
    if (!sized && (*p == 's' || *p == 'c')) wide.push_back(u'h');
    if (!sized && (*p == 'S' || *p == 'C')) {
      wide.push_back(u'l');
      wide.push_back(static_cast<char16_t>(*p + ('a' - 'A')));
      continue;
    }
    wide.push_back(static_cast<unsigned char>(*p));
  }
  if (!kolv::FormatV(out, wide.c_str(), args)) return false;
  if (out->size() > kMessageCch) out->resize(kMessageCch);
  return true;
}

std::u16string HexText(const BYTE* data, DWORD length) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(length * 2 + 1);
  for (DWORD i = 0; i < length; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0xF]);
  }
  text.push_back(u'\n');
  return text;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return bytes.empty() ||
         (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size());
}

// The message or data block of one WriteLog call, written when enabled.
int WriteLogV(IniPort* port, WORD code, const BYTE* data, DWORD length, const char* format, va_list args) {
  if (!IsValidIniPort(port) || RefreshingHere(port)) return 0;
  std::u16string text;
  if (format != nullptr) {
    if (!FormatMessageText(&text, format, args)) return 0;
  } else if (data == nullptr || length == 0) {
    return 0;
  }
  // Writing a line must not change the error the caller is about to report.
  const DWORD error = GetLastError();
  int result = 0;
  if (GetLogFileSetting(port)) {
    EnterCriticalSection(&g_logLock);
    const DWORD mask = port->logMask;
    LeaveCriticalSection(&g_logLock);
    if (mask != 0 && EnabledLevel(mask, code) != nullptr) {
      if (format != nullptr) {
        WriteLogLine(port, code, text.c_str());
      } else {
        result = WriteLogLine(port, code, HexText(data, length).c_str());
      }
    }
  }
  SetLastError(error);
  return result;
}

}  // namespace

int WriteLog(IniPort* port, WORD code, const BYTE* data, DWORD length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = WriteLogV(port, code, data, length, format, args);
  va_end(args);
  return result;
}

void WriteLog(IniPort* port, WORD code, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  WriteLogV(port, code, nullptr, 0, format, args);
  va_end(args);
}

void WriteLogHex(IniPort* port, WORD code, const BYTE* bytes, DWORD count) {
  va_list none{};
  WriteLogV(port, code, bytes, count, nullptr, none);
}

void CloseLogFile(IniPort* port) {
  EnterCriticalSection(&g_logLock);
  if (port->log.file != nullptr && port->log.file != INVALID_HANDLE_VALUE) CloseHandle(port->log.file);
  port->log.file = nullptr;
  LeaveCriticalSection(&g_logLock);
}

int GetLogFileSetting(IniPort* port) {
  if (RefreshingHere(port)) return 0;
  std::atomic_ref<DWORD>(port->log.refreshingThread).store(GetCurrentThreadId());
  LogSettings settings{};
  HDC dc = CreateDCW(u"WINSPOOL", port->printerName, nullptr, nullptr);
  int answer = 0;
  if (dc != nullptr) {
    answer = ExtEscape(dc, ESC_GET_LOG_SETTINGS, 0, nullptr, sizeof settings, reinterpret_cast<LPSTR>(&settings));
    DeleteDC(dc);
  }
  std::atomic_ref<DWORD>(port->log.refreshingThread).store(0);
  if (answer <= 0) return 0;

  EnterCriticalSection(&g_logLock);
  port->logMask = settings.logLevelMask;
  port->logFileLimit = settings.logFileCount == 0 ? 1 : settings.logFileCount;
  settings.logFolder[MAX_PATH - 1] = 0;
  const int n = lstrlenW(settings.logFolder);
  if (n > 0) {
    // The folder stays a folder: the file names are appended after its separator.
    kolv::WStrCopy(port->logDirectory, 292, settings.logFolder);
    if (settings.logFolder[n - 1] != u'\\') kolv::WStrAppend(port->logDirectory, 292, u"\\");
  }
  if (port->log.file != nullptr && port->log.file != INVALID_HANDLE_VALUE) CloseHandle(port->log.file);
  port->log.file = nullptr;
  MakeLogNames(port);
  DeleteCombinedLogs(port);
  for (int set : {LOG_SET_LMON, LOG_SET_GI, LOG_SET_UI}) PruneLogSet(port, port->log.names[set]);
  LeaveCriticalSection(&g_logLock);
  return 1;
}

void MakeLogNames(IniPort* port) {
  std::u16string_view portName(port->portName != nullptr ? port->portName : u"");
  std::u16string part;
  if (port->portKind == PORT_KIND_COM) {
    const size_t colon = portName.find(u':');
    if (colon != std::u16string_view::npos) part = portName.substr(0, colon);
  } else if (port->portKind == PORT_KIND_LAN) {
    const size_t comma = portName.find(u',');
    if (comma != std::u16string_view::npos) {
      part = portName.substr(0, comma);
      for (char16_t& c : part) {
        if (c == u'.') c = u'_';
      }
    }
  } else {
    part = portName;
  }
  std::u16string base;
  AppendSafe(&base, part);
  base.push_back(u'_');
  AppendSafe(&base, port->printerName != nullptr ? port->printerName : u"");
  for (int set = 0; set < LOG_SET_COUNT; ++set) {
    std::u16string name = base + kSetSuffix[set];
    // A name that does not fit is left empty: nothing is logged under a cut name.
    if (name.size() >= LOG_NAME_CCH) name.clear();
    kolv::WStrCopy(port->log.names[set], LOG_NAME_CCH, name.c_str());
  }
}

int WriteLogLine(IniPort* port, WORD code, LPCWSTR text) {
  EnterCriticalSection(&g_logLock);
  const LevelInfo* level = EnabledLevel(port->logMask, code);
  if (level == nullptr) {
    LeaveCriticalSection(&g_logLock);
    return 1;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string prefix = kolv::Utf16ToUtf8(kolv::FormatW(u"%02u:%02u:%02u.%03u\t[%ls:%04x]", now.wHour, now.wMinute,
                                                              now.wSecond, now.wMilliseconds, level->tag, code));
  const std::string line = kolv::Utf16ToUtf8(text);
  WCHAR path[kPathCch];
  LogState& log = port->log;
  if (log.file == nullptr || log.file == INVALID_HANDLE_VALUE) {
    log.file = nullptr;
    // Without a folder or a name there is nowhere safe to write.
    if (port->logDirectory[0] == 0 || log.names[LOG_SET_LMON][0] == 0 ||
        !SetPath(path, port->logDirectory, log.names[LOG_SET_LMON], u".log")) {
      LeaveCriticalSection(&g_logLock);
      return 0;
    }
    HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      LeaveCriticalSection(&g_logLock);
      return 0;
    }
    log.file = h;
  }
  DWORD size = GetFileSize(log.file, nullptr);
  if (size == INVALID_FILE_SIZE) size = 0;
  if (size < 6) log.headerDay = log.headerMonth = 0;
  if (static_cast<unsigned long long>(size) + line.size() + prefix.size() > LOG_FILE_LIMIT) {
    RotateFullLog(port);
    SetFilePointer(log.file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(log.file);
    log.headerDay = log.headerMonth = 0;
  }
  SetFilePointer(log.file, 0, nullptr, FILE_END);
  // A failed write (a full disk) drops the line; the next one tries again.
  if (now.wDay != log.headerDay || now.wMonth != log.headerMonth) {
    if (WriteAll(log.file, kolv::FormatA("\n[LM] Version : %s Date : %04u/%02u/%02u\n", kVersion, now.wYear,
                                         now.wMonth, now.wDay))) {
      log.headerDay = now.wDay;
      log.headerMonth = now.wMonth;
    }
  }
  if (WriteAll(log.file, prefix)) WriteAll(log.file, line);
  LeaveCriticalSection(&g_logLock);
  return 1;
}

int ScanLogSet(IniPort* port, LogFileEntry* entries, LPCWSTR name) {
  WCHAR pattern[kPathCch];
  if (port->logDirectory[0] == 0 || name[0] == 0 || !SetPath(pattern, port->logDirectory, name, u"*.log"))
    return LOG_SCAN_NONE;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return LOG_SCAN_NONE;
  int count = 0;
  bool any = false;
  do {
    std::u16string_view suffix;
    const Suffix form = SuffixOf(found.cFileName, name, &suffix);
    if (form == Suffix::None) continue;
    any = true;
    if (form == Suffix::Current) continue;
    if (entries != nullptr && count < LOG_SCAN_MAX) {
      LogFileEntry& e = entries[count];
      e = {};
      e.present = 1;
      if (form == Suffix::Stamped) {
        ParseTimestamp(std::u16string(suffix).c_str(), &e.time);
      } else if (form == Suffix::Digit) {
        e.number = Number(suffix);
        WCHAR from[kPathCch], to[kPathCch];
        if (SetPath(from, port->logDirectory, found.cFileName, u"") && NumberedPath(to, port, name, e.number))
          MoveFileW(from, to);
      } else {
        e.number = Number(suffix.substr(1));
      }
    }
    ++count;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  if (!any) return LOG_SCAN_NONE;
  return entries != nullptr && count > LOG_SCAN_MAX ? LOG_SCAN_MAX : count;
}

int PruneOldest(IniPort* port, int count, int toDelete, LogFileEntry* entries, LPCWSTR name) {
  if (entries == nullptr || count < 0) return 0;
  count = count > LOG_SCAN_MAX ? LOG_SCAN_MAX : count;
  int present = 0;
  for (int i = 0; i < count; ++i) present += entries[i].present ? 1 : 0;
  int deleted = 0;
  WCHAR path[kPathCch];
  for (int i = 0; i < toDelete && i < present; ++i) {
    const int oldest = OldestEntry(entries, count);
    if (oldest < 0) break;
    if (EntryPath(path, port, name, entries[oldest])) DeleteFileW(path);
    entries[oldest].present = 0;
    ++deleted;
  }
  if (deleted == 0) return 1;
  const int m = ScanLogSet(port, nullptr, name);
  if (m == LOG_SCAN_NONE) return 0;
  // Renumber what is left from 1, oldest first, through a temporary name so
  // that no rename lands on a file still to be renamed.
  LogFileEntry moved[LOG_SCAN_MAX];
  int k = 0;
  for (int oldest; k < m && (oldest = OldestEntry(entries, count)) >= 0; ++k) {
    WCHAR to[kPathCch];
    if (EntryPath(path, port, name, entries[oldest]) && EntryPath(to, port, name, entries[oldest], u".log"))
      MoveFileW(path, to);
    moved[k] = entries[oldest];
    entries[oldest].present = 0;
  }
  for (int i = 0; i < k; ++i) {
    WCHAR to[kPathCch];
    if (EntryPath(path, port, name, moved[i], u".log") && NumberedPath(to, port, name, static_cast<DWORD>(i + 1)))
      MoveFileW(path, to);
  }
  return 1;
}

int RotateFullLog(IniPort* port) {
  LPCWSTR name = port->log.names[LOG_SET_LMON];
  const int n = ScanLogSet(port, nullptr, name);
  if (n == LOG_SCAN_NONE) return 0;
  const int limit = static_cast<int>(port->logFileLimit);
  if (n > 0) {
    LogFileEntry entries[LOG_SCAN_MAX] = {};
    const int got = ScanLogSet(port, entries, name);
    if (got != LOG_SCAN_NONE && n + 1 >= limit - 1) PruneOldest(port, got, n - limit + 2, entries, name);
  }
  const int k = n + 1 < limit - 1 ? n + 1 : limit - 1;
  WCHAR from[kPathCch], to[kPathCch];
  if (!SetPath(from, port->logDirectory, name, u".log") ||
      !NumberedPath(to, port, name, static_cast<DWORD>(k < 0 ? 0 : k)))
    return 0;
  CopyFileW(from, to, FALSE);
  return 1;
}

int PruneLogSet(IniPort* port, LPCWSTR name) {
  const int n = ScanLogSet(port, nullptr, name);
  if (n == LOG_SCAN_NONE) return 0;
  if (n == 0) return 1;
  LogFileEntry entries[LOG_SCAN_MAX] = {};
  const int got = ScanLogSet(port, entries, name);
  const int limit = static_cast<int>(port->logFileLimit);
  if (got != LOG_SCAN_NONE && n >= limit - 1) PruneOldest(port, got, n - limit + 1, entries, name);
  return 1;
}

void ParseTimestamp(LPCWSTR suffix, SYSTEMTIME* time) {
  auto field = [&](int at, int digits) {
    WORD v = 0;
    for (int i = 0; i < digits; ++i) {
      const char16_t c = suffix[at + i];
      if (c < u'0' || c > u'9') return v;
      v = static_cast<WORD>(v * 10 + (c - u'0'));
    }
    return v;
  };
  *time = {};
  if (lstrlenW(suffix) < kTimestampDigits) return;
  time->wYear = field(0, 4);
  time->wMonth = field(4, 2);
  time->wDay = field(6, 2);
  time->wHour = field(8, 2);
  time->wMinute = field(10, 2);
  time->wSecond = field(12, 2);
}

void DeleteCombinedLogs(IniPort* port) {
  LPCWSTR name = port->log.names[LOG_SET_GIUI];
  WCHAR pattern[kPathCch];
  if (port->logDirectory[0] == 0 || name[0] == 0 || !SetPath(pattern, port->logDirectory, name, u"*.log")) return;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::u16string_view suffix;
    if (SuffixOf(found.cFileName, name, &suffix) == Suffix::None) continue;
    WCHAR path[kPathCch];
    if (!SetPath(path, port->logDirectory, found.cFileName, u"") || !DeleteFileW(path)) break;
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace lmon
