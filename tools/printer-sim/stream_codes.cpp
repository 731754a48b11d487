#include "stream_codes.h"

#include <zint.h>

#include <algorithm>

namespace sim {

namespace {

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int CheckDigit(const std::string& digits) {
  // The UPC/EAN weights 3 and 1 from the rightmost digit.
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    sum += (i % 2 == 0) ? 3 * d : d;
  }
  return (10 - sum % 10) % 10;
}

bool LengthIn(const std::string& s, std::initializer_list<size_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), s.size()) != allowed.end();
}

}  // namespace

bool UpcEFromUpcA(const std::string& a, std::string* e, std::string* error) {
  if (!AllDigits(a) || !LengthIn(a, {11, 12})) {
    *error = "UPC-E data must be 11 or 12 digits";
    return false;
  }
  std::string body = a.substr(0, 11);
  if (a.size() == 12 && a[11] - '0' != CheckDigit(body)) {
    *error = "UPC-E check digit does not match";
    return false;
  }
  if (body[0] != '0' && body[0] != '1') {
    *error = "UPC-E needs number system 0 or 1";
    return false;
  }
  std::string m = body.substr(1, 5), p = body.substr(6, 5);
  std::string six;
  // Zero suppression: the manufacturer's trailing zeros make room for the product.
  if ((m.substr(2) == "000" || m.substr(2) == "100" || m.substr(2) == "200") && p.substr(0, 2) == "00")
    six = m.substr(0, 2) + p.substr(2, 3) + m[2];
  else if (m.substr(3) == "00" && p.substr(0, 3) == "000")
    six = m.substr(0, 3) + p.substr(3, 2) + "3";
  else if (m[4] == '0' && p.substr(0, 4) == "0000")
    six = m.substr(0, 4) + p[4] + "4";
  else if (m[4] != '0' && p.substr(0, 4) == "0000" && p[4] >= '5')
    six = m + p[4];
  else {
    *error = "UPC-A data " + body + " has no UPC-E form";
    return false;
  }
  *e = body.substr(0, 1) + six + static_cast<char>('0' + CheckDigit(body));
  return true;
}

bool Code128FromBraces(std::span<const uint8_t> data, std::string* text, std::string* error) {
  if (data.size() < 2 || data[0] != '{' || (data[1] != 'A' && data[1] != 'B' && data[1] != 'C')) {
    *error = "Code 128 data must begin with {A, {B or {C";
    return false;
  }
  char set = 0;
  bool shift = false;
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t c = data[i];
    if (c == '{') {
      if (i + 1 >= data.size()) {
        *error = "Code 128 data ends inside a { pair";
        return false;
      }
      uint8_t k = data[++i];
      if (k == 'A' || k == 'B' || k == 'C') {
        set = static_cast<char>(k);
        continue;
      }
      if (k == 'S' && set != 'C') {
        shift = true;
        continue;
      }
      if (k == '{' && set == 'B' && !shift) {
        text->push_back('{');
        continue;
      }
      if (k == '1' || k == '2' || k == '3' || k == '4') {
        *error = "Code 128 function characters are not drawn by the simulator";
        return false;
      }
      *error = std::string("Code 128 pair {") + static_cast<char>(k) + " is not valid in set " + set;
      return false;
    }
    char use = set;
    if (shift) use = set == 'A' ? 'B' : 'A';
    shift = false;
    if (use == 'C') {
      if (c > 99) {
        *error = "Code 128 set C value " + std::to_string(c) + " is above 99";
        return false;
      }
      text->push_back(static_cast<char>('0' + c / 10));
      text->push_back(static_cast<char>('0' + c % 10));
    } else if (use == 'A' ? c <= 0x5F : (c >= 0x20 && c <= 0x7F)) {
      text->push_back(static_cast<char>(c));
    } else {
      *error = "character 0x" + std::to_string(c) + " is not in Code 128 set " + use;
      return false;
    }
  }
  if (text->empty()) {
    *error = "Code 128 data holds no characters";
    return false;
  }
  return true;
}

bool Code128FromValues(std::span<const uint8_t> data, std::string* text, std::string* error) {
  if (data.empty() || data[0] < 103 || data[0] > 105) {
    *error = "Code 128 symbol values must begin with a start value 103-105";
    return false;
  }
  char set = static_cast<char>('A' + data[0] - 103);
  bool shift = false;
  for (size_t i = 1; i < data.size(); ++i) {
    int v = data[i];
    char use = shift ? (set == 'A' ? 'B' : 'A') : set;
    shift = false;
    if (v > 102) {
      *error = "Code 128 symbol value " + std::to_string(v) + " inside the data";
      return false;
    }
    if (use == 'C') {
      if (v < 100) {
        text->push_back(static_cast<char>('0' + v / 10));
        text->push_back(static_cast<char>('0' + v % 10));
      } else if (v == 100) {
        set = 'B';
      } else if (v == 101) {
        set = 'A';
      } else {
        *error = "Code 128 function characters are not drawn by the simulator";
        return false;
      }
      continue;
    }
    if (v < 64 || (use == 'B' && v < 96)) {
      text->push_back(static_cast<char>(v + 32));
    } else if (use == 'A' && v < 96) {
      text->push_back(static_cast<char>(v - 64));
    } else if (v == 98) {
      shift = true;
    } else if (v == 99) {
      set = 'C';
    } else if ((use == 'A' && v == 100) || (use == 'B' && v == 101)) {
      set = use == 'A' ? 'B' : 'A';
    } else {
      *error = "Code 128 function characters are not drawn by the simulator";
      return false;
    }
  }
  if (text->empty()) {
    *error = "Code 128 data holds no characters";
    return false;
  }
  return true;
}

bool LinearRequest(int modelCode, uint8_t m, std::span<const uint8_t> data,
                   SymbolRequest* r, std::string* error) {
  std::string s(data.begin(), data.end());
  r->inputMode = DATA_MODE;
  switch (m) {
    case 0x41:
      if (!AllDigits(s) || !LengthIn(s, {11, 12})) {
        *error = "UPC-A data must be 11 or 12 digits";
        return false;
      }
      r->symbology = BARCODE_UPCA;
      break;
    case 0x42: {
      std::string e;
      if (!UpcEFromUpcA(s, &e, error)) return false;
      r->symbology = BARCODE_UPCE;
      s = e;
      break;
    }
    case 0x43:
      if (!AllDigits(s) || !LengthIn(s, {12, 13})) {
        *error = "EAN-13 data must be 12 or 13 digits";
        return false;
      }
      r->symbology = BARCODE_EANX;
      break;
    case 0x44:
      if (!AllDigits(s) || !LengthIn(s, {7, 8})) {
        *error = "EAN-8 data must be 7 or 8 digits";
        return false;
      }
      r->symbology = BARCODE_EANX;
      break;
    case 0x45:
      r->symbology = BARCODE_CODE39;
      break;
    case 0x46:
      if (!AllDigits(s) || s.size() % 2 != 0) {
        *error = "ITF data must be an even number of digits";
        return false;
      }
      r->symbology = BARCODE_C25INTER;
      break;
    case 0x47:
      r->symbology = BARCODE_CODABAR;
      break;
    case 0x48:
      r->symbology = BARCODE_CODE93;
      break;
    case 0x49: {
      std::string text;
      bool ok = (modelCode == 9 || modelCode == 10) ? Code128FromValues(data, &text, error)
                                                    : Code128FromBraces(data, &text, error);
      if (!ok) return false;
      r->symbology = BARCODE_CODE128;
      s = text;
      break;
    }
    case 0x4B:
      r->symbology = BARCODE_PDF417;
      break;
    default:
      *error = "unknown barcode system";
      return false;
  }
  r->data.assign(s.begin(), s.end());
  return true;
}

}  // namespace sim
