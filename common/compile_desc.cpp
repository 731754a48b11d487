// Compiling a data file into a description: pass 1 sizes the block from the
// keyword table and the INI image, pass 2 fills nodes, items and names.
#include <cstring>
#include <string_view>

#include "ini_image.h"
#include "keyword_table.h"
#include "model_desc.h"
#include "number_list.h"

namespace {

constexpr LPCWSTR kPrinterSection = u"printer";
constexpr size_t kMaxImageSize = 0x7FFFFFF0u;

size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }
size_t NameBytes(LPCWSTR name) { return (std::u16string_view(name).size() + 1) * sizeof(WCHAR); }
ULONGLONG Link(const void* p) { return static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(p)); }

struct Sizes {
  size_t body = sizeof(ModelDesc);  // header, nodes and items
  size_t names = 0;
  int largestCount = 0;
};

bool MeasureRow(IniImage* ini, const KeywordRow& row, Sizes* sizes) {
  LPCWSTR value = nullptr;
  if (!FindKey(ini, row.keyword, &value)) {
    return false;
  }
  sizes->body += sizeof(ModelSection);
  sizes->names += NameBytes(row.keyword);
  if (row.numberCount > sizes->largestCount) {
    sizes->largestCount = row.numberCount;
  }
  LONG n = 0;
  if (!ParseListValue(value, &n)) {
    sizes->body += Round8(row.recordSize);
    return true;
  }
  if (!SelectSection(ini, row.keyword)) {
    return false;
  }
  size_t keys = 0;
  for (IniNode* key = ini->currentSection->firstKey; key != nullptr; key = key->next) {
    sizes->body += Round8(row.recordSize);
    sizes->names += NameBytes(key->name);
    ++keys;
  }
  // itemCount is 16 bits wide: a longer list cannot be described.
  return keys <= 0xFFFF && SelectSection(ini, kPrinterSection);
}

struct Filler {
  BYTE* cursor;    // next node or item
  BYTE* bodyEnd;   // where the name area begins
  WCHAR* names;    // next name
  LONG* numbers;   // scratch for parsed values
  int largestCount;

  WCHAR* CopyName(LPCWSTR name) {
    WCHAR* copy = names;
    size_t bytes = NameBytes(name);
    std::memcpy(copy, name, bytes);
    names += bytes / sizeof(WCHAR);
    return copy;
  }

  BYTE* Take(size_t bytes) {
    if (cursor + bytes > bodyEnd) {
      return nullptr;
    }
    BYTE* p = cursor;
    cursor += Round8(bytes);
    return p;
  }

  // One item from one value; NULL on a bad list or a converter size mismatch.
  ModelItem* Item(const KeywordRow& row, const WCHAR* name, LPCWSTR value) {
    BYTE* item = Take(row.recordSize);
    if (item == nullptr) {
      return nullptr;
    }
    if (!row.rawText) {
      std::memset(numbers, 0, sizeof(LONG) * static_cast<size_t>(largestCount));
      if (!ParseNumberList(numbers, row.numberCount, value)) {
        return nullptr;
      }
    }
    if (row.convert(item, numbers, value) != row.recordSize) {
      return nullptr;
    }
    auto* header = reinterpret_cast<ModelItem*>(item);
    header->next = 0;
    header->name = Link(name);
    return header;
  }

  bool Section(IniImage* ini, const KeywordRow& row, ModelSection** out) {
    auto* node = reinterpret_cast<ModelSection*>(Take(sizeof(ModelSection)));
    LPCWSTR value = nullptr;
    if (node == nullptr || !FindKey(ini, row.keyword, &value)) {
      return false;
    }
    node->name = Link(CopyName(row.keyword));
    node->id = static_cast<WORD>(row.id);
    *out = node;
    LONG n = 0;
    if (!ParseListValue(value, &n)) {
      ModelItem* item = Item(row, ModelSectionName(node), value);
      if (item == nullptr) {
        return false;
      }
      node->firstItem = Link(item);
      node->itemCount = 1;
      return true;
    }
    if (!SelectSection(ini, row.keyword)) {
      return false;
    }
    ULONGLONG* link = &node->firstItem;
    WORD count = 0;
    for (IniNode* key = ini->currentSection->firstKey; key != nullptr; key = key->next) {
      ModelItem* item = Item(row, CopyName(key->name), key->value);
      if (item == nullptr) {
        return false;
      }
      *link = Link(item);
      link = &item->next;
      ++count;
    }
    node->itemCount = count;
    // A default outside the list (negative included) falls back to the first item.
    node->defaultItem = (n >= 0 && n < static_cast<LONG>(count)) ? static_cast<WORD>(n) : 0;
    return SelectSection(ini, kPrinterSection);
  }
};

ModelDesc* Compile(IniImage* ini) {
  if (!SelectSection(ini, kPrinterSection)) {
    return nullptr;
  }
  Sizes sizes;
  for (const KeywordRow* row = KeywordTable; row->id != 0xFFFFFFFFu; ++row) {
    if (!MeasureRow(ini, *row, &sizes)) {
      return nullptr;
    }
  }
  size_t names = Round8(sizes.names);
  size_t total = sizes.body + names + sizeof(DWORD);
  if (total > kMaxImageSize) {
    return nullptr;
  }
  // Behind the image: scratch space for the parsed numbers.
  size_t allocation = sizes.body + names + 8 + 8 * static_cast<size_t>(sizes.largestCount) + 1024;
  auto* block = static_cast<BYTE*>(GlobalAlloc(GPTR, allocation));
  if (block == nullptr) {
    return nullptr;
  }
  auto* desc = reinterpret_cast<ModelDesc*>(block);
  Filler fill{block + sizeof(ModelDesc), block + sizes.body, reinterpret_cast<WCHAR*>(block + sizes.body),
              reinterpret_cast<LONG*>(block + sizes.body + names + 8), sizes.largestCount};
  ULONGLONG* link = &desc->firstSection;
  DWORD count = 0;
  for (const KeywordRow* row = KeywordTable; row->id != 0xFFFFFFFFu; ++row) {
    ModelSection* node = nullptr;
    if (!fill.Section(ini, *row, &node)) {
      GlobalFree(block);
      return nullptr;
    }
    *link = Link(node);
    link = &node->next;
    ++count;
  }
  desc->magic = MODEL_DESC_MAGIC;
  desc->totalSize = static_cast<DWORD>(total);
  desc->formatVersion = MODEL_DESC_FORMAT;
  desc->sectionCount = count;
  DWORD trailer = MODEL_DESC_MAGIC;
  std::memcpy(block + sizes.body + names, &trailer, sizeof trailer);
  // The scratch numbers lie behind the image; clear them so nothing stale follows it.
  std::memset(block + sizes.body + names + sizeof trailer, 0, allocation - total);
  return desc;
}

}  // namespace

ModelDesc* CompileDescription(LPCWSTR dataFilePath) {
  IniImage* ini = ReadIniFile(dataFilePath);
  if (ini == nullptr) {
    return nullptr;
  }
  ModelDesc* desc = Compile(ini);
  FreeIniImage(ini);
  return desc;
}
