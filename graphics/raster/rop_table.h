// Row functions of the ternary raster operations (ROP3), indexed by the code.
#pragma once

#include <array>

#include <windef.h>

// Each result bit of dst[i] is bit (4p + 2s + d) of the code, with p from
// pat[i & (patWidth - 1)] (patWidth a power of two), s from src[i], d from dst[i].
// A code that does not use the source never reads src; one that does not use the
// pattern never reads pat or patWidth.
typedef void (*RopRowFn)(BYTE* dst, const BYTE* src, const BYTE* pat, UINT patWidth, UINT count);

extern const std::array<RopRowFn, 256> RopTable;

// Replaces entry 0x88 for sources flagged BD_MULTIPLY: dst = src * dst / 255, rounded.
void RopMultiplyRow(BYTE* dst, const BYTE* src, const BYTE* pat, UINT patWidth, UINT count);

constexpr bool RopUsesSource(UINT rop3) { return (((rop3 >> 2) ^ rop3) & 0x33) != 0; }
constexpr bool RopUsesPattern(UINT rop3) { return ((rop3 >> 4) & 0x0F) != (rop3 & 0x0F); }
