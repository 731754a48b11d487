// The 256 ROP3 row functions, generated at compile time from the codes' truth
// tables, with the four codes that are plain fills or copies done directly.
#include "rop_table.h"

#include <cstring>
#include <utility>

namespace {

// Sum of the minterms whose bit is set in the code; each is an AND of the
// operands or their complements. The compiler folds it per code.
template <UINT Code>
constexpr BYTE RopByte(BYTE p, BYTE s, BYTE d) {
  UINT r = 0;
  for (UINT t = 0; t < 8; ++t) {
    if (Code & (1u << t)) {
      const UINT pt = (t & 4) ? p : static_cast<BYTE>(~p);
      const UINT st = (t & 2) ? s : static_cast<BYTE>(~s);
      const UINT dt = (t & 1) ? d : static_cast<BYTE>(~d);
      r |= pt & st & dt;
    }
  }
  return static_cast<BYTE>(r);
}

template <UINT Code>
void RopRow(BYTE* dst, const BYTE* src, const BYTE* pat, UINT patWidth, UINT count) {
  constexpr bool kSource = RopUsesSource(Code);
  constexpr bool kPattern = RopUsesPattern(Code);
  for (UINT i = 0; i < count; ++i) {
    BYTE s = 0, p = 0;
    if constexpr (kSource) s = src[i];
    if constexpr (kPattern) p = pat[i & (patWidth - 1)];
    dst[i] = RopByte<Code>(p, s, dst[i]);
  }
}

template <>
void RopRow<0x00>(BYTE* dst, const BYTE*, const BYTE*, UINT, UINT count) {
  if (count) std::memset(dst, 0x00, count);
}
template <>
void RopRow<0xAA>(BYTE*, const BYTE*, const BYTE*, UINT, UINT) {}
template <>
void RopRow<0xCC>(BYTE* dst, const BYTE* src, const BYTE*, UINT, UINT count) {
  if (count) std::memcpy(dst, src, count);
}
template <>
void RopRow<0xFF>(BYTE* dst, const BYTE*, const BYTE*, UINT, UINT count) {
  if (count) std::memset(dst, 0xFF, count);
}

template <std::size_t... Codes>
constexpr std::array<RopRowFn, 256> BuildRopTable(std::index_sequence<Codes...>) {
  return {&RopRow<static_cast<UINT>(Codes)>...};
}

}  // namespace

constexpr std::array<RopRowFn, 256> RopTable = BuildRopTable(std::make_index_sequence<256>{});

void RopMultiplyRow(BYTE* dst, const BYTE* src, const BYTE*, UINT, UINT count) {
  for (UINT i = 0; i < count; ++i) dst[i] = static_cast<BYTE>((src[i] * dst[i] + 127) / 255);
}
