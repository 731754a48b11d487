// The Windows file system lives under one host folder, the root. A drive letter
// is a folder under it and existing names are found case-insensitively, so the
// package's paths run as written; nothing a Windows path says can leave the root.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "errhandlingapi.h"
#include "kfile.h"
#include "kfilestamp.h"
#include "kroot.h"
#include "kutf.h"
#include "winerror.h"

namespace kolv {
namespace {

struct RootState {
  std::mutex lock;
  std::string root;  // realpath of the root folder, no trailing slash
  bool envTried = false;
  std::u16string windowsDirectory = u"C:\\Windows";
};

RootState& State() {
  static RootState* state = new RootState;  // used until exit
  return *state;
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) {
      next = path.size();
    }
    partial = path.substr(0, next);
    if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
      return false;
    }
    pos = next + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Under the state lock.
bool SetRootLocked(RootState& state, const char* hostFolder) {
  if (hostFolder == nullptr || *hostFolder == '\0' || !MakeFolders(hostFolder)) {
    return false;
  }
  char resolved[PATH_MAX];
  if (realpath(hostFolder, resolved) == nullptr) {
    return false;
  }
  if (std::string(resolved) == "/") {
    return false;  // the host's own root is never a Windows file system
  }
  state.root = resolved;
  mkdir((state.root + "/C").c_str(), 0777);  // every Windows has a drive C:
  return true;
}

std::string Root() {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.root.empty() && !state.envTried) {
    state.envTried = true;
    SetRootLocked(state, std::getenv("KOLV_ROOT"));
  }
  return state.root;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool ValidNameChar(char16_t c) {
  if (c < 0x20) {
    return false;
  }
  switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
      return false;
    default:
      return true;
  }
}

// Splits a Windows path into its drive and its normalised components.
// "." and empty components go, ".." removes the previous component and stays
// at the drive root, and the last component loses trailing dots and spaces as
// Windows does ("a.txt." is "a.txt").
bool ParseWindowsPath(std::u16string_view path, char16_t* drive, std::vector<std::u16string>* parts) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\") {
    path.remove_prefix(4);  // the long-path prefix names the same file
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // no network shares here
    return false;
  }
  *drive = u'C';  // the current directory is C:\ .
  if (path.size() >= 2 && path[1] == u':') {
    if (!IsDriveLetter(path[0])) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    *drive = static_cast<char16_t>(path[0] & ~0x20);
    path.remove_prefix(2);
  }
  parts->clear();
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = pos;
    while (end < path.size() && !IsSeparator(path[end])) {
      ++end;
    }
    std::u16string part(path.substr(pos, end - pos));
    if (end == path.size() && part != u"." && part != u"..") {
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) {
        part.pop_back();
      }
    }
    if (part == u"..") {
      if (!parts->empty()) {
        parts->pop_back();
      }
    } else if (!part.empty() && part != u".") {
      for (char16_t c : part) {
        if (!ValidNameChar(c)) {
          SetLastError(ERROR_INVALID_NAME);
          return false;
        }
      }
      parts->push_back(std::move(part));
    }
    pos = end + 1;
  }
  return true;
}

// A symbolic link is followed only when it resolves to a place inside the
// root; one that points out of it (or nowhere) could make a Windows path
// reach the host.
bool LinkStaysInside(const std::string& link, const std::string& root) {
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) {
    return false;
  }
  const std::string target = resolved;
  return target == root || (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
                            target[root.size()] == '/');
}

// A folder's names as last listed, kept while the folder's stamp is
// unchanged. A listing is kept only when the folder had not changed for a
// while before it: a change within the clock tick of the listing could leave
// the stamp as it was.
struct FolderListing {
  FileStamp stamp;
  std::shared_ptr<const FolderNameList> names;
};

std::mutex g_listingsLock;
std::unordered_map<std::string, FolderListing>& Listings() {
  static auto* listings = new std::unordered_map<std::string, FolderListing>;  // used until exit
  return *listings;
}

constexpr long long kSettledNs = 200'000'000;

// The smallest name in the folder equal to part but for case (so the choice
// does not depend on the order of the folder), or empty.
std::string FindNoCase(const std::string& folder, const std::u16string& part) {
  std::shared_ptr<const FolderNameList> names;
  if (!FolderNames(folder, &names)) {
    return {};
  }
  std::string found;
  for (const auto& [wide, name] : *names) {
    if (EqualNoCase(wide, part) && (found.empty() || name < found)) {
      found = name;
    }
  }
  return found;
}

// Appends one component to a host path. While the folder so far exists, an
// existing entry of the same name in another case is used in its place.
// False (ERROR_ACCESS_DENIED) for a link that leads out of the root.
// *plain turns false when the entry was not found under its own name or is a
// link.
bool AppendComponent(std::string* host, const std::u16string& part, bool* folderExists, const std::string& root,
                     bool* plain = nullptr, struct stat* entry = nullptr) {
  std::string written = Utf16ToUtf8(part);
  std::string candidate = *host + "/" + written;
  if (entry != nullptr) entry->st_mode = 0;
  if (*folderExists) {
    struct stat st;
    bool entryFound = lstat(candidate.c_str(), &st) == 0;
    if (!entryFound) {
      if (plain != nullptr) *plain = false;
      std::string found = FindNoCase(*host, part);
      if (found.empty()) {
        *folderExists = false;
      } else {
        candidate = *host + "/" + found;
        entryFound = lstat(candidate.c_str(), &st) == 0;
      }
    }
    if (*folderExists && entryFound && S_ISLNK(st.st_mode)) {
      if (plain != nullptr) *plain = false;
      if (!LinkStaysInside(candidate, root)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      entryFound = stat(candidate.c_str(), &st) == 0;  // what the link leads to
    }
    if (*folderExists && entryFound && entry != nullptr) *entry = st;
    if (*folderExists && (!entryFound || !S_ISDIR(st.st_mode))) {
      *folderExists = false;  // nothing can exist below a file
    }
  }
  *host = std::move(candidate);
  return true;
}

// Folders whose every component was found under the name written, none of
// them a link: the same written folder is that host folder again while it is
// still a folder (not a link) with the same identity, as each name found as
// written is the one a walk takes first. Anything else walks the path anew.
struct KnownFolderEntry {
  std::string host;
  dev_t dev = 0;
  ino_t ino = 0;
};

std::mutex g_foldersLock;
std::unordered_map<std::string, KnownFolderEntry>& Folders() {
  static auto* folders = new std::unordered_map<std::string, KnownFolderEntry>;  // used until exit
  return *folders;
}

bool KnownFolder(const std::string& key, std::string* host) {
  KnownFolderEntry entry;
  {
    std::lock_guard<std::mutex> guard(g_foldersLock);
    auto it = Folders().find(key);
    if (it == Folders().end()) {
      return false;
    }
    entry = it->second;
  }
  struct stat st;
  if (lstat(entry.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != entry.dev ||
      st.st_ino != entry.ino) {
    std::lock_guard<std::mutex> guard(g_foldersLock);
    Folders().erase(key);
    return false;
  }
  *host = std::move(entry.host);
  return true;
}

void KeepFolder(const std::string& key, const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return;
  }
  std::lock_guard<std::mutex> guard(g_foldersLock);
  auto& folders = Folders();
  if (folders.size() >= 1024) {
    folders.clear();
  }
  folders[key] = KnownFolderEntry{host, st.st_dev, st.st_ino};
}

}  // namespace

bool FolderNames(const std::string& folder, std::shared_ptr<const FolderNameList>* names) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    return false;
  }
  return FolderNames(folder, names, st);
}

bool FolderNames(const std::string& folder, std::shared_ptr<const FolderNameList>* names, const struct stat& known) {
  const FileStamp stamp = StampOf(known);
  {
    std::lock_guard<std::mutex> guard(g_listingsLock);
    auto it = Listings().find(folder);
    if (it != Listings().end() && it->second.stamp == stamp) {
      *names = it->second.names;
      return true;
    }
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return false;
  }
  auto listed = std::make_shared<FolderNameList>();
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      listed->emplace_back(Utf8ToUtf16(name), std::move(name));
    }
  }
  closedir(dir);
  *names = listed;
  auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  if (ns(now) - std::max(ns(stamp.mtime), ns(stamp.ctime)) > kSettledNs) {
    std::lock_guard<std::mutex> guard(g_listingsLock);
    auto& listings = Listings();
    if (listings.size() >= 256) {
      listings.clear();
    }
    listings[folder] = FolderListing{stamp, std::move(listed)};
  }
  return true;
}

char16_t FoldCase(char16_t c) {
  if (c < 0x80) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  }
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
    return static_cast<char16_t>(c - 0x20);
  }
  if (c == 0xFF) {
    return 0x178;
  }
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs capitals and small letters; the ranges differ in
    // which of the pair comes first.
    bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) {
      return c;
    }
    if (oddCapitals) {
      return (c & 1) == 0 ? static_cast<char16_t>(c - 1) : c;
    }
    return static_cast<char16_t>(c & ~1);
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) {
    return static_cast<char16_t>(c - 0x20);
  }
  if (c >= 0x430 && c <= 0x44F) {
    return static_cast<char16_t>(c - 0x20);
  }
  if (c >= 0x450 && c <= 0x45F) {
    return static_cast<char16_t>(c - 0x50);
  }
  return c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) {
      return false;
    }
  }
  return true;
}

std::u16string WindowsDirectory() {
  auto& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.windowsDirectory;
}

bool MapPath(std::u16string_view windowsPath, std::string* hostPath) { return MapPath(windowsPath, hostPath, nullptr); }

bool MapPath(std::u16string_view windowsPath, std::string* hostPath, struct stat* entry) {
  std::string root = Root();
  if (root.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  char16_t drive;
  std::vector<std::u16string> parts;
  if (!ParseWindowsPath(windowsPath, &drive, &parts)) {
    return false;
  }
  std::string host;
  bool exists = true;
  // The folder part of the path, as written, under this root.
  std::string key = root;
  key += '\n';
  key += static_cast<char>(drive);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    key += '\\';
    key += Utf16ToUtf8(parts[i]);
  }
  if (!parts.empty() && KnownFolder(key, &host)) {
    if (!AppendComponent(&host, parts.back(), &exists, root, nullptr, entry)) {
      return false;
    }
    *hostPath = std::move(host);
    return true;
  }
  host = root;
  bool plain = true;
  if (!AppendComponent(&host, std::u16string(1, drive), &exists, root, &plain, parts.empty() ? entry : nullptr)) {
    return false;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 == parts.size() && exists && plain) {
      KeepFolder(key, host);
    }
    if (!AppendComponent(&host, parts[i], &exists, root, &plain, i + 1 == parts.size() ? entry : nullptr)) {
      return false;
    }
  }
  *hostPath = std::move(host);
  return true;
}

bool HostToWindowsPath(std::string_view hostPath, std::u16string* windowsPath) {
  std::string root = Root();
  if (root.empty() || hostPath.empty()) {
    return false;
  }
  std::string path(hostPath);
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      return false;
    }
    path = std::string(cwd) + "/" + path;
  }
  auto convert = [&](const std::string& absolute) -> bool {
    std::vector<std::string> parts;
    size_t pos = 1;
    while (pos <= absolute.size()) {
      size_t end = absolute.find('/', pos);
      if (end == std::string::npos) {
        end = absolute.size();
      }
      std::string part = absolute.substr(pos, end - pos);
      if (part == "..") {
        if (!parts.empty()) {
          parts.pop_back();
        }
      } else if (!part.empty() && part != ".") {
        parts.push_back(std::move(part));
      }
      pos = end + 1;
    }
    std::vector<std::string> rootParts;
    for (size_t p = 1; p <= root.size();) {
      size_t end = root.find('/', p);
      if (end == std::string::npos) {
        end = root.size();
      }
      rootParts.push_back(root.substr(p, end - p));
      p = end + 1;
    }
    if (parts.size() <= rootParts.size()) {
      return false;
    }
    for (size_t i = 0; i < rootParts.size(); ++i) {
      if (parts[i] != rootParts[i]) {
        return false;
      }
    }
    const std::string& drive = parts[rootParts.size()];
    if (drive.size() != 1 || !IsDriveLetter(static_cast<unsigned char>(drive[0]))) {
      return false;
    }
    std::u16string out(1, static_cast<char16_t>(drive[0] & ~0x20));
    out += u":\\";
    for (size_t i = rootParts.size() + 1; i < parts.size(); ++i) {
      if (i > rootParts.size() + 1) {
        out += u'\\';
      }
      out += Utf8ToUtf16(parts[i]);
    }
    *windowsPath = std::move(out);
    return true;
  };
  if (convert(path)) {
    return true;
  }
  // A path that reaches the root through a link.
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr && convert(resolved);
}

}  // namespace kolv

BOOL WINAPI KolvSetRoot(const char* hostFolder) {
  auto& state = kolv::State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.envTried = true;
  if (hostFolder == nullptr) {
    hostFolder = std::getenv("KOLV_ROOT");
  }
  if (!kolv::SetRootLocked(state, hostFolder)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

const char* WINAPI KolvGetRoot(void) {
  static thread_local std::string answer;  // stays valid until this thread asks again
  answer = kolv::Root();
  return answer.c_str();
}

BOOL WINAPI KolvSetWindowsDirectory(LPCWSTR windowsPath) {
  if (windowsPath == nullptr || windowsPath[0] == 0 || windowsPath[1] != u':' ||
      !kolv::IsDriveLetter(windowsPath[0]) || !kolv::IsSeparator(windowsPath[2])) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char16_t drive;
  std::vector<std::u16string> parts;
  if (!kolv::ParseWindowsPath(windowsPath, &drive, &parts)) {
    return FALSE;
  }
  std::u16string normal(1, drive);
  normal += u":";
  for (const auto& part : parts) {
    normal += u'\\';
    normal += part;
  }
  if (parts.empty()) {
    normal += u'\\';
  }
  auto& state = kolv::State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.windowsDirectory = std::move(normal);
  return TRUE;
}
