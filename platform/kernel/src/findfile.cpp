// FindFirstFileW / FindNextFileW: the entries of one folder whose names match a
// pattern with * and ?, compared case-insensitively as on Windows.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "kfile.h"
#include "kroot.h"
#include "kutf.h"
#include "winerror.h"

namespace kolv {
namespace {

struct FindObject : KernelObject {
  FindObject() : KernelObject(ObjectKind::FindFile) {}
  std::string folder;
  std::vector<std::string> names;  // matching host names, in order
  size_t next = 0;
};

// Classic wildcard match: * any run of characters, ? any one character.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') {
    ++p;
  }
  return p == pattern.size();
}

// Windows' own readings of two patterns: "*.*" is every name, and a pattern
// ending in "." also matches names without an extension.
bool NameMatches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*" || pattern == u"*") {
    return true;
  }
  if (WildcardMatch(pattern, name)) {
    return true;
  }
  if (!pattern.empty() && pattern.back() == u'.' && name.find(u'.') == std::u16string_view::npos) {
    return WildcardMatch(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

bool Fill(const std::string& folder, const std::string& name, WIN32_FIND_DATAW* data) {
  std::u16string wide = Utf8ToUtf16(name);
  struct stat st;
  if (wide.size() >= MAX_PATH || stat((folder + "/" + name).c_str(), &st) != 0) {
    return false;
  }
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = AttributesOf(st);
  data->ftCreationTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  data->ftLastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  data->ftLastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::copy(wide.begin(), wide.end(), data->cFileName);
  return true;
}

// Hands out the next entry that still exists.
bool NextEntry(FindObject& find, WIN32_FIND_DATAW* data) {
  while (find.next < find.names.size()) {
    if (Fill(find.folder, find.names[find.next++], data)) {
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace kolv

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view path(lpFileName);
  size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos && path.size() >= 2 && path[1] == u':') {
    cut = 1;
  }
  std::u16string folder = cut == std::u16string_view::npos ? std::u16string(u".") : std::u16string(path.substr(0, cut + 1));
  std::u16string pattern(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
  while (!pattern.empty() && pattern.back() == u' ') {
    pattern.pop_back();
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  for (char16_t c : pattern) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u':') {
      SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
  }
  auto find = std::make_shared<kolv::FindObject>();
  struct stat found;
  if (!kolv::MapPath(folder, &find->folder, &found)) {
    return INVALID_HANDLE_VALUE;
  }
  // The names only: each entry's attributes are looked at as it is returned.
  std::shared_ptr<const kolv::FolderNameList> names;
  errno = 0;
  const bool listed = S_ISDIR(found.st_mode) ? kolv::FolderNames(find->folder, &names, found)
                                             : kolv::FolderNames(find->folder, &names);
  if (!listed) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : kolv::ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::pair<std::u16string, std::string>> matches;
  for (const auto& [wide, name] : *names) {
    if (kolv::NameMatches(pattern, wide)) {
      std::u16string key;
      for (char16_t c : wide) {
        key += kolv::FoldCase(c);
      }
      matches.emplace_back(std::move(key), name);
    }
  }
  // In name order, as NTFS answers, whatever order the host folder keeps.
  std::sort(matches.begin(), matches.end());
  for (auto& match : matches) {
    find->names.push_back(std::move(match.second));
  }
  if (!kolv::NextEntry(*find, lpFindFileData)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return kolv::NewHandle(find);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = kolv::LookupHandleAs<kolv::FindObject>(hFindFile, kolv::ObjectKind::FindFile);
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!kolv::NextEntry(*find, lpFindFileData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  if (!kolv::LookupHandleAs<kolv::FindObject>(hFindFile, kolv::ObjectKind::FindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return kolv::ReleaseHandle(hFindFile) ? TRUE : FALSE;
}
