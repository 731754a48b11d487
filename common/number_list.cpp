// Number lists: blanks before a sign are skipped, blanks inside a field are
// ignored, and only the last field decides whether the list is bad.
#include "number_list.h"

#include <cstdint>

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// One field [begin, end): false when it holds a character that is no digit or
// blank (after an optional leading sign); then it is not stored.
bool ParseField(const WCHAR* begin, const WCHAR* end, LONG* value) {
  const WCHAR* p = begin;
  while (p < end && IsBlank(*p)) {
    ++p;
  }
  bool negative = false;
  if (p < end && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-';
    ++p;
  }
  uint32_t magnitude = 0;  // wraps like a 32-bit register instead of overflowing
  for (; p < end; ++p) {
    if (*p >= u'0' && *p <= u'9') {
      magnitude = magnitude * 10u + static_cast<uint32_t>(*p - u'0');
    } else if (!IsBlank(*p)) {
      return false;
    }
  }
  *value = static_cast<LONG>(negative ? 0u - magnitude : magnitude);
  return true;
}

}  // namespace

BOOL ParseNumberList(LONG* numbers, int count, LPCWSTR text) {
  if (numbers == nullptr || text == nullptr) {
    return FALSE;
  }
  bool lastGood = true;
  const WCHAR* field = text;
  for (int index = 0; index < count; ++index) {
    const WCHAR* end = field;
    while (*end != 0 && *end != u',') {
      ++end;
    }
    LONG value = 0;
    lastGood = ParseField(field, end, &value);
    if (lastGood) {
      numbers[index] = value;
    }
    if (*end == 0) {
      break;
    }
    field = end + 1;
  }
  return lastGood ? TRUE : FALSE;
}

BOOL ParseListValue(LPCWSTR value, LONG* defaultIndex) {
  if (value == nullptr || value[0] != u'L' || value[1] != u'I' || value[2] != u'S' || value[3] != u'T' ||
      value[4] != u',') {
    return FALSE;
  }
  LONG n = 0;
  if (!ParseNumberList(&n, 1, value + 5)) {
    return FALSE;
  }
  if (defaultIndex != nullptr) {
    *defaultIndex = n;
  }
  return TRUE;
}

int ListDefault(LPCWSTR value) {
  LONG n = 0;
  return ParseListValue(value, &n) ? static_cast<int>(n) : -1;
}
