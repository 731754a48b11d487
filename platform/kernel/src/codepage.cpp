// Code pages: the single-byte pages 437, 850 and 1252 and UTF-8, converted
// to and from UTF-16 with the documented MultiByteToWideChar and
// WideCharToMultiByte contract (size queries, short buffers, flags).
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#include "errhandlingapi.h"
#include "winerror.h"
#include "winnls.h"

namespace kolv::codepage {
extern const WCHAR kCp437Upper[128];
extern const WCHAR kCp850Upper[128];
extern const WCHAR kCp1252C1[32];
}  // namespace kolv::codepage

namespace kolv {
namespace {

constexpr UINT kAnsiCodePage = 1252;
constexpr UINT kOemCodePage = 437;

struct SingleByteTable {
  std::array<WCHAR, 256> toWide;
  // Byte + 1 of each character the page holds, 0 for characters it lacks.
  std::array<uint16_t, 0x10000> toByte;
};

std::unique_ptr<SingleByteTable> BuildTable(UINT codePage) {
  auto table = std::make_unique<SingleByteTable>();
  for (int b = 0; b < 256; ++b) {
    WCHAR c = static_cast<WCHAR>(b);
    if (b >= 0x80) {
      if (codePage == 437) {
        c = codepage::kCp437Upper[b - 0x80];
      } else if (codePage == 850) {
        c = codepage::kCp850Upper[b - 0x80];
      } else if (b < 0xA0) {
        c = codepage::kCp1252C1[b - 0x80];
      }
    }
    table->toWide[b] = c;
  }
  table->toByte.fill(0);
  // Filled from the top so that a character listed twice maps to its lowest byte.
  for (int b = 255; b >= 0; --b) {
    table->toByte[table->toWide[b]] = static_cast<uint16_t>(b + 1);
  }
  return table;
}

UINT Resolve(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return kAnsiCodePage;
    case CP_OEMCP:
      return kOemCodePage;
    default:
      return codePage;
  }
}

// The table of a single-byte page, built on first use; nullptr for others.
const SingleByteTable* SingleByte(UINT codePage) {
  switch (Resolve(codePage)) {
    case 437: {
      static const auto table = BuildTable(437);
      return table.get();
    }
    case 850: {
      static const auto table = BuildTable(850);
      return table.get();
    }
    case 1252: {
      static const auto table = BuildTable(1252);
      return table.get();
    }
    default:
      return nullptr;
  }
}

bool IsUtf8(UINT codePage) { return Resolve(codePage) == CP_UTF8; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The page of a conversion: its table, or utf8 set; false (ERROR_INVALID_PARAMETER)
// when the call's arguments are not usable or the page is not supported.
bool Prepare(UINT codePage, bool argumentsOk, const SingleByteTable** table, bool* utf8) {
  *table = SingleByte(codePage);
  *utf8 = IsUtf8(codePage);
  if (!argumentsOk || (*table == nullptr && !*utf8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Writes into the caller's buffer while it has room; with no buffer it only counts.
template <class T>
struct Sink {
  T* out;
  size_t capacity;
  size_t count = 0;
  bool full = false;

  bool Put(T unit) {
    if (out != nullptr) {
      if (count >= capacity) {
        full = true;
        return false;
      }
      out[count] = unit;
    }
    ++count;
    return true;
  }
};

// Ends a conversion: the count, or 0 with the reason in the last error.
template <class T>
int Finish(const Sink<T>& sink) {
  if (sink.full) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (sink.count > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  return static_cast<int>(sink.count);
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// UTF-8 to UTF-16. An ill-formed sequence becomes one U+FFFD for each maximal
// subpart (the longest prefix of a well-formed sequence), the Unicode
// recommendation; with `strict` it fails the conversion instead.
bool DecodeUtf8(const unsigned char* in, size_t length, bool strict, Sink<WCHAR>* sink, bool* invalid) {
  size_t i = 0;
  while (i < length) {
    unsigned char b = in[i];
    if (b < 0x80) {
      if (!sink->Put(b)) return false;
      ++i;
      continue;
    }
    size_t need;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    char32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      need = 0;
      c = 0;
    }
    size_t taken = 1;
    bool ok = need > 0;
    for (size_t k = 1; ok && k <= need; ++k) {
      if (i + k >= length) {
        ok = false;
        break;
      }
      unsigned char next = in[i + k];
      bool inRange = k == 1 ? (next >= low && next <= high) : IsContinuation(next);
      if (!inRange) {
        ok = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
      ++taken;
    }
    i += taken;
    if (!ok) {
      *invalid = true;
      if (strict) return false;
      if (!sink->Put(0xFFFD)) return false;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      if (!sink->Put(static_cast<WCHAR>(0xD800 + (c >> 10)))) return false;
      if (!sink->Put(static_cast<WCHAR>(0xDC00 + (c & 0x3FF)))) return false;
    } else {
      if (!sink->Put(static_cast<WCHAR>(c))) return false;
    }
  }
  return true;
}

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, or fails with `strict`.
bool EncodeUtf8(const WCHAR* in, size_t length, bool strict, Sink<char>* sink, bool* invalid) {
  for (size_t i = 0; i < length; ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      *invalid = true;
      if (strict) return false;
      c = 0xFFFD;
    }
    bool ok;
    if (c < 0x80) {
      ok = sink->Put(static_cast<char>(c));
    } else if (c < 0x800) {
      ok = sink->Put(static_cast<char>(0xC0 | (c >> 6))) && sink->Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      ok = sink->Put(static_cast<char>(0xE0 | (c >> 12))) && sink->Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F))) &&
           sink->Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      ok = sink->Put(static_cast<char>(0xF0 | (c >> 18))) && sink->Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F))) &&
           sink->Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F))) && sink->Put(static_cast<char>(0x80 | (c & 0x3F)));
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool CodePageChar(UINT codePage, BYTE byte, WCHAR* ch) {
  const SingleByteTable* table = SingleByte(codePage);
  if (table == nullptr) return false;
  *ch = table->toWide[byte];
  return true;
}

bool CodePageByte(UINT codePage, WCHAR ch, BYTE* byte) {
  const SingleByteTable* table = SingleByte(codePage);
  if (table == nullptr || table->toByte[ch] == 0) return false;
  *byte = static_cast<BYTE>(table->toByte[ch] - 1);
  return true;
}

}  // namespace kolv

using kolv::Sink;

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  bool argumentsOk = lpMultiByteStr != nullptr && cbMultiByte != 0 && cbMultiByte >= -1 && cchWideChar >= 0 &&
                     (lpWideCharStr != nullptr || cchWideChar == 0) &&
                     static_cast<const void*>(lpMultiByteStr) != static_cast<const void*>(lpWideCharStr);
  const kolv::SingleByteTable* table;
  bool utf8;
  if (!kolv::Prepare(CodePage, argumentsOk, &table, &utf8)) return 0;
  // Composition and the OEM glyph characters are not supported; UTF-8 takes
  // only MB_ERR_INVALID_CHARS, as documented.
  DWORD allowed = utf8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) != 0) return kolv::Fail(ERROR_INVALID_FLAGS);
  size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  auto in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  Sink<WCHAR> sink{cchWideChar == 0 ? nullptr : lpWideCharStr, static_cast<size_t>(cchWideChar)};
  if (utf8) {
    bool invalid = false;
    bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    if (!kolv::DecodeUtf8(in, length, strict, &sink, &invalid) && invalid && strict) {
      return kolv::Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
  } else {
    // Every byte of these pages is defined, so MB_ERR_INVALID_CHARS never fails.
    for (size_t i = 0; i < length && sink.Put(table->toWide[in[i]]); ++i) {
    }
  }
  return kolv::Finish(sink);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  bool argumentsOk = lpWideCharStr != nullptr && cchWideChar != 0 && cchWideChar >= -1 && cbMultiByte >= 0 &&
                     (lpMultiByteStr != nullptr || cbMultiByte == 0) &&
                     static_cast<const void*>(lpMultiByteStr) != static_cast<const void*>(lpWideCharStr);
  const kolv::SingleByteTable* table;
  bool utf8;
  if (!kolv::Prepare(CodePage, argumentsOk, &table, &utf8)) return 0;
  if (utf8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)) return kolv::Fail(ERROR_INVALID_PARAMETER);
  // No best-fit mapping is done, so WC_NO_BEST_FIT_CHARS is what always
  // happens; composite checking is not supported.
  DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  if ((dwFlags & ~allowed) != 0) return kolv::Fail(ERROR_INVALID_FLAGS);
  size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length] != 0) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(cchWideChar);
  }
  Sink<char> sink{cbMultiByte == 0 ? nullptr : lpMultiByteStr, static_cast<size_t>(cbMultiByte)};
  if (utf8) {
    bool invalid = false;
    bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
    if (!kolv::EncodeUtf8(lpWideCharStr, length, strict, &sink, &invalid) && invalid && strict) {
      return kolv::Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
  } else {
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
    char fallback = lpDefaultChar != nullptr ? lpDefaultChar[0] : '?';
    for (size_t i = 0; i < length; ++i) {
      uint16_t mapped = table->toByte[lpWideCharStr[i]];
      char byte = fallback;
      if (mapped != 0) {
        byte = static_cast<char>(mapped - 1);
      } else if (lpUsedDefaultChar != nullptr) {
        *lpUsedDefaultChar = TRUE;
      }
      if (!sink.Put(byte)) break;
    }
  }
  return kolv::Finish(sink);
}

UINT WINAPI GetACP(void) { return kolv::kAnsiCodePage; }

UINT WINAPI GetOEMCP(void) { return kolv::kOemCodePage; }

BOOL WINAPI IsValidCodePage(UINT CodePage) {
  // CP_ACP and CP_OEMCP are selectors, not code pages.
  return CodePage == 437 || CodePage == 850 || CodePage == 1252 || CodePage == CP_UTF8 ? TRUE : FALSE;
}

BOOL WINAPI GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) {
  bool known = kolv::SingleByte(CodePage) != nullptr || kolv::IsUtf8(CodePage);
  if (lpCPInfo == nullptr || !known) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(lpCPInfo, 0, sizeof(*lpCPInfo));
  lpCPInfo->MaxCharSize = kolv::IsUtf8(CodePage) ? 4 : 1;
  lpCPInfo->DefaultChar[0] = '?';
  return TRUE;
}

namespace {

constexpr UINT kShiftJis = 932;
std::atomic<UINT> ansiLeadBytes{0};  // 0: the ANSI code page has none

bool ShiftJisLead(BYTE b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

bool kolv::SetAnsiLeadBytes(UINT codePage) {
  if (codePage != 0 && codePage != kShiftJis) return false;
  ansiLeadBytes.store(codePage);
  return true;
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  if (CodePage == kShiftJis || ((CodePage == CP_ACP || CodePage == CP_THREAD_ACP) && ansiLeadBytes.load() == kShiftJis))
    return ShiftJisLead(TestChar) ? TRUE : FALSE;
  if (kolv::SingleByte(CodePage) == nullptr && !kolv::IsUtf8(CodePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return FALSE;
}
