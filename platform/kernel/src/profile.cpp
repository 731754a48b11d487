// The profile (INI) reading API. A file is parsed once and kept while it stays
// the same on disk (as Windows caches it), so reading every key of a large
// file is not quadratic; a change on disk is still seen at the next call.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "kfile.h"
#include "kroot.h"
#include "profileapi.h"
#include "winerror.h"
#include "winnls.h"

namespace kolv {
namespace {

struct IniKey {
  std::u16string name, value;
};
struct IniSection {
  std::u16string name;
  std::vector<IniKey> keys;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The text of a file: UTF-16 after its byte-order mark, else ANSI.
bool DecodeText(const std::string& bytes, std::u16string* text) {
  text->clear();
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    bool little = byte(0) == 0xFF;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text->push_back(static_cast<char16_t>(little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1)));
    }
    return true;
  }
  if (bytes.empty()) {
    return true;
  }
  int length = static_cast<int>(bytes.size());
  int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) {
    return false;
  }
  text->resize(static_cast<size_t>(needed));
  return MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text->data(), needed) == needed;
}

std::vector<IniSection> Parse(std::u16string_view text) {
  std::vector<IniSection> sections;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string_view::npos) {
      end = text.size();
    }
    std::u16string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == u';') {
      continue;
    }
    if (line[0] == u'[') {
      size_t close = line.find(u']');
      std::u16string_view name = line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1);
      sections.push_back(IniSection{std::u16string(Trim(name)), {}});
      continue;
    }
    if (sections.empty()) {
      continue;  // lines before the first section belong to none
    }
    size_t equals = line.find(u'=');
    IniKey key;
    key.name = Trim(line.substr(0, equals));
    if (equals != std::u16string_view::npos) {
      std::u16string_view value = Trim(line.substr(equals + 1));
      if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      key.value = value;
    }
    sections.back().keys.push_back(std::move(key));
  }
  return sections;
}

using Sections = std::vector<IniSection>;

// What a file looked like on disk when it was read.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{}, changed{};
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileStamp StampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

struct CachedProfile {
  FileStamp stamp;
  // File times tick coarsely: a file changed shortly before it was read may
  // change again with the same stamp, so such an entry is checked by content.
  bool recent = true;
  std::string bytes;
  std::shared_ptr<const Sections> sections;
  uint64_t lastUse = 0;
};

// The profiles of this process by host path.
struct ProfileCache {
  std::mutex lock;
  std::unordered_map<std::string, CachedProfile> files;
  uint64_t uses = 0;
};
ProfileCache& Cache() {
  static ProfileCache* cache = new ProfileCache;  // outlives every caller, even at exit
  return *cache;
}
constexpr size_t kCachedFiles = 32;
// Longer than any file system's timestamp tick on the root.
constexpr int64_t kRecentNs = 100 * 1000000;

bool ReadAll(int fd, std::string* bytes) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    if (n == 0) {
      return true;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

// Reads and parses a profile file; nullptr (last error set) when it cannot be read.
std::shared_ptr<const Sections> LoadProfile(LPCWSTR fileName) {
  std::u16string path = fileName != nullptr ? fileName : u"win.ini";
  if (path.find_first_of(u"\\/:") == std::u16string::npos) {
    path = WindowsDirectory() + u"\\" + path;
  }
  std::string host;
  if (!MapPath(path, &host)) {
    return nullptr;
  }
  ProfileCache& cache = Cache();
  struct stat st;
  if (stat(host.c_str(), &st) == 0) {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto found = cache.files.find(host);
    if (found != cache.files.end() && !found->second.recent && found->second.stamp == StampOf(st)) {
      found->second.lastUse = ++cache.uses;
      return found->second.sections;
    }
  }

  timespec started;
  clock_gettime(CLOCK_REALTIME, &started);
  bool existed;
  auto file = OpenHostFile(host, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                           0, &existed);
  if (!file) {
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.files.erase(host);
    return nullptr;
  }
  std::string bytes;
  if (!ReadAll(file->fd, &bytes)) {
    return nullptr;
  }
  if (fstat(file->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  CachedProfile entry;
  entry.stamp = StampOf(st);
  entry.recent = Nanoseconds(st.st_mtim) >= Nanoseconds(started) - kRecentNs ||
                 Nanoseconds(st.st_ctim) >= Nanoseconds(started) - kRecentNs;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto found = cache.files.find(host);
    if (found != cache.files.end() && found->second.bytes == bytes) {
      entry.sections = found->second.sections;  // the same text: keep its parse
    }
  }
  if (!entry.sections) {
    std::u16string text;
    if (!DecodeText(bytes, &text)) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    entry.sections = std::make_shared<const Sections>(Parse(text));
  }
  entry.bytes = std::move(bytes);
  std::shared_ptr<const Sections> sections = entry.sections;
  std::lock_guard<std::mutex> hold(cache.lock);
  entry.lastUse = ++cache.uses;
  cache.files[host] = std::move(entry);
  if (cache.files.size() > kCachedFiles) {
    auto oldest = cache.files.begin();
    for (auto it = cache.files.begin(); it != cache.files.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) {
        oldest = it;
      }
    }
    cache.files.erase(oldest);
  }
  return sections;
}

const IniSection* FindSection(const std::vector<IniSection>& sections, std::u16string_view name) {
  for (const auto& section : sections) {
    if (EqualNoCase(section.name, name)) {
      return &section;
    }
  }
  return nullptr;
}

const IniKey* FindKey(const IniSection* section, std::u16string_view name) {
  if (section != nullptr) {
    for (const auto& key : section->keys) {
      if (EqualNoCase(key.name, name)) {
        return &key;
      }
    }
  }
  return nullptr;
}

DWORD CopyValue(std::u16string_view value, LPWSTR buffer, DWORD size) {
  size_t count = value.size() < size ? value.size() : size - 1;
  std::copy(value.begin(), value.begin() + static_cast<ptrdiff_t>(count), buffer);
  buffer[count] = 0;
  return static_cast<DWORD>(count);
}

// Names as a NUL-separated list ending in one more NUL.
DWORD CopyList(const std::vector<std::u16string_view>& names, LPWSTR buffer, DWORD size) {
  std::u16string joined;
  for (auto name : names) {
    joined += name;
    joined += u'\0';
  }
  if (joined.size() + 1 <= size) {
    std::copy(joined.begin(), joined.end(), buffer);
    buffer[joined.size()] = 0;
    if (joined.empty() && size >= 2) {
      buffer[1] = 0;
    }
    return static_cast<DWORD>(joined.size());
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(joined.begin(), joined.begin() + (size - 2), buffer);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

}  // namespace
}  // namespace kolv

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  if (lpReturnedString == nullptr || nSize == 0) {
    return 0;
  }
  std::u16string_view fallback = lpDefault != nullptr ? std::u16string_view(lpDefault) : std::u16string_view();
  auto loadedSections = kolv::LoadProfile(lpFileName);
  bool loaded = loadedSections != nullptr;
  static const kolv::Sections kNone;
  const kolv::Sections& sections = loaded ? *loadedSections : kNone;
  std::vector<std::u16string_view> names;
  if (lpAppName == nullptr) {
    for (const auto& section : sections) {
      names.push_back(section.name);
    }
    return kolv::CopyList(names, lpReturnedString, nSize);
  }
  const kolv::IniSection* section = kolv::FindSection(sections, lpAppName);
  if (lpKeyName == nullptr) {
    if (section != nullptr) {
      for (const auto& key : section->keys) {
        names.push_back(key.name);
      }
    }
    return kolv::CopyList(names, lpReturnedString, nSize);
  }
  const kolv::IniKey* key = kolv::FindKey(section, lpKeyName);
  if (key == nullptr) {
    if (loaded) {
      SetLastError(ERROR_FILE_NOT_FOUND);  // as Windows reports a missing key
    }
    return kolv::CopyValue(fallback, lpReturnedString, nSize);
  }
  return kolv::CopyValue(key->value, lpReturnedString, nSize);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  std::shared_ptr<const kolv::Sections> sections;
  if (lpAppName == nullptr || lpKeyName == nullptr || !(sections = kolv::LoadProfile(lpFileName))) {
    return static_cast<UINT>(nDefault);
  }
  const kolv::IniKey* key = kolv::FindKey(kolv::FindSection(*sections, lpAppName), lpKeyName);
  if (key == nullptr) {
    return static_cast<UINT>(nDefault);
  }
  std::u16string_view text = key->value;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i++] == u'-';
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
  }
  return negative ? 0u - value : value;
}
