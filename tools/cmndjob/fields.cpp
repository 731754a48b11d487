// Field names mapped to their place in the records.
#include "fields.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// How a field's bytes are read and written: I16 and U16 as two bytes (I16 checked and printed as
// signed), U32 as four, and Text as a fixed run of bytes that needs no terminator.
enum class Kind { I16, U16, U32, Text };

// One name that --set knows, and where its bytes lie, relative to either the PrivateDevmode or the
// SettingsBlock.
struct Field {
  const char* name;
  bool settings;  // in the SettingsBlock, else in the DEVMODE
  size_t offset;
  Kind kind;
  int count;      // array entries (1: not an array)
  size_t stride;  // bytes between entries
  size_t size;    // text: bytes of one entry
  DWORD dmField;  // the public field's dmFields bit, so that a driver's merge takes it
};

// DM names a private field after itself, and DMS gives a public field an explicit name and its
// dmFields bit. DMA is an array whose entries lie one element's size apart, and SB a settings
// field with the "settings." prefix. All but DMS leave dmField at 0, so setting them adds no
// dmFields bit.
#define DM(f, k) {#f, false, offsetof(PrivateDevmode, f), k, 1, 0, 0, 0}
#define DMS(n, f, k, bit) {n, false, offsetof(PrivateDevmode, f), k, 1, 0, 0, bit}
#define DMA(f, k, n) {#f, false, offsetof(PrivateDevmode, f), k, n, sizeof(PrivateDevmode::f[0]), 0, 0}
#define SB(f, k) {"settings." #f, true, offsetof(SettingsBlock, f), k, 1, 0, 0, 0}

// FieldNames and FieldLines print in this order. Names are compared exactly, case included, and
// the first matching entry is used.
const Field kFields[] = {
    DMS("dmOrientation", dm.u.s.dmOrientation, Kind::I16, DM_ORIENTATION),
    DMS("dmPaperSize", dm.u.s.dmPaperSize, Kind::I16, DM_PAPERSIZE),
    DMS("dmCopies", dm.u.s.dmCopies, Kind::I16, DM_COPIES),
    DMS("dmDefaultSource", dm.u.s.dmDefaultSource, Kind::I16, DM_DEFAULTSOURCE),
    DMS("dmPrintQuality", dm.u.s.dmPrintQuality, Kind::I16, DM_PRINTQUALITY),
    DMS("dmPaperWidth", dm.u.s.dmPaperWidth, Kind::I16, DM_PAPERWIDTH),
    DMS("dmPaperLength", dm.u.s.dmPaperLength, Kind::I16, DM_PAPERLENGTH),
    DMS("dmYResolution", dm.dmYResolution, Kind::I16, DM_YRESOLUTION),
    DMS("dmCollate", dm.dmCollate, Kind::I16, DM_COLLATE),
    DMS("dmDitherType", dm.dmDitherType, Kind::U32, DM_DITHERTYPE),
    DM(flagsA, Kind::U32),
    DM(flagsB, Kind::U32),
    DM(flagsC, Kind::U32),
    DM(flagsD, Kind::U32),
    DM(modelCode, Kind::U16),
    DM(paperCode, Kind::U16),
    DM(colorMode, Kind::U16),
    DM(paperMode, Kind::U16),
    DM(rotation, Kind::U16),
    DM(pagesPerSheet, Kind::U16),
    DM(pageOrder, Kind::U16),
    DM(scalePercent, Kind::U16),
    DM(offsetX, Kind::I16),
    DM(offsetY, Kind::I16),
    DM(drawer1Events, Kind::U16),
    DM(drawer2Events, Kind::U16),
    DM(cutFeedCode, Kind::U16),
    DMA(feedLength, Kind::U16, 4),
    DM(userCommandMask, Kind::U16),
    {"userCommands", false, offsetof(PrivateDevmode, userCommands), Kind::Text, 8, 130, 130},
    DM(trimBlankRows, Kind::U16),
    DM(trimBlankRowsSlip, Kind::U16),
    DMA(logoAlign, Kind::I16, 6),
    DMA(logoKey1, Kind::I16, 6),
    DMA(logoKey2, Kind::I16, 6),
    DMA(logoOff, Kind::U16, 6),
    DMA(logoDoubleWidth, Kind::U16, 6),
    DMA(logoDoubleHeight, Kind::U16, 6),
    SB(flags, Kind::U32),
    SB(printerType, Kind::U16),
};

// strtoll with base 0: "0x1F" is hexadecimal, a leading 0 makes it octal ("010" is 8), and
// otherwise it is decimal; a sign and leading blanks are accepted. Trailing characters such as
// "12abc" make it fail. Text beyond long long saturates, and the callers' range checks then refuse
// it.
bool ParseNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 0);
  return end != nullptr && *end == 0;
}

// barcodeN=TYPE,A,B,C,D and 2dN=TYPE,A,B,C,D: slot N (1-8). A barcode
// slot's parameters are its module width, height, text position and text
// font; a 2D-code slot's are its four parameters.
bool SetSlot(const std::string& name, const std::string& value, PrivateDevmode* devmode, bool* matched,
             std::string* error) {
  // A slot name is "barcode" plus exactly one character or "2d" plus exactly one; names such as
  // "barcode12" are not slots and go on to the field table.
  const bool barcode = name.starts_with("barcode"), code2D = name.starts_with("2d");
  *matched = (barcode && name.size() == 8) || (code2D && name.size() == 3);
  if (!*matched) return false;
  const char digit = name.back();
  // *matched is already set for a bad digit, so SetField reports this message instead of "unknown
  // field".
  if (digit < '1' || digit > '0' + SYMBOL_SLOT_COUNT) return (*error = name + ": slot number must be 1-8", false);
  long long v[5];
  size_t at = 0;
  // Five comma-separated values: the first four end at the next comma, and the fifth runs to the
  // end and may hold no further comma. "3,2,80,1,0" gives v = {3,2,80,1,0}; "3,2,80,1" fails at i
  // = 3, and "3,2,80,1,0,9" fails at i = 4.
  for (int i = 0; i < 5; ++i) {
    const size_t comma = i < 4 ? value.find(',', at) : value.size();
    if (comma == std::string::npos || !ParseNumber(value.substr(at, comma - at), &v[i]) || v[i] < -32768 ||
        v[i] > 32767 || (i == 4 && value.find(',', at) != std::string::npos)) {
      return (*error = name + " needs TYPE,A,B,C,D (numbers from -32768 to 32767): \"" + value + "\"", false);
    }
    at = comma + 1;
  }
  // The digit picks index n = digit - '1' in both arrays, but only the array matching the prefix
  // is written: type first, then the four parameters.
  const int n = digit - '1';
  BarcodeSlot& b = devmode->barcodeSlots[n];
  Code2DSlot& d = devmode->code2DSlots[n];
  SHORT* const words[5] = {barcode ? &b.type : &d.type, barcode ? &b.moduleWidth : &d.paramA,
                           barcode ? &b.height : &d.paramB, barcode ? &b.textPosition : &d.paramC,
                           barcode ? &b.textFont : &d.paramD};
  for (int i = 0; i < 5; ++i) *words[i] = static_cast<SHORT>(v[i]);
  return true;
}

}  // namespace

// Splits at the first '=', so a value may itself contain '='. An optional [INDEX] is cut from the
// name; a name without an index is tried as a symbol slot first, then looked up in kFields.
bool SetField(const std::string& assignment, PrivateDevmode* devmode, SettingsBlock* settings, std::string* error) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return (*error = "\"" + assignment + "\" is not FIELD=VALUE", false);
  std::string name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  int index = 0;
  bool indexed = false;
  // For "feedLength[2]=5", open is 10, the text between '[' and the final ']' ("2") gives index 2,
  // and the name becomes "feedLength". An index above 255 or a missing ']' is refused before the
  // table is searched.
  const size_t open = name.find('[');
  if (open != std::string::npos) {
    long long i = 0;
    if (name.back() != ']' || !ParseNumber(name.substr(open + 1, name.size() - open - 2), &i) || i < 0 || i > 255) {
      return (*error = "bad index in \"" + name + "\"", false);
    }
    index = static_cast<int>(i);
    indexed = true;
    name.resize(open);
  }
  bool slot = false;
  // An indexed name is never a slot, so "barcode1[0]" falls through to the table and is reported
  // as unknown.
  if (!indexed) {
    const bool ok = SetSlot(name, value, devmode, &slot, error);
    if (slot) return ok;
  }
  for (const Field& f : kFields) {
    if (name != f.name) continue;
    if (f.settings && settings == nullptr) return (*error = name + " cannot be set here", false);
    // Arrays demand an index and scalars refuse one. An index within 0-255 but past the array's
    // count is refused here too, e.g. logoAlign[6] with count 6.
    if (indexed != (f.count > 1) || index >= f.count) {
      return (*error = f.count > 1 ? name + " needs an index 0-" + std::to_string(f.count - 1)
                                   : name + " takes no index",
              false);
    }
    BYTE* base = f.settings ? reinterpret_cast<BYTE*>(settings) : reinterpret_cast<BYTE*>(devmode);
    // Entry i lies i strides past the field's offset; for a scalar, both index and stride are 0.
    BYTE* at = base + f.offset + static_cast<size_t>(index) * f.stride;
    if (f.kind == Kind::Text) {
      // A value of exactly f.size bytes is accepted and stored with no terminating zero;
      // FieldLines reads it back with strnlen bounded by f.size. Text fields leave dmFields
      // unchanged.
      if (value.size() > f.size) return (*error = name + " holds at most " + std::to_string(f.size) + " bytes", false);
      std::memset(at, 0, f.size);
      std::memcpy(at, value.data(), value.size());
      return true;
    }
    long long v = 0;
    if (!ParseNumber(value, &v)) return (*error = "bad number \"" + value + "\" for " + name, false);
    // Ranges by kind: I16 -32768..32767, U16 0..65535, U32 0..4294967295. dmCopies=40000 is
    // refused, while flagsA=0xFFFFFFFF is accepted.
    const bool fits = f.kind == Kind::I16 ? v >= -32768 && v <= 32767
                      : f.kind == Kind::U16 ? v >= 0 && v <= 0xFFFF
                                            : v >= 0 && v <= 0xFFFFFFFFLL;
    if (!fits) return (*error = "value " + value + " out of range for " + name, false);
    // memcpy puts the value's bytes in place without assuming the field is aligned; an I16 stores
    // its two's-complement WORD, so -1 becomes 0xFFFF.
    if (f.kind == Kind::U32) {
      const DWORD d = static_cast<DWORD>(v);
      std::memcpy(at, &d, 4);
    } else {
      const WORD w = static_cast<WORD>(v);
      std::memcpy(at, &w, 2);
    }
    // For DMS entries this marks the public field as present; for every other entry the OR adds 0.
    devmode->dm.dmFields |= f.dmField;
    return true;
  }
  return (*error = "unknown field \"" + name + "\"", false);
}

// Builds the wrapped name list that follows the usage text. Each line starts with four spaces, and
// a name moves to a new line when the count so far plus its length would pass 70. Arrays show
// their index range, e.g. "feedLength[0-3]", and the closing "barcode1-8 2d1-8" is placed by the
// same rule, counted as 18 wide.
std::string FieldNames() {
  std::string names;
  size_t line = 0;
  for (const Field& f : kFields) {
    std::string n = std::string(f.name) + (f.count > 1 ? "[0-" + std::to_string(f.count - 1) + "]" : "");
    if (line + n.size() > 70) names += "\n", line = 0;
    names += (line == 0 ? "    " : " ") + n;
    line += n.size() + 1;
  }
  return names + (line + 18 > 70 ? "\n    " : " ") + "barcode1-8 2d1-8\n";
}

// One line per table entry and array element, in table order, leaving out settings fields when
// settings is nullptr; then SYMBOL_SLOT_COUNT barcode lines and as many 2D-code lines.
std::vector<std::string> FieldLines(const PrivateDevmode& devmode, const SettingsBlock* settings) {
  std::vector<std::string> lines;
  for (const Field& f : kFields) {
    if (f.settings && settings == nullptr) continue;
    const BYTE* base = f.settings ? reinterpret_cast<const BYTE*>(settings) : reinterpret_cast<const BYTE*>(&devmode);
    for (int i = 0; i < f.count; ++i) {
      const BYTE* at = base + f.offset + static_cast<size_t>(i) * f.stride;
      std::string line = std::string(f.name) + (f.count > 1 ? "[" + std::to_string(i) + "]" : "") + "=";
      if (f.kind == Kind::Text) {
        line += std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), f.size));
      } else if (f.kind == Kind::U32) {
        DWORD d;
        std::memcpy(&d, at, 4);
        line += std::to_string(d);
      } else {
        WORD w;
        std::memcpy(&w, at, 2);
        // For I16 fields the WORD is read as SHORT, so a stored 0xFFFF prints as -1, a value
        // SetField accepts again.
        line += f.kind == Kind::I16 ? std::to_string(static_cast<SHORT>(w)) : std::to_string(w);
      }
      lines.push_back(line);
    }
  }
  for (int n = 0; n < SYMBOL_SLOT_COUNT; ++n) {
    const BarcodeSlot& b = devmode.barcodeSlots[n];
    // The slot's name is read with strnlen bounded by the array's size, so a name that fills the
    // whole array prints without a terminator.
    lines.push_back("barcode" + std::to_string(n + 1) + "=" + std::to_string(b.type) + "," + std::to_string(b.moduleWidth) +
                    "," + std::to_string(b.height) + "," + std::to_string(b.textPosition) + "," +
                    std::to_string(b.textFont) + "   name \"" + std::string(b.name, strnlen(b.name, sizeof b.name)) +
                    "\" (TYPE, module width, height in dots, text position, text font)");
  }
  for (int n = 0; n < SYMBOL_SLOT_COUNT; ++n) {
    const Code2DSlot& d = devmode.code2DSlots[n];
    lines.push_back("2d" + std::to_string(n + 1) + "=" + std::to_string(d.type) + "," + std::to_string(d.paramA) + "," +
                    std::to_string(d.paramB) + "," + std::to_string(d.paramC) + "," + std::to_string(d.paramD) +
                    "   name \"" + std::string(d.name, strnlen(d.name, sizeof d.name)) +
                    "\" (TYPE and the code's four parameters)");
  }
  return lines;
}
