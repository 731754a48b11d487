// Glyph sets of single-byte code pages: Unicode runs whose glyph handles
// are the code page's bytes.
#include <winnls.h>

#include <algorithm>
#include <utility>

#include "engine.h"

ENGAPI FD_GLYPHSET* APIENTRY EngComputeGlyphSet(INT nCodePage, INT nFirstChar, INT cChars) {
  if (nFirstChar < 0 || cChars <= 0 || nFirstChar + cChars > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::pair<WCHAR, BYTE>> map;
  for (INT b = nFirstChar; b < nFirstChar + cChars; ++b) {
    WCHAR ch;
    if (!kolv::CodePageChar(static_cast<UINT>(nCodePage), static_cast<BYTE>(b), &ch)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    map.emplace_back(ch, static_cast<BYTE>(b));
  }
  // One handle per character: where two bytes give one character the first wins.
  std::stable_sort(map.begin(), map.end(), [](auto& a, auto& b) { return a.first < b.first; });
  map.erase(std::unique(map.begin(), map.end(), [](auto& a, auto& b) { return a.first == b.first; }), map.end());
  std::vector<std::pair<size_t, size_t>> runs;  // start index, length
  for (size_t i = 0; i < map.size(); ++i) {
    if (!runs.empty() && map[i].first == map[i - 1].first + 1) ++runs.back().second;
    else runs.emplace_back(i, 1);
  }
  // One block, freed by the caller with EngFreeMem: header, runs, handles.
  const size_t head = offsetof(FD_GLYPHSET, awcrun) + runs.size() * sizeof(WCRUN);
  const size_t cj = head + map.size() * sizeof(HGLYPH);
  auto* gs = static_cast<FD_GLYPHSET*>(EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(cj), 0));
  if (!gs) return nullptr;
  gs->cjThis = static_cast<ULONG>(cj);
  gs->flAccel = GS_8BIT_HANDLES;
  gs->cGlyphsSupported = static_cast<ULONG>(map.size());
  gs->cRuns = static_cast<ULONG>(runs.size());
  auto* handles = reinterpret_cast<HGLYPH*>(reinterpret_cast<BYTE*>(gs) + head);
  WCRUN* run = gs->awcrun;
  for (size_t r = 0; r < runs.size(); ++r) {
    run[r].wcLow = map[runs[r].first].first;
    run[r].cGlyphs = static_cast<USHORT>(runs[r].second);
    run[r].phg = handles + runs[r].first;
  }
  for (size_t i = 0; i < map.size(); ++i) handles[i] = map[i].second;
  return gs;
}
