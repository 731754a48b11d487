// How much test data fits one Data Matrix (ECC 200) symbol of a size chosen
// in the 2D-code dialog, and the sizes the dialog offers.
#pragma once

#include <windef.h>

// Rows and columns of each entry of the size lists (0: automatic), the
// square list (shape 0, 25 entries) and the rectangle list (shape 1, 9).
struct Ecc200Size {
  short rows, columns;
};
#define ECC200_SQUARE_SIZES 25
#define ECC200_RECTANGLE_SIZES 9
extern const Ecc200Size ecc200SquareSizes[ECC200_SQUARE_SIZES];
extern const Ecc200Size ecc200RectangleSizes[ECC200_RECTANGLE_SIZES];
// The list entry texts, rows first.
extern const WCHAR* const ecc200SquareNames[ECC200_SQUARE_SIZES];
extern const WCHAR* const ecc200RectangleNames[ECC200_RECTANGLE_SIZES];

// The size an entry stores: rows and columns named; the square "Auto" stores
// 0 and 0, a rectangle index outside the list 8 rows and automatic columns.
Ecc200Size Ecc200SizeOf(int shape, int index);

// The largest numeric (digits) and alphanumeric (upper-case text) data of a
// symbol of that many rows and columns; a rectangle with automatic columns
// takes its widest symbol of those rows. Both -1 when there is no limit (the
// square automatic size) and 0 for a size no symbol has.
struct Ecc200Capacity {
  int digits, characters;
};
Ecc200Capacity Ecc200CapacityOf(int shape, int rows, int columns);
