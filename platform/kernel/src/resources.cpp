// Resources from a module's exported table (format in libloaderapi.h).
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "errhandlingapi.h"
#include "kloader.h"
#include "winerror.h"
#include "winnls.h"

namespace {

// Upper-cases only the ASCII letters a to z (u'q' becomes u'Q'), leaving every other character as
// it is, so name matching ignores case just for ASCII.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// An id, or a name; "#123" is the id 123.
struct ResId {
  bool isId = false;
  ULONG_PTR id = 0;
  LPCWSTR name = nullptr;
};

// Integer resources are kept as ids; a name of '#' followed only by digits becomes an id if the
// value fits in 16 bits. For example, "#70000" passes 0xFFFF after the fifth digit, and "#12a"
// stops at 'a', so both stay names, as does a lone "#".
ResId Parse(LPCWSTR p) {
  ResId r;
  if (IS_INTRESOURCE(p)) {
    r.isId = true;
    r.id = reinterpret_cast<ULONG_PTR>(p);
    return r;
  }
  if (p[0] == u'#' && p[1]) {
    ULONG_PTR value = 0;
    const char16_t* c = p + 1;
    // Testing the bound before each digit stops the value from growing past 655359, so it cannot
    // overflow.
    for (; *c >= u'0' && *c <= u'9' && value <= 0xFFFF; ++c) {
      value = value * 10 + static_cast<ULONG_PTR>(*c - u'0');
    }
    if (!*c && value <= 0xFFFF) {
      r.isId = true;
      r.id = value;
      return r;
    }
  }
  r.name = p;
  return r;
}

// An id only matches an equal id and never a name. Names are compared character by character after
// Fold, and the final compare makes a prefix fail: "ab" against "ABC" ends with Fold(0) != u'C'.
bool Matches(LPCWSTR entry, const ResId& wanted) {
  ResId e = Parse(entry);
  if (e.isId || wanted.isId) {
    return e.isId && wanted.isId && e.id == wanted.id;
  }
  const char16_t* a = e.name;
  const char16_t* b = wanted.name;
  while (*a && Fold(*a) == Fold(*b)) {
    ++a;
    ++b;
  }
  return Fold(*a) == Fold(*b);
}

// The entries of a table by numeric type and name (the first of each pair
// in table order, as the scan below finds it), for the lookups by id that
// strings and most resources are: the tables run to thousands of entries.
struct IdIndex {
  // The table's entries pointer and count when the index was built; a mismatch makes FindById
  // rebuild it.
  const KOLV_RESOURCE* entries = nullptr;
  DWORD count = 0;
  // The key puts the type id in the high 32 bits and the name id in the low ones, so type 6 with
  // name 1 gives 0x600000001.
  std::unordered_map<uint64_t, const KOLV_RESOURCE*> byId;
  // Every numeric type in the table, so a miss can tell an unknown type from an unknown name.
  std::unordered_set<ULONG_PTR> types;
};

std::mutex g_indexLock;
uint64_t g_indexedAt = 0;  // kolv::MappingsGone() when the indexes were made
std::unordered_map<const KOLV_RESOURCE_TABLE*, IdIndex>& Indexes() {
  static auto* indexes = new std::unordered_map<const KOLV_RESOURCE_TABLE*, IdIndex>;  // used until exit
  return *indexes;
}

// Looks up an id pair; false when the table cannot be indexed here.
bool FindById(const KOLV_RESOURCE_TABLE* table, ULONG_PTR type, ULONG_PTR name, const KOLV_RESOURCE** found,
              bool* typeSeen) {
  std::lock_guard<std::mutex> guard(g_indexLock);
  auto& indexes = Indexes();
  // All indexes are dropped when MappingsGone() differs from the value recorded, or when 64 tables
  // are already cached.
  if (g_indexedAt != kolv::MappingsGone() || indexes.size() >= 64) {
    indexes.clear();
    g_indexedAt = kolv::MappingsGone();
  }
  // A newly created index has null entries, and Find has already rejected a table with null
  // entries, so the check below always builds it.
  IdIndex& index = indexes[table];
  if (index.entries != table->entries || index.count != table->count) {
    index = IdIndex{table->entries, table->count, {}, {}};
    for (DWORD i = 0; i < table->count; ++i) {
      const ResId t = Parse(table->entries[i].type), n = Parse(table->entries[i].name);
      if (!t.isId) continue;
      index.types.insert(t.id);
      // emplace keeps the first pair it meets, which is the same entry the linear scan in Find
      // would return.
      if (n.isId) index.byId.emplace((uint64_t{t.id} << 32) | n.id, &table->entries[i]);
    }
  }
  const auto it = index.byId.find((uint64_t{type} << 32) | name);
  *found = it == index.byId.end() ? nullptr : it->second;
  *typeSeen = index.types.count(type) != 0;
  return true;
}

const KOLV_RESOURCE* Find(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const KOLV_RESOURCE_TABLE* table;
  if (!kolv::ModuleResources(module, &table)) {
    return nullptr;
  }
  if (!table || !table->entries) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  ResId wantedType = Parse(type);
  ResId wantedName = Parse(name);
  bool typeSeen = false;
  // The hashed lookup is used only when both the type and the name are ids; any name falls through
  // to the scan below.
  if (wantedType.isId && wantedName.isId) {
    const KOLV_RESOURCE* found = nullptr;
    if (FindById(table, wantedType.id, wantedName.id, &found, &typeSeen)) {
      if (found == nullptr) SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
      return found;
    }
  }
  for (DWORD i = 0; i < table->count; ++i) {
    const KOLV_RESOURCE& e = table->entries[i];
    if (!Matches(e.type, wantedType)) {
      continue;
    }
    // Any match on type alone is recorded, so the error set at the end can tell a missing type
    // from a missing name.
    typeSeen = true;
    if (Matches(e.name, wantedName)) {
      return &e;
    }
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The handle is the entry's own address, as FindResourceW returns it, and is used only once
// ResourceBelongs accepts it for this module.
const KOLV_RESOURCE* Checked(HMODULE module, HRSRC info) {
  auto* entry = reinterpret_cast<const KOLV_RESOURCE*>(info);
  if (!entry || !kolv::ResourceBelongs(module, entry)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return entry;
}

// The string's text and length in characters, or NULL.
const WCHAR* FindString(HINSTANCE module, UINT id, int* length) {
  // Larger values cannot be taken as resource ids, so an id such as 70000 is reported as not
  // found.
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const KOLV_RESOURCE* e = Find(module, MAKEINTRESOURCEW(id), RT_STRING);
  if (!e) {
    return nullptr;
  }
  *length = static_cast<int>(e->size / sizeof(WCHAR));
  return static_cast<const WCHAR*>(e->data);
}

}  // namespace

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return reinterpret_cast<HRSRC>(const_cast<KOLV_RESOURCE*>(Find(hModule, lpName, lpType)));
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const KOLV_RESOURCE* e = Checked(hModule, hResInfo);
  // LockResource returns this same pointer unchanged, and FreeResource does nothing with it.
  return e ? const_cast<void*>(e->data) : nullptr;
}

LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const KOLV_RESOURCE* e = Checked(hModule, hResInfo);
  return e ? e->size : 0;
}

BOOL WINAPI FreeResource(HGLOBAL hResData) {
  (void)hResData;
  return FALSE;
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int length = 0;
  const WCHAR* text = FindString(hInstance, uID, &length);
  // A zero size makes the buffer receive a pointer to the table's own text rather than a copy, or
  // null when the string is not found.
  if (cchBufferMax == 0) {
    *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
    return text ? length : 0;
  }
  // One slot is kept for the terminator, so a 10-character string in a 4-slot buffer copies 3
  // characters, and a 1-slot buffer gets only the terminator.
  int copied = text ? (length < cchBufferMax - 1 ? length : cchBufferMax - 1) : 0;
  for (int i = 0; i < copied; ++i) {
    lpBuffer[i] = text[i];
  }
  lpBuffer[copied] = 0;
  return copied;
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The buffer is emptied first, so every later failure leaves it as an empty string.
  lpBuffer[0] = 0;
  int length = 0;
  const WCHAR* text = FindString(hInstance, uID, &length);
  if (!text || length == 0) {
    return 0;
  }
  // The first call only measures the converted length, and the second one fills a buffer of that
  // size.
  int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return 0;
  }
  std::string ansi(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, ansi.data(), needed, nullptr, nullptr);
  // The ANSI code page has one byte per character, so any cut is a clean one.
  int copied = needed < cchBufferMax - 1 ? needed : cchBufferMax - 1;
  ansi.copy(lpBuffer, static_cast<size_t>(copied));
  lpBuffer[copied] = 0;
  return copied;
}
