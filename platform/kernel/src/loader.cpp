// The loader: Windows module names over dlopen. Each module is one record
// under one recursive loader lock, which is held while entry points run (as
// the Windows loader lock is), so an entry point may load other modules.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "errhandlingapi.h"
#include "kfile.h"
#include "kloader.h"
#include "kroot.h"
#include "kutf.h"
#include "winerror.h"

namespace kolv {
namespace {

typedef BOOL(WINAPI* EntryProc)(HINSTANCE module, DWORD reason, LPVOID reserved);

constexpr DWORD kNoEntryFlags = DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE |
                                LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE;
constexpr DWORD kKnownFlags = kNoEntryFlags | LOAD_WITH_ALTERED_SEARCH_PATH;

struct Module {
  void* dl = nullptr;
  std::string host;  // the file it was mapped from
  struct link_map* map = nullptr;
  std::u16string windowsPath;
  long refs = 0;
  bool attached = false;
  bool main = false;
  EntryProc entry = nullptr;
  bool resourcesLooked = false;
  const KOLV_RESOURCE_TABLE* resources = nullptr;
  struct stat file{};  // of host, when it was mapped
};

// A module freed to its last reference is detached and its handle ends, but
// its mapping is kept: loading the same unchanged file again attaches it anew
// without mapping and relocating it once more (a driver loads its helper
// libraries for each device it makes).
struct Parked {
  void* dl = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

bool SameFile(const Parked& p, const struct stat& st) {
  return p.dev == st.st_dev && p.ino == st.st_ino && p.size == st.st_size && p.mtime.tv_sec == st.st_mtim.tv_sec &&
         p.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

struct Loader {
  std::recursive_mutex lock;
  std::map<HMODULE, std::unique_ptr<Module>> modules;
  std::map<std::string, Parked> parked;  // by host path
  // What a mapping's own symbols resolved to (null: none), asked once per
  // mapping: dlsym and dladdr search its tables every time.
  std::map<void*, std::unordered_map<std::string, void*>> symbols;
  // Module handles are distinct, 64 KB apart as on Windows, and never reused,
  // so a stale handle is refused rather than taken for a newer module.
  uintptr_t nextHandle = 0x10000000;
  HMODULE mainHandle = nullptr;
};

Loader& TheLoader() {
  static Loader* loader = new Loader;  // lives until exit, after every user
  return *loader;
}

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) {
      return false;
    }
  }
  return true;
}

std::u16string_view FileNameOf(std::u16string_view path) {
  size_t cut = path.find_last_of(u"\\/:");
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

bool HasDirectory(std::u16string_view path) { return path.find_first_of(u"\\/:") != std::u16string_view::npos; }

// A name without extension gets ".DLL"; a trailing "." means none is wanted.
std::u16string WithExtension(std::u16string_view name) {
  std::u16string out(name);
  std::u16string_view file = FileNameOf(out);
  if (!file.empty() && file.back() == u'.') {
    out.pop_back();
  } else if (file.find(u'.') == std::u16string_view::npos) {
    out += u".DLL";
  }
  return out;
}

// A symbol that the module itself defines, not one of its dependencies.
void* LookUpOwnSymbol(const Module& m, const char* name) {
  dlerror();
  void* p = dlsym(m.dl, name);
  if (!p) {
    return nullptr;
  }
  Dl_info info;
  struct link_map* owner = nullptr;
  if (!dladdr1(p, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != m.map) {
    return nullptr;
  }
  return p;
}

void* OwnSymbol(const Module& m, const char* name) {
  auto& known = TheLoader().symbols[m.dl];
  const auto it = known.find(name);
  if (it != known.end()) return it->second;
  void* p = LookUpOwnSymbol(m, name);
  known.emplace(name, p);
  return p;
}

std::atomic<uint64_t> g_mappingsGone{0};
void MappingGone() { g_mappingsGone.fetch_add(1); }

// dlclose of a mapping that may be its last: what was known of its symbols
// goes with it unless a module or a parked mapping still holds it.
void CloseMapping(Loader& l, void* dl) {
  dlclose(dl);
  for (const auto& [handle, m] : l.modules) {
    if (m->dl == dl) return;
  }
  for (const auto& [host, p] : l.parked) {
    if (p.dl == dl) return;
  }
  l.symbols.erase(dl);
  MappingGone();
}

Module* Find(Loader& l, HMODULE handle) {
  auto it = l.modules.find(handle);
  return it == l.modules.end() ? nullptr : it->second.get();
}

std::string MainHostPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

HMODULE MainHandle(Loader& l) {
  if (!l.mainHandle) {
    auto m = std::make_unique<Module>();
    m->main = true;
    m->dl = dlopen(nullptr, RTLD_NOW);
    dlinfo(m->dl, RTLD_DI_LINKMAP, &m->map);
    std::string host = MainHostPath();
    if (!HostToWindowsPath(host, &m->windowsPath)) {
      m->windowsPath = Utf8ToUtf16(host);  // outside the root it has no Windows path
    }
    m->refs = 1;
    m->attached = true;
    l.mainHandle = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
    l.modules.emplace(l.mainHandle, std::move(m));
  }
  return l.mainHandle;
}

// Module to use for a handle; NULL stands for the main program.
Module* Resolve(Loader& l, HMODULE handle) { return Find(l, handle ? handle : MainHandle(l)); }

HMODULE FindLoadedByName(Loader& l, std::u16string_view name) {
  for (auto& [handle, m] : l.modules) {
    bool match = HasDirectory(name) ? SameNoCase(m->windowsPath, name) : SameNoCase(FileNameOf(m->windowsPath), name);
    if (!m->main && match) {
      return handle;
    }
  }
  return nullptr;
}

// A file at a Windows path, with what the path walk found there.
bool IsFile(std::u16string_view path, std::string* host, struct stat* st) {
  return MapPath(path, host, st) && S_ISREG(st->st_mode);
}

// The host file for a Windows module name, by the search order for bare names.
bool Locate(std::u16string_view name, std::string* host, struct stat* st) {
  if (HasDirectory(name)) {
    return IsFile(name, host, st);
  }
  std::u16string mainPath;
  std::string mainHost = MainHostPath();
  if (HostToWindowsPath(mainHost, &mainPath)) {
    std::u16string_view dir(mainPath);
    dir = dir.substr(0, dir.size() - FileNameOf(dir).size());
    if (IsFile(std::u16string(dir) + std::u16string(name), host, st)) {
      return true;
    }
  }
  return IsFile(WindowsDirectory() + u"\\System32\\" + std::u16string(name), host, st);
}

// Calls the attach of a module that has not seen one; false when it refuses.
bool Attach(HMODULE handle, Module& m) {
  m.attached = true;
  if (m.entry && !m.entry(reinterpret_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, nullptr)) {
    m.entry(reinterpret_cast<HINSTANCE>(handle), DLL_PROCESS_DETACH, nullptr);
    m.attached = false;
    return false;
  }
  return true;
}

void Unload(Loader& l, HMODULE handle, bool park = false) {
  auto it = l.modules.find(handle);
  std::unique_ptr<Module> m = std::move(it->second);
  l.modules.erase(it);
  if (park && !m->host.empty()) {
    // Parked with the identity of the file it was mapped from: a later
    // load maps the file again if it has changed since.
    const struct stat& st = m->file;
    bool shared = false;  // still mapped under another handle
    for (auto& [h, other] : l.modules) shared = shared || other->dl == m->dl;
    if (!shared) {
      auto old = l.parked.find(m->host);
      if (old != l.parked.end() && old->second.dl != m->dl) {
        void* gone = old->second.dl;
        l.parked.erase(old);
        CloseMapping(l, gone);
      }
      l.parked[m->host] = Parked{m->dl, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
      return;
    }
  }
  CloseMapping(l, m->dl);
}

// The parked mapping of `host` when the file is still the one it came from.
void* Unpark(Loader& l, const std::string& host, const struct stat& st) {
  auto it = l.parked.find(host);
  if (it == l.parked.end()) return nullptr;
  void* dl = it->second.dl;
  const bool same = SameFile(it->second, st);
  l.parked.erase(it);
  if (same) return dl;
  CloseMapping(l, dl);
  return nullptr;
}

HMODULE Load(LPCWSTR fileName, DWORD flags) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool callEntry = (flags & kNoEntryFlags) == 0;
  std::u16string name = WithExtension(fileName);
  auto& l = TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  MainHandle(l);

  // A module already loaded under this name, or this path, takes one more
  // reference, as on Windows.
  HMODULE handle = FindLoadedByName(l, name);
  std::string host;
  struct stat file{};
  void* dl = nullptr;
  if (!handle) {
    if (!Locate(name, &host, &file)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    dl = Unpark(l, host, file);
    if (!dl) dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
      const char* why = dlerror();
      // A dependency that cannot be found reads as a missing module, as on Windows.
      bool missing = why && std::strstr(why, "cannot open shared object file");
      SetLastError(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    for (auto& [h, m] : l.modules) {
      if (m->dl == dl) {  // the same file under another name
        CloseMapping(l, dl);
        handle = h;
        break;
      }
    }
  }
  if (handle) {
    Module& m = *l.modules[handle];
    ++m.refs;
    if (callEntry && !m.attached && !Attach(handle, m)) {
      --m.refs;
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
    return handle;
  }

  auto m = std::make_unique<Module>();
  m->dl = dl;
  m->host = host;
  m->file = file;
  dlinfo(dl, RTLD_DI_LINKMAP, &m->map);
  if (!HostToWindowsPath(host, &m->windowsPath)) {
    m->windowsPath = name;
  }
  m->refs = 1;
  for (const char* entryName : {"DllMain", "DllEntryPoint", "DllInitialize"}) {
    if (void* p = OwnSymbol(*m, entryName)) {
      m->entry = reinterpret_cast<EntryProc>(p);
      break;
    }
  }
  handle = reinterpret_cast<HMODULE>(l.nextHandle);
  l.nextHandle += 0x10000;
  Module& module = *m;
  l.modules.emplace(handle, std::move(m));  // registered first: the entry point may ask for its own name
  if (callEntry && !Attach(handle, module)) {
    Unload(l, handle);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return handle;
}

}  // namespace

uint64_t MappingsGone() { return g_mappingsGone.load(); }

bool ModuleResources(HMODULE module, const KOLV_RESOURCE_TABLE** table) {
  auto& l = TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  Module* m = Resolve(l, module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!m->resourcesLooked) {
    m->resourcesLooked = true;
    if (void* p = OwnSymbol(*m, KOLV_RESOURCE_TABLE_EXPORT)) {
      m->resources = reinterpret_cast<KOLV_RESOURCE_TABLE_PROC>(p)();
    }
  }
  *table = m->resources;
  return true;
}

bool ResourceBelongs(HMODULE module, const KOLV_RESOURCE* entry) {
  auto& l = TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  for (auto& [handle, m] : l.modules) {
    if (module && handle != module) {
      continue;
    }
    const KOLV_RESOURCE_TABLE* t = m->resources;
    if (t && t->entries && std::less_equal<const KOLV_RESOURCE*>()(t->entries, entry) &&
        std::less<const KOLV_RESOURCE*>()(entry, t->entries + t->count)) {
      return true;
    }
  }
  return false;
}

}  // namespace kolv

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) { return kolv::Load(lpLibFileName, 0); }

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (hFile || (dwFlags & ~kolv::kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return kolv::Load(lpLibFileName, dwFlags);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  auto& l = kolv::TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  kolv::Module* m = kolv::Find(l, hLibModule);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->main || --m->refs > 0) {
    return TRUE;
  }
  if (m->attached && m->entry) {
    m->entry(reinterpret_cast<HINSTANCE>(hLibModule), DLL_PROCESS_DETACH, nullptr);
  }
  kolv::Unload(l, hLibModule, true);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  auto& l = kolv::TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  kolv::Module* m = kolv::Resolve(l, hModule);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Ordinals do not exist here.
  void* p = IS_INTRESOURCE(lpProcName) ? nullptr : kolv::OwnSymbol(*m, lpProcName);
  if (!p) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(p);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  auto& l = kolv::TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  kolv::Module* m = kolv::Resolve(l, hModule);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::u16string& path = m->windowsPath;
  if (path.size() >= nSize) {
    path.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  path.copy(lpFilename, path.size());
  lpFilename[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  auto& l = kolv::TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  if (!lpModuleName) {
    return kolv::MainHandle(l);
  }
  HMODULE handle = kolv::FindLoadedByName(l, kolv::WithExtension(lpModuleName));
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
  }
  return handle;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
  auto& l = kolv::TheLoader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  if (!kolv::Find(l, hLibModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // thread notifications are never sent
}
