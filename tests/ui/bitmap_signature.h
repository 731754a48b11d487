// The signature colour of a picture of a resource library: the 17th colour
// of its table, used only by the square in its bottom right corner.
#pragma once

#include <libloaderapi.h>
#include <winuser.h>

#include <cstdint>
#include <cstring>

namespace uitest {

inline uint32_t SignatureOf(HMODULE resources, int id) {
  HRSRC info = FindResourceW(resources, MAKEINTRESOURCEW(id), RT_BITMAP);
  if (info == nullptr) return 0xFFFFFFFFu;
  const auto* dib = static_cast<const BYTE*>(LockResource(LoadResource(resources, info)));
  if (dib == nullptr) return 0xFFFFFFFFu;
  uint32_t headerSize = 0;
  std::memcpy(&headerSize, dib, 4);
  const BYTE* entry = dib + headerSize + 4 * 16;  // blue, green, red, 0
  return uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
}

}  // namespace uitest
