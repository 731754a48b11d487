// Reading a data file: section names, then per section its key names, then
// per key its value, all into one block sized from the file.
#include "ini_image.h"

#include <string_view>

namespace {

constexpr WCHAR kDefault[] = u" ";

struct Builder {
  WCHAR* text;
  DWORD textUsed;
  DWORD textCapacity;
  IniNode* nodes;
  DWORD nodeUsed;
  DWORD nodeCapacity;

  DWORD Remaining() const { return textCapacity - textUsed; }

  IniNode* NewNode() {
    // Short lines give more names than a fixed share of the file would hold.
    if (nodeUsed >= nodeCapacity) {
      return nullptr;
    }
    return &nodes[nodeUsed++];
  }

  // A NUL-separated list; false when it filled the rest of the buffer.
  bool ReadList(LPCWSTR section, LPCWSTR path, WCHAR** list) {
    DWORD remaining = Remaining();
    if (remaining < 2) {
      return false;
    }
    *list = text + textUsed;
    DWORD length = GetPrivateProfileStringW(section, nullptr, kDefault, *list, remaining, path);
    if (length == remaining - 2 || (length == 1 && (*list)[0] == u' ')) {
      return false;
    }
    textUsed += length;  // the list's closing NUL may be overwritten by the next read
    return true;
  }

  bool ReadValue(LPCWSTR section, LPCWSTR key, LPCWSTR path, WCHAR** value) {
    DWORD remaining = Remaining();
    if (remaining < 1) {
      return false;
    }
    *value = text + textUsed;
    DWORD length = GetPrivateProfileStringW(section, key, kDefault, *value, remaining, path);
    if (length == remaining - 1 || (length == 1 && (*value)[0] == u' ')) {
      return false;
    }
    textUsed += length + 1;
    return true;
  }
};

// Turns a list read in place into a chain of nodes naming its entries.
bool LinkList(Builder* b, WCHAR* list, IniNode** first) {
  IniNode** link = first;
  for (WCHAR* name = list; *name != 0;) {
    IniNode* node = b->NewNode();
    if (node == nullptr) {
      return false;
    }
    node->name = name;
    *link = node;
    link = &node->next;
    while (*name != 0) {
      ++name;
    }
    ++name;
  }
  return true;
}

}  // namespace

IniImage* ReadIniFile(LPCWSTR path) {
  if (path == nullptr) {
    return nullptr;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  CloseHandle(file);
  if (size == INVALID_FILE_SIZE || high != 0 || size > 0x4000000u) {
    return nullptr;
  }
  // Text of S characters (plus room for the empty list that ends every read);
  // every node names at least one character and its NUL, so S/2 + 2 nodes
  // hold any file, and the node count is checked on top of that.
  Builder b{};
  b.textCapacity = size + 2;
  b.nodeCapacity = size / 2 + 2;
  SIZE_T bytes = sizeof(IniImage) + SIZE_T{b.nodeCapacity} * sizeof(IniNode) + SIZE_T{b.textCapacity} * sizeof(WCHAR);
  auto* image = static_cast<IniImage*>(GlobalAlloc(GPTR, bytes));
  if (image == nullptr) {
    return nullptr;
  }
  b.nodes = reinterpret_cast<IniNode*>(image + 1);
  b.text = reinterpret_cast<WCHAR*>(b.nodes + b.nodeCapacity);

  WCHAR* sections = nullptr;
  bool ok = b.ReadList(nullptr, path, &sections) && LinkList(&b, sections, &image->firstSection);
  for (IniNode* section = ok ? image->firstSection : nullptr; ok && section != nullptr; section = section->next) {
    WCHAR* keys = nullptr;
    ok = b.ReadList(section->name, path, &keys) && LinkList(&b, keys, &section->firstKey);
    for (IniNode* key = ok ? section->firstKey : nullptr; ok && key != nullptr; key = key->next) {
      ok = b.ReadValue(section->name, key->name, path, &key->value);
    }
  }
  if (!ok) {
    GlobalFree(image);
    return nullptr;
  }
  return image;
}

void FreeIniImage(IniImage* image) {
  if (image != nullptr) {
    GlobalFree(image);
  }
}

BOOL SelectSection(IniImage* image, LPCWSTR name) {
  if (image == nullptr || name == nullptr) {
    return FALSE;
  }
  for (IniNode* section = image->firstSection; section != nullptr; section = section->next) {
    if (std::u16string_view(section->name) == name) {
      image->currentSection = section;
      image->currentKey = section->firstKey;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL FindKey(IniImage* image, LPCWSTR name, LPCWSTR* value) {
  if (image == nullptr || image->currentSection == nullptr || name == nullptr) {
    return FALSE;
  }
  for (IniNode* key = image->currentSection->firstKey; key != nullptr; key = key->next) {
    if (std::u16string_view(key->name) == name) {
      image->currentKey = key->next;
      if (value != nullptr) {
        *value = key->value;
      }
      return TRUE;
    }
  }
  return FALSE;
}
