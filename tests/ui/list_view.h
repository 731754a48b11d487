// Reads a list view as a person sees it.
#pragma once

#include <commctrl.h>

#include <string>
#include <utility>
#include <vector>

#include "kutf.h"
#include "windows.h"

namespace uitest {

// A list view's rows as a person reads them: each row's first two columns.
inline std::vector<std::pair<std::string, std::string>> ListViewCells(HWND list) {
  std::vector<std::pair<std::string, std::string>> rows;
  const int n = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    std::string cells[2];
    for (int sub = 0; sub < 2; ++sub) {
      WCHAR text[128] = {0};
      LVITEMW it{};
      it.iSubItem = sub;
      it.pszText = text;
      it.cchTextMax = 128;
      SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&it));
      cells[sub] = kolv::Utf16ToUtf8(text);
    }
    rows.emplace_back(cells[0], cells[1]);
  }
  return rows;
}

}  // namespace uitest
