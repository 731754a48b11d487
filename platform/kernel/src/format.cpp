// One printf-style formatter for narrow and wide output, with the Windows
// meanings of the conversions (see wformat.h), and the CRT and user32
// wrappers around it.
#include <cerrno>
#include <cstring>

#include "wformat.h"
#include "winnls.h"

namespace kolv {
namespace {

enum class Size { Default, Char, Short, Long, LongLong, Pointer, Wide, Int32 };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Size size = Size::Default;
};

// Output of either width; arguments of the other width go through the ANSI page.
template <class Out>
struct Writer {
  std::basic_string<Out>* out;

  void Put(Out c) { out->push_back(c); }
  void Fill(Out c, int n) {
    if (n > 0) out->append(static_cast<size_t>(n), c);
  }
  void PutNarrow(char c) {
    if constexpr (sizeof(Out) == 1) {
      Put(c);
    } else {
      WCHAR wide = static_cast<unsigned char>(c);
      CodePageChar(CP_ACP, static_cast<BYTE>(c), &wide);
      Put(wide);
    }
  }
  void PutWide(WCHAR c) {
    if constexpr (sizeof(Out) == 2) {
      Put(c);
    } else {
      BYTE byte = '?';
      CodePageByte(CP_ACP, c, &byte);
      Put(static_cast<char>(byte));
    }
  }
};

// Pads a field of `length` characters on the side the flags ask for.
template <class Out, class Body>
void Field(Writer<Out>& w, const Spec& spec, int length, bool zeroPadOk, Body body) {
  int pad = spec.width - length;
  if (!spec.left && !(spec.zero && zeroPadOk)) w.Fill(' ', pad);
  body(pad);
  if (spec.left) w.Fill(' ', pad);
}

template <class Out, class Arg>
void PutString(Writer<Out>& w, const Spec& spec, const Arg* s) {
  static constexpr Arg kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
  if (s == nullptr) s = kNull;
  // Never reads past the precision: such a string need not be terminated.
  size_t n = 0;
  while ((spec.precision < 0 || n < static_cast<size_t>(spec.precision)) && s[n] != 0) ++n;
  Field(w, spec, static_cast<int>(n), true, [&](int pad) {
    if (!spec.left && spec.zero) w.Fill('0', pad);
    for (size_t i = 0; i < n; ++i) {
      if constexpr (sizeof(Arg) == 1) {
        w.PutNarrow(s[i]);
      } else {
        w.PutWide(s[i]);
      }
    }
  });
}

template <class Out>
void PutChar(Writer<Out>& w, const Spec& spec, bool wide, int value) {
  Field(w, spec, 1, true, [&](int pad) {
    if (!spec.left && spec.zero) w.Fill('0', pad);
    if (wide) {
      w.PutWide(static_cast<WCHAR>(value));
    } else {
      w.PutNarrow(static_cast<char>(value));
    }
  });
}

template <class Out>
void PutInteger(Writer<Out>& w, const Spec& spec, uint64_t magnitude, bool negative, bool isSigned, int base,
                bool upper) {
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = magnitude; v != 0; v /= static_cast<unsigned>(base)) digits[n++] = set[v % base];
  int precision = spec.precision < 0 ? 1 : spec.precision;
  int leading = precision > n ? precision - n : 0;
  if (base == 8 && spec.alternate && leading == 0 && (n == 0 || digits[n - 1] != '0')) leading = 1;
  char prefix[2];
  int prefixLength = 0;
  if (isSigned && negative) {
    prefix[prefixLength++] = '-';
  } else if (isSigned && spec.plus) {
    prefix[prefixLength++] = '+';
  } else if (isSigned && spec.space) {
    prefix[prefixLength++] = ' ';
  } else if (base == 16 && spec.alternate && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = upper ? 'X' : 'x';
  }
  // A precision turns zero padding off, as the C standard says.
  bool zeroPad = spec.zero && spec.precision < 0;
  Field(w, spec, prefixLength + leading + n, zeroPad, [&](int pad) {
    for (int i = 0; i < prefixLength; ++i) w.Put(static_cast<Out>(prefix[i]));
    if (!spec.left && zeroPad) w.Fill('0', pad);
    w.Fill('0', leading);
    while (n > 0) w.Put(static_cast<Out>(digits[--n]));
  });
}

int64_t SignedArg(Size size, va_list& args) {
  switch (size) {
    case Size::Char:
      return static_cast<signed char>(va_arg(args, int));
    case Size::Short:
      return static_cast<short>(va_arg(args, int));
    case Size::LongLong:
      return va_arg(args, long long);
    case Size::Pointer:
      return va_arg(args, intptr_t);
    default:  // int, and long, which is 32-bit on Windows
      return va_arg(args, int32_t);
  }
}

uint64_t UnsignedArg(Size size, va_list& args) {
  switch (size) {
    case Size::Char:
      return static_cast<unsigned char>(va_arg(args, unsigned));
    case Size::Short:
      return static_cast<unsigned short>(va_arg(args, unsigned));
    case Size::LongLong:
      return va_arg(args, unsigned long long);
    case Size::Pointer:
      return va_arg(args, uintptr_t);
    default:
      return va_arg(args, uint32_t);
  }
}

template <class In>
bool IsDigit(In c) {
  return c >= '0' && c <= '9';
}

template <class In>
int ReadNumber(const In*& p) {
  int value = 0;
  while (IsDigit(*p)) {
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return value;
}

template <class In>
bool StartsWith(const In* p, const char* text) {
  for (; *text != 0; ++p, ++text) {
    if (*p != static_cast<In>(*text)) return false;
  }
  return true;
}

template <class Ch>
bool Format(std::basic_string<Ch>* out, const Ch* format, va_list& args) {
  constexpr bool kWideFunction = sizeof(Ch) == 2;
  Writer<Ch> w{out};
  for (const Ch* p = format; *p != 0; ++p) {
    if (*p != '%') {
      w.Put(*p);
      continue;
    }
    ++p;
    if (*p == '%') {
      w.Put('%');
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '+') {
        spec.plus = true;
      } else if (*p == ' ') {
        spec.space = true;
      } else if (*p == '#') {
        spec.alternate = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      spec.width = va_arg(args, int);
      if (spec.width < 0) {
        spec.left = true;
        spec.width = spec.width == INT32_MIN ? 0 : -spec.width;
      }
      ++p;
    } else {
      spec.width = ReadNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        spec.precision = va_arg(args, int);
        if (spec.precision < 0) spec.precision = -1;
        ++p;
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    if (StartsWith(p, "I64")) {
      spec.size = Size::LongLong;
      p += 3;
    } else if (StartsWith(p, "I32")) {
      spec.size = Size::Int32;
      p += 3;
    } else if (StartsWith(p, "hh")) {
      spec.size = Size::Char;
      p += 2;
    } else if (StartsWith(p, "ll")) {
      spec.size = Size::LongLong;
      p += 2;
    } else if (*p == 'h') {
      spec.size = Size::Short;
      ++p;
    } else if (*p == 'l') {
      spec.size = Size::Long;
      ++p;
    } else if (*p == 'w') {
      spec.size = Size::Wide;
      ++p;
    } else if (*p == 'I' || *p == 'z' || *p == 't' || *p == 'j') {
      spec.size = Size::Pointer;
      ++p;
    }
    Ch type = *p;
    // h forces narrow, l and w force wide; otherwise lower case is the
    // function's own width and upper case the other.
    bool wideArg;
    if (spec.size == Size::Short) {
      wideArg = false;
    } else if (spec.size == Size::Long || spec.size == Size::Wide) {
      wideArg = true;
    } else {
      wideArg = (type == 's' || type == 'c') == kWideFunction;
    }
    switch (type) {
      case 's':
      case 'S':
        if (wideArg) {
          PutString(w, spec, va_arg(args, const WCHAR*));
        } else {
          PutString(w, spec, va_arg(args, const char*));
        }
        break;
      case 'c':
      case 'C':
        PutChar(w, spec, wideArg, va_arg(args, int));
        break;
      case 'd':
      case 'i': {
        int64_t v = SignedArg(spec.size, args);
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutInteger(w, spec, magnitude, v < 0, true, 10, false);
        break;
      }
      case 'u':
        PutInteger(w, spec, UnsignedArg(spec.size, args), false, false, 10, false);
        break;
      case 'o':
        PutInteger(w, spec, UnsignedArg(spec.size, args), false, false, 8, false);
        break;
      case 'x':
      case 'X':
        PutInteger(w, spec, UnsignedArg(spec.size, args), false, false, 16, type == 'X');
        break;
      case 'p': {
        Spec pointer = spec;
        pointer.precision = 2 * static_cast<int>(sizeof(void*));
        pointer.alternate = false;
        PutInteger(w, pointer, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, false, 16, true);
        break;
      }
      default:  // unknown, unsupported (floating point, %n) or a format cut short
        return false;
    }
  }
  return true;
}

template <class Ch>
bool FormatCopy(std::basic_string<Ch>* out, const Ch* format, va_list args) {
  if (format == nullptr) return false;
  std::basic_string<Ch> text;
  va_list copy;
  va_copy(copy, args);
  bool ok = Format(&text, format, copy);
  va_end(copy);
  if (ok) out->append(text);
  return ok;
}

template <class Ch>
void CopyOut(Ch* buffer, const std::basic_string<Ch>& text, size_t n, bool terminate) {
  std::memcpy(buffer, text.data(), n * sizeof(Ch));
  if (terminate) buffer[n] = 0;
}

template <class Ch>
int SecureFormat(Ch* buffer, size_t sizeOfBuffer, size_t count, const Ch* format, va_list args) {
  if (buffer == nullptr || sizeOfBuffer == 0) {
    errno = EINVAL;
    return -1;
  }
  std::basic_string<Ch> text;
  if (!FormatCopy(&text, format, args)) {
    buffer[0] = 0;
    errno = EINVAL;
    return -1;
  }
  size_t length = text.size();
  if (count == _TRUNCATE || count < sizeOfBuffer) {
    size_t limit = count == _TRUNCATE ? sizeOfBuffer - 1 : count;
    if (length <= limit) {
      CopyOut(buffer, text, length, true);
      return static_cast<int>(length);
    }
    CopyOut(buffer, text, limit, true);
    return -1;
  }
  if (length < sizeOfBuffer) {
    CopyOut(buffer, text, length, true);
    return static_cast<int>(length);
  }
  buffer[0] = 0;
  errno = ERANGE;
  return -1;
}

template <class Ch>
int LegacyFormat(Ch* buffer, size_t count, const Ch* format, va_list args) {
  std::basic_string<Ch> text;
  if (!FormatCopy(&text, format, args)) return -1;
  size_t length = text.size();
  if (buffer == nullptr) return count == 0 ? static_cast<int>(length) : -1;
  if (length > count) {
    CopyOut(buffer, text, count, false);
    return -1;
  }
  CopyOut(buffer, text, length, length < count);
  return static_cast<int>(length);
}

constexpr size_t kWsprintfLimit = 1024;

template <class Ch>
int UserFormat(Ch* buffer, const Ch* format, va_list args) {
  if (buffer == nullptr) return 0;
  std::basic_string<Ch> text;
  if (!FormatCopy(&text, format, args)) {
    buffer[0] = 0;
    return 0;
  }
  size_t n = text.size() < kWsprintfLimit ? text.size() : kWsprintfLimit - 1;
  CopyOut(buffer, text, n, true);
  return static_cast<int>(n);
}

}  // namespace

bool FormatV(std::string* out, const char* format, va_list args) { return FormatCopy(out, format, args); }

bool FormatV(std::u16string* out, const char16_t* format, va_list args) { return FormatCopy(out, format, args); }

std::string FormatA(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  FormatCopy(&text, format, args);
  va_end(args);
  return text;
}

std::u16string FormatW(const char16_t* format, ...) {
  std::u16string text;
  va_list args;
  va_start(args, format);
  FormatCopy(&text, format, args);
  va_end(args);
  return text;
}

}  // namespace kolv

int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) { return kolv::UserFormat(lpOut, lpFmt, arglist); }

int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) { return kolv::UserFormat(lpOut, lpFmt, arglist); }

int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = kolv::UserFormat(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = kolv::UserFormat(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

int __cdecl _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, va_list argptr) {
  return kolv::SecureFormat(buffer, sizeOfBuffer, count, format, argptr);
}

int __cdecl _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kolv::SecureFormat(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return n;
}

int __cdecl _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list argptr) {
  return kolv::SecureFormat(buffer, sizeOfBuffer, count, format, argptr);
}

int __cdecl _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kolv::SecureFormat(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return n;
}

int __cdecl _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr) {
  return kolv::LegacyFormat(buffer, count, format, argptr);
}

int __cdecl _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kolv::LegacyFormat(buffer, count, format, args);
  va_end(args);
  return n;
}

int __cdecl _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list argptr) {
  return kolv::LegacyFormat(buffer, count, format, argptr);
}

int __cdecl _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kolv::LegacyFormat(buffer, count, format, args);
  va_end(args);
  return n;
}
