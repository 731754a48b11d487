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

std::string Hex(uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 15]};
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

namespace {

// Reads Code 128 symbol characters one at a time, keeping the code set, the
// shift and the FNC4 state for the text of the data characters.
class Code128Reader {
 public:
  explicit Code128Reader(Code128Data* out) : out_(out) {}

  char set() const { return set_; }
  bool shifted() const { return shift_; }
  // The set the next symbol character is read in.
  char use() const { return shift_ ? (set_ == 'A' ? 'B' : 'A') : set_; }

  void Start(char set) {
    set_ = set;
    out_->values.push_back(103 + (set - 'A'));
  }

  // One symbol value after the start; false with the reason when it has no
  // meaning where it stands.
  bool Value(int v, std::string* error) {
    if (v < 0 || v > 102) return Fail(error, "Code 128 symbol value " + std::to_string(v) + " inside the data");
    char u = use();
    bool wasShift = shift_;
    bool setChange = u == 'C' ? (v == 100 || v == 101) : (v == 99 || v == (u == 'A' ? 100 : 101));
    if (wasShift && (setChange || v == 98)) return Fail(error, "Code 128 shift followed by a code set change or shift");
    shift_ = false;
    bool fnc4 = false;
    out_->values.push_back(v);
    if (u == 'C') {
      if (v < 100) {
        out_->text.push_back(static_cast<char>('0' + v / 10));
        out_->text.push_back(static_cast<char>('0' + v % 10));
      } else if (v != 102) {
        set_ = v == 100 ? 'B' : 'A';
      }
    } else if (v < 96) {
      Text(static_cast<char>(u == 'B' ? v + 32 : v < 64 ? v + 32 : v - 64));
    } else if (v == 98) {
      shift_ = true;
    } else if (v == 99) {
      set_ = 'C';
    } else if ((u == 'A' && v == 100) || (u == 'B' && v == 101)) {
      set_ = u == 'A' ? 'B' : 'A';
    } else if ((u == 'A' && v == 101) || (u == 'B' && v == 100)) {
      fnc4 = true;
      // Two FNC4 in a row latch the extended characters on or off.
      if (lastFnc4_) {
        latch_ = !latch_;
        once_ = false;
      } else {
        once_ = true;
      }
    }
    lastFnc4_ = fnc4 && !lastFnc4_;
    return true;
  }

 private:
  static bool Fail(std::string* error, std::string message) {
    *error = std::move(message);
    return false;
  }
  void Text(char c) {
    out_->text.push_back(static_cast<char>(c + ((latch_ != once_) ? 128 : 0)));
    once_ = false;
  }

  Code128Data* out_;
  char set_ = 'A';
  bool shift_ = false;
  bool latch_ = false, once_ = false, lastFnc4_ = false;
};

}  // namespace

bool Code128FromBraces(std::span<const uint8_t> data, Code128Data* out, std::string* error) {
  if (data.size() < 2 || data[0] != '{' || (data[1] != 'A' && data[1] != 'B' && data[1] != 'C')) {
    *error = "Code 128 data must begin with {A, {B or {C";
    return false;
  }
  Code128Reader rd(out);
  rd.Start(static_cast<char>(data[1]));
  for (size_t i = 2; i < data.size(); ++i) {
    uint8_t c = data[i];
    char u = rd.use();
    int v = -1;
    if (c == '{') {
      if (i + 1 >= data.size()) {
        *error = "Code 128 data ends inside a { pair";
        return false;
      }
      uint8_t k = data[++i];
      bool inC = u == 'C';
      switch (k) {
        case 'A':
        case 'B':
        case 'C':
          if (rd.shifted() || rd.set() == k) {
            *error = std::string("Code 128 {") + static_cast<char>(k) + (rd.shifted() ? " under shift" : " in that set already");
            return false;
          }
          v = k == 'C' ? 99 : k == 'B' ? 100 : 101;
          break;
        case 'S': v = inC ? -1 : 98; break;
        case '1': v = 102; break;
        case '2': v = inC ? -1 : 97; break;
        case '3': v = inC ? -1 : 96; break;
        case '4': v = inC ? -1 : u == 'A' ? 101 : 100; break;
        case '{': v = u == 'B' ? '{' - 32 : -1; break;
        default: break;
      }
      if (v < 0) {
        *error = std::string("Code 128 pair {") + static_cast<char>(k) + " is not valid in set " + u;
        return false;
      }
    } else if (u == 'C') {
      if (c > 99) {
        *error = "Code 128 set C value " + std::to_string(c) + " is above 99";
        return false;
      }
      v = c;
    } else if (u == 'A' ? c <= 0x5F : (c >= 0x20 && c <= 0x7F)) {
      v = c >= 0x20 ? c - 32 : c + 64;
    } else {
      *error = "character 0x" + Hex(c) + " is not in Code 128 set " + u;
      return false;
    }
    if (!rd.Value(v, error)) return false;
  }
  if (out->values.size() < 2) {
    *error = "Code 128 data holds no characters";
    return false;
  }
  return true;
}

bool Code128FromValues(std::span<const uint8_t> data, Code128Data* out, std::string* error) {
  if (data.empty() || data[0] < 103 || data[0] > 105) {
    *error = "Code 128 symbol values must begin with a start value 103-105";
    return false;
  }
  Code128Reader rd(out);
  rd.Start(static_cast<char>('A' + data[0] - 103));
  for (size_t i = 1; i < data.size(); ++i)
    if (!rd.Value(data[i], error)) return false;
  if (out->values.size() < 2) {
    *error = "Code 128 data holds no characters";
    return false;
  }
  return true;
}

bool LinearRequest(uint8_t m, std::span<const uint8_t> data, SymbolRequest* r, std::string* error) {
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
      // The drawing library reads 8 digits as a short EAN-13: the check
      // digit is checked here and the 7 data digits drawn.
      if (s.size() == 8) {
        if (CheckDigit(s.substr(0, 7)) != s[7] - '0') {
          *error = "EAN-8 check digit does not match";
          return false;
        }
        s.resize(7);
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
