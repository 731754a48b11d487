// Reading the custom-paper list from the printer data.
#include "custom_paper.h"

#include <cstring>

#include "winspool.h"

void FreeCustomPaperList(CustomPaperList* list) {
  if (list == nullptr || list == reinterpret_cast<CustomPaperList*>(static_cast<intptr_t>(-1))) {
    return;
  }
  CustomPaperRecord* r = list->first;
  while (r != nullptr) {
    CustomPaperRecord* next = r->next;
    GlobalFree(r);
    r = next;
  }
  list->first = nullptr;
  list->count = 0;
}

BOOL ReadCustomPaperList(HANDLE printer, LPVOID ignored, CustomPaperList* list) {
  (void)ignored;
  if (list == nullptr) {
    return FALSE;
  }
  list->reserved = 0;
  list->count = 0;
  list->first = nullptr;
  WCHAR name[] = u"CustomPaper";
  DWORD type = 0, size = 0;
  DWORD e = GetPrinterDataW(printer, name, &type, nullptr, 0, &size);
  if ((e != ERROR_SUCCESS && e != ERROR_MORE_DATA) || size == 0) {
    return FALSE;
  }
  // The stored value is outside input: only whole records that the list can count.
  const DWORD count = size / CUSTOM_PAPER_RECORD_SIZE;
  if (size % CUSTOM_PAPER_RECORD_SIZE != 0 || count > 0xFFFF) {
    return FALSE;
  }
  auto* bytes = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, size));
  if (bytes == nullptr) {
    return FALSE;
  }
  DWORD got = 0;
  if (GetPrinterDataW(printer, name, &type, bytes, size, &got) != ERROR_SUCCESS || got != size) {
    GlobalFree(bytes);
    return FALSE;
  }
  CustomPaperRecord** link = &list->first;
  for (DWORD i = 0; i < count; ++i) {
    auto* r = static_cast<CustomPaperRecord*>(GlobalAlloc(GMEM_FIXED, sizeof(CustomPaperRecord)));
    if (r == nullptr) {
      FreeCustomPaperList(list);
      GlobalFree(bytes);
      return FALSE;
    }
    std::memcpy(r, bytes + i * CUSTOM_PAPER_RECORD_SIZE, sizeof *r);
    r->name[CUSTOM_PAPER_NAME_CCH - 1] = 0;
    r->next = nullptr;  // the stored link word is never followed
    *link = r;
    link = &r->next;
    ++list->count;
  }
  GlobalFree(bytes);
  return TRUE;
}
