// The .XPB cache beside a data file: written after a compilation, read back
// while it is not older than the data file. A cache is outside input, so its
// structure is checked before any link in it is followed.
//
// Several processes may find the cache missing at once (a dozen printers added
// together), and a printer upgrade deletes it under their feet. So a cache is
// written whole under a name of its writer's own and renamed over the old one,
// and readers open it sharing delete: a reader sees the old cache or the new
// one, never part of one, and neither a writer nor the delete waits on it.
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "keyword_table.h"
#include "map_file.h"
#include "model_desc.h"

namespace {

constexpr DWORD kMaxCacheSize = 16u << 20;  // far above any real description
constexpr DWORD kMinImageSize = sizeof(ModelDesc) + sizeof(DWORD);

bool IsNone(const void* p) { return p == nullptr || p == reinterpret_cast<const void*>(static_cast<intptr_t>(-1)); }

DWORD ReadU32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A name at an offset: inside the image, aligned, and ending before the trailer.
bool NameInside(const BYTE* image, DWORD end, ULONGLONG offset) {
  if (offset < sizeof(ModelDesc) || offset >= end || offset % sizeof(WCHAR) != 0) {
    return false;
  }
  for (ULONGLONG at = offset; at + sizeof(WCHAR) <= end; at += sizeof(WCHAR)) {
    WCHAR c;
    std::memcpy(&c, image + at, sizeof c);
    if (c == 0) {
      return true;
    }
  }
  return false;
}

// The image as it lies in the file (offsets, not pointers). Links must point
// forward inside the image, every record must fit before the trailer, and the
// counts in the header and the nodes must match what the links reach.
bool CheckXpbImage(const BYTE* image, DWORD size) {
  if (size < kMinImageSize || size > kMaxCacheSize) {
    return false;
  }
  ModelDesc header;
  std::memcpy(&header, image, sizeof header);
  if (header.magic != MODEL_DESC_MAGIC || ReadU32(image + size - sizeof(DWORD)) != MODEL_DESC_MAGIC ||
      header.totalSize != size || header.formatVersion != MODEL_DESC_FORMAT) {
    return false;
  }
  const DWORD end = size - sizeof(DWORD);  // the trailer is no part of any record
  ULONGLONG floor = sizeof(ModelDesc);
  DWORD sections = 0;
  for (ULONGLONG at = header.firstSection; at != 0;) {
    if (at < floor || at % 8 != 0 || at + sizeof(ModelSection) > end || ++sections > header.sectionCount) {
      return false;
    }
    ModelSection node;
    std::memcpy(&node, image + at, sizeof node);
    const KeywordRow* row = FindKeywordRow(node.id);
    if (row == nullptr || !NameInside(image, end, node.name) || (node.firstItem == 0) != (node.itemCount == 0) ||
        (node.itemCount != 0 && node.defaultItem >= node.itemCount) || (node.itemCount == 0 && node.defaultItem != 0)) {
      return false;
    }
    floor = at + sizeof(ModelSection);
    ULONGLONG item = node.firstItem;
    for (WORD i = 0; i < node.itemCount; ++i) {
      if (item < floor || item % 8 != 0 || item + row->recordSize > end) {
        return false;
      }
      ModelItem header16;
      std::memcpy(&header16, image + item, sizeof header16);
      bool last = i + 1 == node.itemCount;
      if (!NameInside(image, end, header16.name) || (header16.next == 0) != last) {
        return false;
      }
      floor = item + row->recordSize;
      item = header16.next;
    }
    at = node.next;
  }
  return sections == header.sectionCount;
}

// Offsets to pointers: each link is rebased before it is followed.
void OffsetsToLinks(ModelDesc* desc) {
  if (desc->firstSection == 0) {
    return;
  }
  auto base = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(desc));
  desc->firstSection += base;
  for (ModelSection* section = ModelFirstSection(desc); section != nullptr; section = ModelNextSection(section)) {
    section->name += base;
    if (section->firstItem != 0) {
      section->firstItem += base;
    }
    for (ModelItem* item = ModelFirstItem(section); item != nullptr; item = ModelNextItem(item)) {
      item->name += base;
      if (item->next != 0) {
        item->next += base;
      }
    }
    if (section->next != 0) {
      section->next += base;
    }
  }
}

// Pointers to offsets: each link is followed before it is rebased.
void LinksToOffsets(ModelDesc* desc) {
  auto base = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(desc));
  ModelSection* section = ModelFirstSection(desc);
  if (section != nullptr) {
    desc->firstSection -= base;
  }
  while (section != nullptr) {
    ModelSection* next = ModelNextSection(section);
    ModelItem* item = ModelFirstItem(section);
    section->name -= base;
    if (item != nullptr) {
      section->firstItem -= base;
    }
    while (item != nullptr) {
      ModelItem* nextItem = ModelNextItem(item);
      item->name -= base;
      if (nextItem != nullptr) {
        item->next -= base;
      }
      item = nextItem;
    }
    if (next != nullptr) {
      section->next -= base;
    }
    section = next;
  }
}

HANDLE OpenForReading(LPCWSTR path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool LastWriteTime(LPCWSTR path, FILETIME* time) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  BOOL ok = GetFileTime(file, nullptr, nullptr, time);
  CloseHandle(file);
  return ok != FALSE;
}

// The cache read whole when it is valid, else NULL.
ModelDesc* ReadCache(HANDLE cache) {
  DWORD high = 0;
  DWORD size = GetFileSize(cache, &high);
  if (size == INVALID_FILE_SIZE || high != 0 || size < kMinImageSize || size > kMaxCacheSize) {
    return nullptr;
  }
  auto* block = static_cast<BYTE*>(GlobalAlloc(GPTR, size));
  if (block == nullptr) {
    return nullptr;
  }
  DWORD read = 0;
  if (!ReadFile(cache, block, size, &read, nullptr) || read != size || !CheckXpbImage(block, size)) {
    GlobalFree(block);
    return nullptr;
  }
  auto* desc = reinterpret_cast<ModelDesc*>(block);
  RelocateModelDesc(desc);
  desc->loadFlags = 0;
  return desc;
}

// The writer's own name beside the cache: process, thread and a count, so no
// two writers, nor two attempts of one thread, share it.
std::u16string WorkName(LPCWSTR cachePath) {
  static std::atomic<unsigned> count{0};
  std::string tail = "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId()) + "-" +
                     std::to_string(count.fetch_add(1)) + ".tmp";
  return std::u16string(cachePath) + std::u16string(tail.begin(), tail.end());
}

bool WriteCache(LPCWSTR cachePath, ModelDesc* desc) {
  const std::u16string work = WorkName(cachePath);
  HANDLE cache = CreateFileW(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (cache == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(cache, desc, desc->totalSize, &written, nullptr);
  CloseHandle(cache);
  if (!ok || written != desc->totalSize || !MoveFileExW(work.c_str(), cachePath, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(work.c_str());
    return false;
  }
  return true;
}

ModelDesc* LoadOrBuild(LPCWSTR dataFilePath, bool* compiled) {
  *compiled = false;
  if (IsNone(dataFilePath) || dataFilePath[0] == 0) {
    return nullptr;
  }
  WCHAR cachePath[MAX_PATH];
  FILETIME dataTime;
  if (!MakeCachePath(cachePath, dataFilePath) || !LastWriteTime(dataFilePath, &dataTime)) {
    return nullptr;
  }
  HANDLE cache = OpenForReading(cachePath);
  if (cache != INVALID_HANDLE_VALUE) {
    FILETIME cacheTime;
    if (!GetFileTime(cache, nullptr, nullptr, &cacheTime)) {
      CloseHandle(cache);
      return nullptr;
    }
    ModelDesc* desc = CompareFileTime(&cacheTime, &dataTime) >= 0 ? ReadCache(cache) : nullptr;
    CloseHandle(cache);
    if (desc != nullptr) {
      return desc;
    }
  }
  ModelDesc* desc = CompileDescription(dataFilePath);
  if (desc == nullptr) {
    return nullptr;
  }
  LinksToOffsets(desc);
  if (!WriteCache(cachePath, desc)) {
    GlobalFree(desc);
    return nullptr;
  }
  RelocateModelDesc(desc);
  desc->loadFlags |= MODEL_DESC_COMPILED;
  *compiled = true;
  return desc;
}

// A copy of the mapped cache when it is valid.
ModelDesc* CopyMappedCache(LPCWSTR cachePath) {
  HANDLE file = OpenForReading(cachePath);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  LPVOID view = nullptr;
  if (size != INVALID_FILE_SIZE && high == 0 && size != 0) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
      view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  if (view == nullptr) {
    return nullptr;
  }
  ModelDesc* copy = nullptr;
  if (CheckXpbImage(static_cast<const BYTE*>(view), size)) {
    copy = static_cast<ModelDesc*>(GlobalAlloc(GMEM_FIXED, size));
    if (copy != nullptr) {
      std::memcpy(copy, view, size);
    }
  }
  UnmapViewOfFile(view);
  if (copy != nullptr) {
    RelocateModelDesc(copy);
    copy->loadFlags = 0;
  }
  return copy;
}

}  // namespace

BOOL MakeCachePath(LPWSTR cachePath, LPCWSTR dataFilePath) {
  if (IsNone(cachePath) || IsNone(dataFilePath)) {
    return FALSE;
  }
  std::u16string_view path(dataFilePath);
  size_t nameStart = path.find_last_of(u"\\/");
  nameStart = nameStart == std::u16string_view::npos ? 0 : nameStart + 1;
  size_t dot = path.rfind(u'.');
  size_t stem = (dot != std::u16string_view::npos && dot >= nameStart) ? dot : path.size();
  constexpr std::u16string_view kExtension = u".XPB";
  if (stem + kExtension.size() > MAX_PATH - 1) {
    return FALSE;
  }
  std::memmove(cachePath, dataFilePath, stem * sizeof(WCHAR));
  std::memcpy(cachePath + stem, kExtension.data(), kExtension.size() * sizeof(WCHAR));
  cachePath[stem + kExtension.size()] = 0;
  return TRUE;
}

void RelocateModelDesc(ModelDesc* desc) {
  if (IsNone(desc)) {
    return;
  }
  OffsetsToLinks(desc);
}

ModelDesc* LoadOrBuildXpb(LPCWSTR dataFilePath) {
  bool compiled;
  return LoadOrBuild(dataFilePath, &compiled);
}

BOOL CheckModelDesc(LPCWSTR dataFilePath) {
  ModelDesc* desc = LoadOrBuildXpb(dataFilePath);
  if (desc == nullptr) {
    return FALSE;
  }
  DWORD sections = 0;
  for (ModelSection* s = ModelFirstSection(desc); s != nullptr; s = ModelNextSection(s)) {
    ++sections;
  }
  BOOL ok = sections == desc->sectionCount ? TRUE : FALSE;
  GlobalFree(desc);
  return ok;
}

ModelDesc* LoadModelDesc(LPCWSTR dataFilePath) {
  WCHAR cachePath[MAX_PATH];
  if (IsNone(dataFilePath) || !MakeCachePath(cachePath, dataFilePath)) {
    return nullptr;
  }
  FILETIME dataTime, cacheTime;
  bool fresh = LastWriteTime(cachePath, &cacheTime) && LastWriteTime(dataFilePath, &dataTime) &&
               CompareFileTime(&cacheTime, &dataTime) >= 0;
  ModelDesc* desc = fresh ? CopyMappedCache(cachePath) : nullptr;
  if (desc == nullptr) {
    // Missing, stale or damaged (a damaged cache would otherwise stay in the way
    // until the data file changes). The image just built is the one written, so
    // it is answered as it is: the cache may already be gone again (a printer
    // upgrade deletes it) or replaced by another process's.
    desc = LoadOrBuildXpb(dataFilePath);
    if (desc != nullptr) {
      desc->loadFlags |= MODEL_DESC_COMPILED;
    }
  }
  return desc;
}
