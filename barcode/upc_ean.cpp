// UPC-A, UPC-E, EAN-13 and EAN-8 (ISO/IEC 15420).
#include <cstring>

#include "linear.h"
#include "linear_tables.h"
#include "render.h"
#include "upc_ean.h"

namespace {

bool AllDigits(const uint8_t* data, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (data[i] < '0' || data[i] > '9') return false;
  }
  return true;
}

// `digits` of a UPC/EAN half in the sets that `sets` names ('A', 'B' or 'C').
void DrawDigits(LinearSymbol& symbol, const char* digits, const char* sets, int count, int32_t n) {
  for (int i = 0; i < count; ++i) {
    const int d = digits[i] - '0';
    const char set = sets ? sets[i] : 'C';
    symbol.Modules(set == 'A' ? kEanSetA[d] : set == 'B' ? kEanSetB[d] : kEanSetC[d], n);
  }
}

// The 95-module symbol of UPC-A and EAN-13: `digits` are the 12 drawn digits,
// the left six in the sets `leftSets` names.
int32_t RenderEan95(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image, const char* digits,
                    const char* leftSets, std::string text) {
  const int32_t n = request.moduleWidth;
  LinearSymbol symbol;
  symbol.runs.reserve(64);
  symbol.quiet = 11 * n;
  symbol.text = std::move(text);
  symbol.Modules("101", n);
  DrawDigits(symbol, digits, leftSets, 6, n);
  symbol.Modules("01010", n);
  DrawDigits(symbol, digits + 6, nullptr, 6, n);
  symbol.Modules("101", n);
  return RenderLinear(request, info, image, symbol);
}

}  // namespace

char UpcEanCheckDigit(const char* digits, int32_t length) {
  int sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    const int weight = i % 2 == 0 ? 3 : 1;  // the rightmost digit weighs 3
    sum += weight * (digits[length - 1 - i] - '0');
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

bool CompressUpcE(const char* upcA, char* six) {
  // d(k) is digit k, numbered 1 to 11 from the left.
  auto d = [upcA](int k) { return upcA[k - 1]; };
  if (d(6) != '0') {
    if (d(9) != '0' || d(10) != '0' || d(11) < '5' || d(11) > '9') return false;
    const char r[6] = {d(2), d(3), d(4), d(5), d(6), d(11)};
    std::memcpy(six, r, 6);
    return true;
  }
  if (d(5) != '0') {
    if (d(9) != '0' || d(10) != '0') return false;
    const char r[6] = {d(2), d(3), d(4), d(5), d(11), '4'};
    std::memcpy(six, r, 6);
    return true;
  }
  if (d(4) == '0' || d(4) == '1' || d(4) == '2') {
    const char r[6] = {d(2), d(3), d(9), d(10), d(11), d(4)};
    std::memcpy(six, r, 6);
    return true;
  }
  if (d(9) != '0') return false;
  const char r[6] = {d(2), d(3), d(4), d(10), d(11), '3'};
  std::memcpy(six, r, 6);
  return true;
}

int32_t RenderUpcA(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  if ((length != 11 && length != 12) || !AllDigits(request.data, length)) return kBcBadData;
  char digits[13] = {};
  std::memcpy(digits, request.data, 11);
  digits[11] = length == 12 ? static_cast<char>(request.data[11]) : UpcEanCheckDigit(digits, 11);
  return RenderEan95(request, info, image, digits, "AAAAAA", std::string(digits, 12));
}

int32_t RenderEan13(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  if (!AllDigits(request.data, length) || (length != 12 && length != 13)) return kBcBadData;
  char digits[14] = {};
  std::memcpy(digits, request.data, 12);
  digits[12] = length == 13 ? static_cast<char>(request.data[12]) : UpcEanCheckDigit(digits, 12);
  // The leading digit is drawn only through the parity of the left half.
  return RenderEan95(request, info, image, digits + 1, kEan13Parity[digits[0] - '0'], std::string(digits, 13));
}

int32_t RenderUpcE(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  if (length != 11 && length != 12) return kBcBadData;
  if (!AllDigits(request.data, length)) return kBcBadData;
  const char* upcA = reinterpret_cast<const char*>(request.data);
  if (upcA[0] != '0' || upcA[6] != '0' || upcA[7] != '0') return kBcBadData;
  char six[7] = {};
  if (!CompressUpcE(upcA, six)) return kBcBadData;
  const char check = length == 12 ? upcA[11] : UpcEanCheckDigit(upcA, 11);

  const int32_t n = request.moduleWidth;
  LinearSymbol symbol;
  symbol.runs.reserve(40);
  symbol.quiet = 7 * n;
  symbol.text.assign(six, 6);
  symbol.Modules("101", n);
  DrawDigits(symbol, six, kUpcEParity[check - '0'], 6, n);
  symbol.Modules("010101", n);
  return RenderLinear(request, info, image, symbol);
}

int32_t RenderEan8(const BarcodeRequest& request, BarcodeImageInfo* info, uint8_t* image) {
  const int32_t length = request.dataLength;
  if (length != 7 && length != 8) return kBcBadData;
  char chars[9] = {};
  std::memcpy(chars, request.data, static_cast<size_t>(length));
  // The characters are looked at only while drawing: a computed check digit
  // over a non-digit is never drawn.
  const bool digits = AllDigits(request.data, length);
  if (length == 7) chars[7] = digits ? UpcEanCheckDigit(chars, 7) : '0';

  const int32_t n = request.moduleWidth;
  LinearSymbol symbol;
  symbol.quiet = 7 * n;
  symbol.text.assign(chars, 8);
  if (digits) {
    symbol.runs.reserve(48);
    symbol.Modules("101", n);
    DrawDigits(symbol, chars, "AAAA", 4, n);
    symbol.Modules("01010", n);
    DrawDigits(symbol, chars + 4, nullptr, 4, n);
    symbol.Modules("101", n);
  } else {
    symbol.width = 67 * n;
    symbol.failsWhileDrawing = true;
  }
  return RenderLinear(request, info, image, symbol);
}
