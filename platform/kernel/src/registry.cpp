// The registry, kept in text files beside the drive folders of the root, so
// no Windows path reaches it and every process on the same root sees it:
//
//   KOLV REGISTRY 1
//   [HKEY_LOCAL_MACHINE\Software\Example]
//   "Name" 4 60ea0000          <- value name, type, data in hex
//
// Names are UTF-8 with bytes outside printable ASCII (and % " [ ]) written as
// %HH. The keys of each printer (under ...\Print\Printers\NAME) are kept in a
// file of their own in kolv-registry.d, the rest in kolv-registry.txt; a
// registry written before printers had files of their own loads as it is,
// and its printers' keys move to their files when it is next written.
// Readers take a shared flock on a lock file beside it, writers an exclusive
// one; a writer replaces a file whole through a temporary file and rename,
// so a crash never leaves half a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "errhandlingapi.h"
#include "kfile.h"
#include "kfilestamp.h"
#include "kobject.h"
#include "kroot.h"
#include "kregistry.h"
#include "kutf.h"
#include "winerror.h"
#include "winreg.h"

namespace kolv {
namespace {

constexpr char kHeader[] = "KOLV REGISTRY 1";

struct RegValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct RegKey {
  std::u16string path;  // as first written, e.g. HKEY_LOCAL_MACHINE\Software
  std::vector<RegValue> values;
};

// Keys by their case-folded path.
using Hive = std::map<std::u16string, RegKey>;

struct KeyObject : KernelObject {
  KeyObject() : KernelObject(ObjectKind::Other) {}
  std::u16string path;
  REGSAM access = 0;
};

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) {
    c = FoldCase(c);
  }
  return out;
}

std::string Escape(std::u16string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : Utf16ToUtf8(text)) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '"' || c == '[' || c == ']') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::u16string* out) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) {
      return false;
    }
    bytes += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
    i += 2;
  }
  *out = Utf8ToUtf16(bytes);
  return true;
}

bool ParseHive(const std::string& text, Hive* hive) {
  hive->clear();
  size_t pos = 0;
  bool first = true;
  RegKey* current = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) {
        return false;
      }
      first = false;
      continue;
    }
    if (line.empty()) {
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      RegKey key;
      if (!Unescape(line.substr(1, line.size() - 2), &key.path)) {
        return false;
      }
      current = &(*hive)[Fold(key.path)];
      *current = std::move(key);
      continue;
    }
    size_t close = line.find('"', 1);
    if (current == nullptr || line.front() != '"' || close == std::string_view::npos) {
      return false;
    }
    RegValue value;
    if (!Unescape(line.substr(1, close - 1), &value.name)) {
      return false;
    }
    std::string rest(line.substr(close + 1));
    unsigned long type = 0;
    int consumed = 0;
    if (std::sscanf(rest.c_str(), " %lu %n", &type, &consumed) < 1 || type > 0xFFFFFFFFul) {
      return false;
    }
    value.type = static_cast<DWORD>(type);
    std::string_view hexText = std::string_view(rest).substr(static_cast<size_t>(consumed));
    if (hexText.size() % 2 != 0) {
      return false;
    }
    for (size_t i = 0; i < hexText.size(); i += 2) {
      int high = HexDigit(hexText[i]), low = HexDigit(hexText[i + 1]);
      if (high < 0 || low < 0) {
        return false;
      }
      value.data.push_back(static_cast<BYTE>(high * 16 + low));
    }
    current->values.push_back(std::move(value));
  }
  return true;
}

// Where a key is kept: "" for the registry file, or the name of a file of
// its own for everything under one printer's key, so that a change to one
// printer's data rewrites that printer's file and not every printer's.
std::string Home(const std::u16string& folded) {
  static const std::u16string printers = Fold(u"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Printers\\");
  if (folded.size() <= printers.size() || folded.compare(0, printers.size(), printers) != 0) return "";
  const size_t end = folded.find(u'\\', printers.size());
  const std::string name =
      Utf16ToUtf8(std::u16string_view(folded).substr(printers.size(), end == std::u16string::npos ? end : end - printers.size()));
  if (name.empty()) return "";
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The keys of one home as the file's text.
std::string FormatHive(const Hive& hive, const std::string& home) {
  static const char hex[] = "0123456789abcdef";
  std::string out = std::string(kHeader) + "\n";
  std::vector<const RegKey*> keys;
  // The data is most of the text: room for it at once, and each value's hex
  // written in place rather than appended a digit at a time.
  size_t dataBytes = 0;
  for (const auto& entry : hive) {
    if (Home(entry.first) != home) continue;
    keys.push_back(&entry.second);
    for (const auto& value : entry.second.values) dataBytes += value.data.size();
  }
  out.reserve(out.size() + 2 * dataBytes + 128 * keys.size());
  for (const RegKey* k : keys) {
    const RegKey& key = *k;
    // Appended piecewise: "literal" + std::string&& trips a false -Wrestrict in GCC 12.
    out += '[';
    out += Escape(key.path);
    out += "]\n";
    for (const auto& value : key.values) {
      out += '"';
      out += Escape(value.name);
      out += "\" ";
      out += std::to_string(value.type);
      out += ' ';
      const size_t at = out.size();
      out.resize(at + 2 * value.data.size());
      char* digits = out.data() + at;
      for (BYTE b : value.data) {
        *digits++ = hex[b >> 4];
        *digits++ = hex[b & 15];
      }
      out += '\n';
    }
  }
  return out;
}

// The hive as this process last read or wrote it, with what identifies that
// version of the file. The file is only ever replaced whole (renamed into
// place, its time moved forward), so while its inode, size and times are the
// same the parsed hive is still what it holds; another process's write
// changes them. Sessions of this process take turns on it.
using kolv::FileStamp;
using kolv::StampOf;

// A printer's file of its own. `backed`: the keys of that home in the hive
// are the file's (as of `stamp`, when `stamped`); otherwise they are what an
// older registry file held, to be moved into a file of their own when that
// file is next written.
struct Side {
  bool backed = false, stamped = false;
  FileStamp stamp;
};

struct ParsedHive {
  std::mutex m;
  std::string file;  // empty: nothing kept
  FileStamp stamp;
  Hive hive;
  std::map<std::string, Side> sides;
  // A batch (see RegistryBatch): the registry held by this process, its
  // changes written when the last batch ends.
  int batchDepth = 0;
  int batchLockFd = -1;
  std::string batchFile;
  LONG batchStatus = ERROR_SUCCESS;
  std::vector<std::string> batchDirty;  // homes changed in the batch
  std::string pausedFile;  // the batch's file while a RegistryBatchPause lets it go
};

ParsedHive& Kept() {
  static auto* kept = new ParsedHive;  // outlives exit-time callers
  return *kept;
}

void Forget(ParsedHive& kept) {
  kept.file.clear();
  kept.hive.clear();
  kept.sides.clear();
}

std::string SideFolder(const std::string& file) { return file.substr(0, file.size() - 4) + ".d"; }
std::string SideFile(const std::string& file, const std::string& home) { return SideFolder(file) + "/" + home + ".txt"; }

// Reads a whole file; false (errno set) when it cannot be read.
bool ReadText(int fd, const struct stat* st, std::string* text) {
  if (st != nullptr) text->reserve(static_cast<size_t>(st->st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text->append(buffer, static_cast<size_t>(n));
  }
}

// Drops the keys of the homes `drop` says.
template <class Drop>
void EraseKeys(Hive& hive, Drop drop) {
  for (auto it = hive.begin(); it != hive.end();) {
    if (drop(Home(it->first))) it = hive.erase(it);
    else ++it;
  }
}

// One registry file as read: missing, unchanged since the stamp the caller
// knows, or parsed, with the stamp to keep (none on a file system that keeps
// whole seconds only, which cannot tell two writes of one second apart).
struct HiveRead {
  enum { Missing, Unchanged, Parsed } what = Missing;
  Hive hive;
  bool stamped = false;
  FileStamp stamp;
};

// Reads and parses `path` unless its stamp is still `known`; ERROR_CANTREAD
// when it is there but cannot be opened, read or parsed.
LONG ReadHiveFile(const std::string& path, const FileStamp* known, HiveRead* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out->what = HiveRead::Missing;
    return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
  }
  struct stat st;
  const bool stamped = fstat(fd, &st) == 0;
  if (stamped && known != nullptr && *known == StampOf(st)) {
    close(fd);
    out->what = HiveRead::Unchanged;
    return ERROR_SUCCESS;
  }
  std::string text;
  const bool read = ReadText(fd, stamped ? &st : nullptr, &text);
  close(fd);
  if (!read || !ParseHive(text, &out->hive)) return ERROR_CANTREAD;
  out->what = HiveRead::Parsed;
  out->stamped = stamped && st.st_mtim.tv_nsec != 0;
  if (out->stamped) out->stamp = StampOf(st);
  return ERROR_SUCCESS;
}

// Makes kept.hive what `file` holds, reading it only when it changed since
// it was kept. The registry lock is held. Keys of printers that have a file
// of their own are taken from that file (see KeepSide), never from this one.
LONG LoadKept(ParsedHive& kept, const std::string& file) {
  if (kept.file != file) Forget(kept);
  HiveRead read;
  const LONG status = ReadHiveFile(file, kept.file.empty() ? nullptr : &kept.stamp, &read);
  // No file yet is an empty registry; a file we cannot read is never written over.
  if (status != ERROR_SUCCESS || read.what == HiveRead::Missing) {
    Forget(kept);
    return status;
  }
  if (read.what == HiveRead::Unchanged) return ERROR_SUCCESS;
  kept.file.clear();
  EraseKeys(kept.hive, [&](const std::string& home) { return home.empty() || !kept.sides[home].backed; });
  for (auto& entry : read.hive) {
    const std::string home = Home(entry.first);
    if (!home.empty() && kept.sides[home].backed) continue;
    kept.hive[entry.first] = std::move(entry.second);
  }
  if (read.stamped) {
    kept.file = file;
    kept.stamp = read.stamp;
  }
  return ERROR_SUCCESS;
}

// Makes the keys of a printer's home what its file holds, when it has one.
LONG KeepSide(ParsedHive& kept, const std::string& file, const std::string& home) {
  Side& side = kept.sides[home];
  const std::string path = SideFile(file, home);
  struct stat now;
  if (side.backed && side.stamped && stat(path.c_str(), &now) == 0 && side.stamp == StampOf(now)) {
    return ERROR_SUCCESS;  // unchanged since it was read or written: nothing to open
  }
  HiveRead read;
  const LONG status = ReadHiveFile(path, side.backed && side.stamped ? &side.stamp : nullptr, &read);
  if (status != ERROR_SUCCESS) return status;
  if (read.what == HiveRead::Missing) {
    // None yet: the keys are the registry file's (a root of before).
    if (side.backed) EraseKeys(kept.hive, [&](const std::string& h) { return h == home; });
    side = Side{};
    return ERROR_SUCCESS;
  }
  if (read.what == HiveRead::Unchanged) return ERROR_SUCCESS;
  EraseKeys(kept.hive, [&](const std::string& h) { return h == home; });
  for (auto& entry : read.hive) {
    if (Home(entry.first) == home) kept.hive[entry.first] = std::move(entry.second);
  }
  side.backed = true;
  side.stamped = read.stamped;
  if (side.stamped) side.stamp = read.stamp;
  return ERROR_SUCCESS;
}

// Replaces `path` by `text` through a temporary file; the new file's stamp.
LONG WriteFileWhole(const std::string& path, const std::string& text, struct stat* written) {
  std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return ERROR_CANTWRITE;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  kolv::StampAfter(fd, path);
  bool ok = done == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  // Still under the lock: the file renamed into place is what is kept.
  if (stat(path.c_str(), written) != 0) written->st_mtim.tv_nsec = 0;
  return ERROR_SUCCESS;
}

LONG WriteSide(ParsedHive& kept, const std::string& file, const std::string& home) {
  if (mkdir(SideFolder(file).c_str(), 0777) != 0 && errno != EEXIST) return ERROR_CANTWRITE;
  struct stat st;
  const LONG status = WriteFileWhole(SideFile(file, home), FormatHive(kept.hive, home), &st);
  if (status != ERROR_SUCCESS) return status;
  Side& side = kept.sides[home];
  side.backed = true;
  side.stamped = st.st_mtim.tv_nsec != 0;
  if (side.stamped) side.stamp = StampOf(st);
  return ERROR_SUCCESS;
}

// Writes the homes changed: the printers' files, then the registry file.
LONG WriteKept(ParsedHive& kept, const std::string& file, const std::vector<std::string>& dirty) {
  bool main = false;
  for (const auto& home : dirty) {
    if (home.empty()) {
      main = true;
    } else if (LONG status = WriteSide(kept, file, home); status != ERROR_SUCCESS) {
      return status;
    }
  }
  if (!main) return ERROR_SUCCESS;
  // Printers' keys the registry file held (a root of before) move to files
  // of their own first, unless another process has made the file meanwhile.
  for (auto& [home, side] : kept.sides) {
    if (side.backed) continue;
    if (LONG status = KeepSide(kept, file, home); status != ERROR_SUCCESS) return status;
    if (!side.backed) {
      if (LONG status = WriteSide(kept, file, home); status != ERROR_SUCCESS) return status;
    }
  }
  struct stat st;
  const LONG status = WriteFileWhole(file, FormatHive(kept.hive, ""), &st);
  if (status != ERROR_SUCCESS) return status;
  if (st.st_mtim.tv_nsec != 0) {
    kept.file = file;
    kept.stamp = StampOf(st);
  } else {
    kept.file.clear();
  }
  return ERROR_SUCCESS;
}

std::string RegistryFile(const std::string& root) { return root + "/kolv-registry.txt"; }
std::string RegistryLock(const std::string& root) { return root + "/kolv-registry.lock"; }

// One registry operation: the lock held, the hive read (or the kept one
// taken when the file is unchanged); Commit() writes it back. Within a batch
// the batch holds the lock and Commit() leaves the writing to its end.
class Session {
 public:
  explicit Session(bool write) : write_(write), kept_(Kept()), turn_(kept_.m) {
    std::string root = KolvGetRoot();
    if (root.empty()) {
      status_ = ERROR_CANTOPEN;
      return;
    }
    file_ = RegistryFile(root);
    if (kept_.batchDepth > 0 && kept_.batchFile == file_) {
      inBatch_ = true;
      status_ = kept_.batchStatus;
      return;
    }
    lockFd_ = open(RegistryLock(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ < 0) {
      status_ = ERROR_CANTOPEN;
      return;
    }
    while (flock(lockFd_, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    status_ = LoadKept(kept_, file_);
  }
  ~Session() {
    // A change that could not be written leaves nothing kept: the next
    // session reads the file.
    if (changed_ && !committed_ && !inBatch_) {
      Forget(kept_);
    }
    if (lockFd_ >= 0) {
      flock(lockFd_, LOCK_UN);
      close(lockFd_);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  LONG Status() const { return status_; }
  Hive& Keys() { return kept_.hive; }

  // The keys at and below `path` made current before they are looked at.
  LONG Need(const std::u16string& path) {
    const std::string home = Home(Fold(path));
    return home.empty() ? ERROR_SUCCESS : KeepSide(kept_, file_, home);
  }
  // The key at `path` changed: its home is written at Commit().
  void Changed(const std::u16string& path) {
    const std::string home = Home(Fold(path));
    if (std::find(dirty_.begin(), dirty_.end(), home) == dirty_.end()) dirty_.push_back(home);
  }

  LONG Commit() {
    changed_ = true;
    if (!write_ || status_ != ERROR_SUCCESS) {
      return ERROR_CANTWRITE;
    }
    if (inBatch_) {
      for (const auto& home : dirty_) {
        auto& all = kept_.batchDirty;
        if (std::find(all.begin(), all.end(), home) == all.end()) all.push_back(home);
      }
      committed_ = true;
      return ERROR_SUCCESS;
    }
    const LONG status = WriteKept(kept_, file_, dirty_);
    committed_ = status == ERROR_SUCCESS;
    return status;
  }

 private:
  std::vector<std::string> dirty_;
  bool write_;
  bool inBatch_ = false, changed_ = false, committed_ = false;
  ParsedHive& kept_;
  std::lock_guard<std::mutex> turn_;
  LONG status_ = ERROR_SUCCESS;
  std::string file_;
  int lockFd_ = -1;
};

const char16_t* PredefinedName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (key == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (key == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
  if (key == HKEY_USERS) return u"HKEY_USERS";
  return nullptr;
}

// The path and rights behind a key handle.
LONG Resolve(HKEY key, std::u16string* path, REGSAM* access) {
  if (const char16_t* name = PredefinedName(key)) {
    *path = name;
    *access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  auto object = std::dynamic_pointer_cast<KeyObject>(LookupHandle(reinterpret_cast<HANDLE>(key)));
  if (!object) {
    return ERROR_INVALID_HANDLE;
  }
  *path = object->path;
  *access = object->access;
  return ERROR_SUCCESS;
}

bool IsRootPath(const std::u16string& path) { return path.find(u'\\') == std::u16string::npos; }

// Appends a sub-key path; empty components ("a\\b", a trailing "\") are dropped.
void AppendSubKey(std::u16string* path, LPCWSTR subKey, std::vector<std::u16string>* prefixes) {
  if (subKey == nullptr) {
    return;
  }
  std::u16string_view rest(subKey);
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    if (part.empty()) {
      continue;
    }
    *path += u'\\';
    *path += part;
    if (prefixes != nullptr) {
      prefixes->push_back(*path);
    }
  }
}

LONG NewKeyHandle(const std::u16string& path, REGSAM access, PHKEY result) {
  auto object = std::make_shared<KeyObject>();
  object->path = path;
  object->access = access;
  *result = reinterpret_cast<HKEY>(NewHandle(object));
  return ERROR_SUCCESS;
}

RegValue* FindValue(RegKey& key, LPCWSTR name) {
  std::u16string_view wanted = name != nullptr ? std::u16string_view(name) : std::u16string_view();
  for (auto& value : key.values) {
    if (EqualNoCase(value.name, wanted)) {
      return &value;
    }
  }
  return nullptr;
}

// The key a handle stands for, in a session; root keys always exist.
LONG KeyIn(Session& session, const std::u16string& path, RegKey** key) {
  if (LONG status = session.Need(path); status != ERROR_SUCCESS) {
    return status;
  }
  auto& keys = session.Keys();
  auto it = keys.find(Fold(path));
  if (it == keys.end()) {
    if (!IsRootPath(path)) {
      return ERROR_KEY_DELETED;
    }
    RegKey& created = keys[Fold(path)];
    created.path = path;
    *key = &created;
    return ERROR_SUCCESS;
  }
  *key = &it->second;
  return ERROR_SUCCESS;
}

// Runs body(session, key) for the key behind a handle that holds the right
// `need`, in a session that reads or writes the store.
template <class Body>
LONG WithKey(HKEY handle, REGSAM need, bool write, Body body) {
  std::u16string path;
  REGSAM access;
  if (LONG status = Resolve(handle, &path, &access); status != ERROR_SUCCESS) {
    return status;
  }
  if ((access & need) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  Session session(write);
  if (session.Status() != ERROR_SUCCESS) {
    return session.Status();
  }
  RegKey* key;
  if (LONG status = KeyIn(session, path, &key); status != ERROR_SUCCESS) {
    return status;
  }
  return body(session, *key);
}

}  // namespace
}  // namespace kolv

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/,
                               DWORD /*dwOptions*/, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  *phkResult = nullptr;
  std::u16string path;
  REGSAM access;
  if (LONG status = kolv::Resolve(hKey, &path, &access); status != ERROR_SUCCESS) {
    return status;
  }
  std::u16string handlePath = path;
  std::vector<std::u16string> prefixes;
  kolv::AppendSubKey(&path, lpSubKey, &prefixes);
  kolv::Session session(true);
  if (session.Status() != ERROR_SUCCESS) {
    return session.Status();
  }
  for (const auto* p : {&handlePath, &path}) {
    if (LONG status = session.Need(*p); status != ERROR_SUCCESS) {
      return status;
    }
  }
  for (const auto& prefix : prefixes) {
    if (LONG status = session.Need(prefix); status != ERROR_SUCCESS) {
      return status;
    }
  }
  auto& keys = session.Keys();
  bool exists = kolv::IsRootPath(path) || keys.count(kolv::Fold(path)) != 0;
  if (!exists) {
    if ((access & KEY_CREATE_SUB_KEY) == 0) {
      return ERROR_ACCESS_DENIED;
    }
    // The handle's own key must still be there to grow below it.
    if (!kolv::IsRootPath(handlePath) && keys.count(kolv::Fold(handlePath)) == 0) {
      return ERROR_KEY_DELETED;
    }
    for (const auto& prefix : prefixes) {
      auto& key = keys[kolv::Fold(prefix)];
      if (key.path.empty()) {
        key.path = prefix;
        session.Changed(prefix);
      }
    }
    if (LONG status = session.Commit(); status != ERROR_SUCCESS) {
      return status;
    }
  }
  if (lpdwDisposition != nullptr) {
    *lpdwDisposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  }
  return kolv::NewKeyHandle(path, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  *phkResult = nullptr;
  std::u16string path;
  REGSAM access;
  if (LONG status = kolv::Resolve(hKey, &path, &access); status != ERROR_SUCCESS) {
    return status;
  }
  kolv::AppendSubKey(&path, lpSubKey, nullptr);
  if (!kolv::IsRootPath(path)) {
    kolv::Session session(false);
    if (session.Status() != ERROR_SUCCESS) {
      return session.Status();
    }
    if (LONG status = session.Need(path); status != ERROR_SUCCESS) {
      return status;
    }
    if (session.Keys().count(kolv::Fold(path)) == 0) {
      return ERROR_FILE_NOT_FOUND;
    }
  }
  return kolv::NewKeyHandle(path, samDesired, phkResult);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  return kolv::WithKey(hKey, KEY_QUERY_VALUE, false, [&](kolv::Session&, kolv::RegKey& key) -> LONG {
    kolv::RegValue* value = kolv::FindValue(key, lpValueName);
    if (value == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    if (lpType != nullptr) {
      *lpType = value->type;
    }
    auto size = static_cast<DWORD>(value->data.size());
    if (lpcbData == nullptr) {
      return ERROR_SUCCESS;
    }
    if (lpData != nullptr && *lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (lpData != nullptr) {
      std::copy(value->data.begin(), value->data.end(), lpData);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  if (lpData == nullptr && cbData != 0) {
    return ERROR_NOACCESS;
  }
  return kolv::WithKey(hKey, KEY_SET_VALUE, true, [&](kolv::Session& session, kolv::RegKey& key) {
    kolv::RegValue* value = kolv::FindValue(key, lpValueName);
    // The same value again changes nothing: nothing is written.
    if (value != nullptr && value->type == dwType && value->data.size() == cbData &&
        (cbData == 0 || std::equal(lpData, lpData + cbData, value->data.begin()))) {
      return LONG{ERROR_SUCCESS};
    }
    if (value == nullptr) {
      key.values.emplace_back();
      value = &key.values.back();
      value->name = lpValueName != nullptr ? lpValueName : u"";
    }
    value->type = dwType;
    value->data.assign(lpData, lpData + cbData);
    session.Changed(key.path);
    return session.Commit();
  });
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return kolv::WithKey(hKey, KEY_SET_VALUE, true, [&](kolv::Session& session, kolv::RegKey& key) -> LONG {
    kolv::RegValue* value = kolv::FindValue(key, lpValueName);
    if (value == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    key.values.erase(key.values.begin() + (value - key.values.data()));
    session.Changed(key.path);
    return session.Commit();
  });
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (kolv::PredefinedName(hKey) != nullptr) {
    return ERROR_SUCCESS;
  }
  auto object = std::dynamic_pointer_cast<kolv::KeyObject>(kolv::LookupHandle(reinterpret_cast<HANDLE>(hKey)));
  if (!object) {
    return ERROR_INVALID_HANDLE;
  }
  return kolv::ReleaseHandle(reinterpret_cast<HANDLE>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace kolv {

RegistryBatch::RegistryBatch() {
  ParsedHive& kept = Kept();
  std::lock_guard<std::mutex> turn(kept.m);
  if (kept.batchDepth++ > 0) return;
  const std::string root = KolvGetRoot();
  kept.batchDirty.clear();
  kept.batchFile.clear();
  if (root.empty()) return;  // no registry: its sessions fail as they would
  kept.batchLockFd = open(RegistryLock(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (kept.batchLockFd < 0) return;
  while (flock(kept.batchLockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  kept.batchFile = RegistryFile(root);
  kept.batchStatus = LoadKept(kept, kept.batchFile);
}

RegistryBatch::~RegistryBatch() {
  ParsedHive& kept = Kept();
  std::lock_guard<std::mutex> turn(kept.m);
  if (--kept.batchDepth > 0) return;
  if (!kept.batchDirty.empty() && kept.batchStatus == ERROR_SUCCESS &&
      WriteKept(kept, kept.batchFile, kept.batchDirty) != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry: the changes could not be written to %s\n", kept.batchFile.c_str());
    Forget(kept);
  }
  if (kept.batchLockFd >= 0) {
    flock(kept.batchLockFd, LOCK_UN);
    close(kept.batchLockFd);
  }
  kept.batchLockFd = -1;
  kept.batchFile.clear();
  kept.batchDirty.clear();
}

RegistryBatchPause::RegistryBatchPause() {
  ParsedHive& kept = Kept();
  std::lock_guard<std::mutex> turn(kept.m);
  if (kept.batchDepth == 0 || kept.batchLockFd < 0 || kept.batchFile.empty()) return;
  if (!kept.batchDirty.empty() && kept.batchStatus == ERROR_SUCCESS &&
      WriteKept(kept, kept.batchFile, kept.batchDirty) != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry: the changes could not be written to %s\n", kept.batchFile.c_str());
    Forget(kept);
  }
  kept.batchDirty.clear();
  // Sessions meanwhile take the lock as they do outside a batch.
  kept.pausedFile = kept.batchFile;
  kept.batchFile.clear();
  flock(kept.batchLockFd, LOCK_UN);
  paused_ = true;
}

RegistryBatchPause::~RegistryBatchPause() {
  if (!paused_) return;
  ParsedHive& kept = Kept();
  std::lock_guard<std::mutex> turn(kept.m);
  while (flock(kept.batchLockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  kept.batchFile = kept.pausedFile;
  kept.pausedFile.clear();
  kept.batchStatus = LoadKept(kept, kept.batchFile);
}

}  // namespace kolv
