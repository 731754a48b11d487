// NUL-terminated UTF-16 and ANSI strings: the lstr* family, case mapping and
// the kolv helpers the platform layer uses for bounded copies.
#include <algorithm>

#include "winnls.h"
#include "wstr.h"

namespace kolv {
namespace {

struct CaseRange {
  WCHAR first;  // first upper-case letter
  WCHAR last;   // last upper-case letter
  int delta;    // lower = upper + delta
  int step;     // 1: every letter in the range; 2: upper/lower pairs alternate
};

// Simple case mappings of the Latin, Greek and Cyrillic blocks (from the
// Unicode character database), as ranges: a range of step 1 maps first..last
// to first + delta..; a range of step 2 holds pairs (upper, upper + 1).
constexpr CaseRange kRanges[] = {
    // Latin: ASCII, Latin-1, Latin Extended-A
    {0x0041, 0x005A, 32, 1}, {0x00C0, 0x00D6, 32, 1}, {0x00D8, 0x00DE, 32, 1}, {0x0100, 0x012E, 1, 2},
    {0x0132, 0x0136, 1, 2}, {0x0139, 0x0147, 1, 2}, {0x014A, 0x0176, 1, 2}, {0x0179, 0x017D, 1, 2},
    // Greek
    {0x0370, 0x0372, 1, 2}, {0x0376, 0x0376, 1, 1}, {0x037F, 0x037F, 116, 1}, {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1}, {0x038C, 0x038C, 64, 1}, {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1}, {0x03CF, 0x03CF, 8, 1}, {0x03FD, 0x03FF, -130, 1},
    // Cyrillic
    {0x0400, 0x040F, 80, 1}, {0x0410, 0x042F, 32, 1}, {0x0460, 0x0480, 1, 2}, {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1}, {0x04C1, 0x04CD, 1, 2}, {0x04D0, 0x052E, 1, 2},
};

// Lower-case letters whose upper-case form lies outside the ranges' rule.
struct CasePair {
  WCHAR lower;
  WCHAR upper;
};
constexpr CasePair kUpperOnly[] = {
    {0x00B5, 0x039C},  // micro sign -> capital mu
    {0x00FF, 0x0178},  // y with diaeresis
    {0x0131, 0x0049},  // dotless i
    {0x017F, 0x0053},  // long s
    {0x03C2, 0x03A3},  // final sigma
};
constexpr CasePair kLowerOnly[] = {
    {0x0069, 0x0130},  // capital I with dot above
    {0x00FF, 0x0178},
};

bool InRange(const CaseRange& r, int c) {
  return c >= r.first && c <= r.last && (r.step == 1 || (c - r.first) % 2 == 0);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

std::u16string_view View(LPCWSTR s) { return s != nullptr ? std::u16string_view(s) : std::u16string_view(); }

// ANSI strings compare as their UTF-16 forms.
std::u16string Widen(LPCSTR s) {
  std::u16string out;
  for (; *s != 0; ++s) {
    WCHAR c;
    CodePageChar(CP_ACP, static_cast<BYTE>(*s), &c);
    out += c;
  }
  return out;
}

char MapAnsi(char c, WCHAR (*map)(WCHAR)) {
  WCHAR wide;
  BYTE byte;
  if (CodePageChar(CP_ACP, static_cast<BYTE>(c), &wide) && CodePageByte(CP_ACP, map(wide), &byte)) {
    return static_cast<char>(byte);
  }
  return c;
}

template <class T>
T* MapInPlace(T* s, T (*mapOne)(T)) {
  auto value = reinterpret_cast<ULONG_PTR>(s);
  if ((value >> 16) == 0) {
    return reinterpret_cast<T*>(static_cast<ULONG_PTR>(mapOne(static_cast<T>(value))));
  }
  for (T* p = s; *p != 0; ++p) *p = mapOne(*p);
  return s;
}

char AnsiUpper(char c) { return MapAnsi(c, WCharUpper); }
char AnsiLower(char c) { return MapAnsi(c, WCharLower); }

}  // namespace

WCHAR WCharUpper(WCHAR c) {
  // ASCII, the names of nearly every call, needs no table.
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c;
  for (const auto& pair : kUpperOnly) {
    if (pair.lower == c) return pair.upper;
  }
  for (const auto& r : kRanges) {
    int upper = c - r.delta;
    if (InRange(r, upper)) return static_cast<WCHAR>(upper);
  }
  return c;
}

WCHAR WCharLower(WCHAR c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c;
  for (const auto& pair : kLowerOnly) {
    if (pair.upper == c) return pair.lower;
  }
  for (const auto& r : kRanges) {
    if (InRange(r, c)) return static_cast<WCHAR>(c + r.delta);
  }
  return c;
}

size_t WStrLen(const WCHAR* s) {
  size_t n = 0;
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

bool WStrCopy(WCHAR* dst, size_t cch, std::u16string_view src) {
  if (dst == nullptr || cch == 0) return false;
  size_t n = std::min(src.size(), cch - 1);
  std::copy_n(src.data(), n, dst);
  dst[n] = 0;
  return n == src.size();
}

bool WStrAppend(WCHAR* dst, size_t cch, std::u16string_view src) {
  if (dst == nullptr) return false;
  size_t used = 0;
  while (used < cch && dst[used] != 0) ++used;
  if (used == cch) return false;
  return WStrCopy(dst + used, cch - used, src);
}

int WStrCompareNoCase(std::u16string_view a, std::u16string_view b) {
  // Lower-case folding puts the ASCII symbols [ \ ] ^ _ ` before the letters,
  // nearer the Windows order than upper-case folding does.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<int>(WCharLower(a[i])) - static_cast<int>(WCharLower(b[i]));
    if (d != 0) return Sign(d);
  }
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

int WStrCompare(std::u16string_view a, std::u16string_view b) {
  int folded = WStrCompareNoCase(a, b);
  if (folded != 0) return folded;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      // Same letter in another case: the lower-case form sorts first.
      return a[i] == WCharLower(a[i]) ? -1 : 1;
    }
  }
  return 0;
}

bool WStrEqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && WStrCompareNoCase(a, b) == 0;
}

}  // namespace kolv

int WINAPI lstrlenW(LPCWSTR lpString) { return static_cast<int>(kolv::WStrLen(lpString)); }

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString != nullptr ? static_cast<int>(std::char_traits<char>::length(lpString)) : 0;
}

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  LPWSTR d = lpString1;
  while ((*d++ = *lpString2++) != 0) {
  }
  return lpString1;
}

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  LPSTR d = lpString1;
  while ((*d++ = *lpString2++) != 0) {
  }
  return lpString1;
}

template <class T>
static T* CopyBounded(T* dst, const T* src, int max) {
  if (dst == nullptr || src == nullptr) return nullptr;
  if (max <= 0) return dst;
  int i = 0;
  for (; i < max - 1 && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  return CopyBounded(lpString1, lpString2, iMaxLength);
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  return CopyBounded(lpString1, lpString2, iMaxLength);
}

LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  lstrcpyW(lpString1 + kolv::WStrLen(lpString1), lpString2);
  return lpString1;
}

LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  lstrcpyA(lpString1 + lstrlenA(lpString1), lpString2);
  return lpString1;
}

// NULL sorts before any string, two NULLs are equal.
template <class T, class Compare>
static int CompareNullable(const T* a, const T* b, Compare compare) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return compare(a, b);
}

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return CompareNullable(lpString1, lpString2,
                         [](LPCWSTR a, LPCWSTR b) { return kolv::WStrCompare(kolv::View(a), kolv::View(b)); });
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return CompareNullable(lpString1, lpString2,
                         [](LPCWSTR a, LPCWSTR b) { return kolv::WStrCompareNoCase(kolv::View(a), kolv::View(b)); });
}

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  return CompareNullable(lpString1, lpString2,
                         [](LPCSTR a, LPCSTR b) { return kolv::WStrCompare(kolv::Widen(a), kolv::Widen(b)); });
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  return CompareNullable(lpString1, lpString2,
                         [](LPCSTR a, LPCSTR b) { return kolv::WStrCompareNoCase(kolv::Widen(a), kolv::Widen(b)); });
}

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) { return kolv::MapInPlace(lpsz, kolv::WCharUpper); }

LPWSTR WINAPI CharLowerW(LPWSTR lpsz) { return kolv::MapInPlace(lpsz, kolv::WCharLower); }

LPSTR WINAPI CharUpperA(LPSTR lpsz) { return kolv::MapInPlace(lpsz, kolv::AnsiUpper); }

LPSTR WINAPI CharLowerA(LPSTR lpsz) { return kolv::MapInPlace(lpsz, kolv::AnsiLower); }

DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
  if (lpsz == nullptr) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = kolv::WCharUpper(lpsz[i]);
  return cchLength;
}

DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
  if (lpsz == nullptr) return 0;
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = kolv::WCharLower(lpsz[i]);
  return cchLength;
}
