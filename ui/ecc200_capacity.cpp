// The ECC 200 symbol sizes and their data capacities (ISO/IEC 16022, the
// numeric and alphanumeric columns of the symbol attribute table).
#include "ecc200_capacity.h"

namespace {

// A symbol's rows and columns, with its largest numeric and upper-case alphanumeric data.
struct Ecc200Symbol {
  short rows, columns;
  short digits, characters;
};

// There are 24 squares, then 6 rectangles; Ecc200CapacityOf tells the shapes apart only by whether
// rows differ from columns.
constexpr Ecc200Symbol kSymbols[] = {
    // Squares.
    {10, 10, 6, 3},
    {12, 12, 10, 6},
    {14, 14, 16, 10},
    {16, 16, 24, 16},
    {18, 18, 36, 25},
    {20, 20, 44, 31},
    {22, 22, 60, 43},
    {24, 24, 72, 52},
    {26, 26, 88, 64},
    {32, 32, 124, 91},
    {36, 36, 172, 127},
    {40, 40, 228, 169},
    {44, 44, 288, 214},
    {48, 48, 348, 259},
    {52, 52, 408, 304},
    {64, 64, 560, 418},
    {72, 72, 736, 550},
    {80, 80, 912, 682},
    {88, 88, 1152, 862},
    {96, 96, 1392, 1042},
    {104, 104, 1632, 1222},
    {120, 120, 2100, 1573},
    {132, 132, 2608, 1954},
    {144, 144, 3116, 2335},
    // Rectangles.
    {8, 18, 10, 6},
    {8, 32, 20, 13},
    {12, 26, 32, 22},
    {12, 36, 44, 31},
    {16, 36, 64, 46},
    {16, 48, 98, 72},
};

}  // namespace

// Entry 0, {0, 0}, is "Auto"; the others follow the squares of kSymbols in order.
const Ecc200Size ecc200SquareSizes[ECC200_SQUARE_SIZES] = {
    {0, 0},     {10, 10},   {12, 12},   {14, 14},   {16, 16},   {18, 18},   {20, 20},   {22, 22},   {24, 24},
    {26, 26},   {32, 32},   {36, 36},   {40, 40},   {44, 44},   {48, 48},   {52, 52},   {64, 64},   {72, 72},
    {80, 80},   {88, 88},   {96, 96},   {104, 104}, {120, 120}, {132, 132}, {144, 144},
};
// An entry with 0 columns means automatic columns for that many rows.
const Ecc200Size ecc200RectangleSizes[ECC200_RECTANGLE_SIZES] = {
    {8, 0}, {8, 18}, {8, 32}, {12, 0}, {12, 26}, {12, 36}, {16, 0}, {16, 36}, {16, 48},
};
const WCHAR* const ecc200SquareNames[ECC200_SQUARE_SIZES] = {
    u"Auto",       u"(10, 10)",   u"(12, 12)",   u"(14, 14)", u"(16, 16)", u"(18, 18)", u"(20, 20)",
    u"(22, 22)",   u"(24, 24)",   u"(26, 26)",   u"(32, 32)", u"(36, 36)", u"(40, 40)", u"(44, 44)",
    u"(48, 48)",   u"(52, 52)",   u"(64, 64)",   u"(72, 72)", u"(80, 80)", u"(88, 88)", u"(96, 96)",
    u"(104, 104)", u"(120, 120)", u"(132, 132)", u"(144, 144)",
};
// u"8, Auto" has no brackets: that is how the list has always shown it.
const WCHAR* const ecc200RectangleNames[ECC200_RECTANGLE_SIZES] = {
    u"8, Auto", u"(8, 18)", u"(8, 32)", u"(12, Auto)", u"(12, 26)", u"(12, 36)", u"(16, Auto)", u"(16, 36)", u"(16, 48)",
};

// An index out of range gives the square "Auto" or, for a rectangle, 8 rows with automatic
// columns.
Ecc200Size Ecc200SizeOf(int shape, int index) {
  if (shape == 0) return index >= 0 && index < ECC200_SQUARE_SIZES ? ecc200SquareSizes[index] : Ecc200Size{0, 0};
  return index >= 0 && index < ECC200_RECTANGLE_SIZES ? ecc200RectangleSizes[index] : Ecc200Size{8, 0};
}

Ecc200Capacity Ecc200CapacityOf(int shape, int rows, int columns) {
  // The square "Auto" size has no limit, so both capacities are -1.
  if (shape == 0 && rows == 0 && columns == 0) return {-1, -1};
  Ecc200Capacity best{0, 0};
  for (const Ecc200Symbol& s : kSymbols) {
    const bool rectangle = s.rows != s.columns;
    if (rectangle != (shape != 0) || s.rows != rows) continue;
    // With 0 columns only rectangles match, so a square with rows but no columns matches nothing;
    // shape 1, 12 rows, 0 columns weighs 12x26 (32, 22) against 12x36 (44, 31) and keeps (44, 31).
    if (columns == 0 ? rectangle : s.columns == columns) {
      // Automatic columns: the widest symbol of those rows, which holds the most.
      if (s.digits > best.digits) best = {s.digits, s.characters};
    }
  }
  // This is {0, 0} when no symbol matched, for example a rectangle of 10 rows.
  return best;
}
