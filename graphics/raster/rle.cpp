// Expansion of the BMP run-length formats BI_RLE8 and BI_RLE4. Every read is
// checked against the input length and every write against the output rows,
// whatever the codes say.
#include <algorithm>
#include <cstdint>

#include "raster_engine.h"

namespace {

class RleWriter {
 public:
  RleWriter(BYTE* out, const BitmapDesc& d, bool nibbles)
      : out_(out), stride_(d.stride > 0 ? static_cast<uint64_t>(d.stride) : 0),
        rows_(d.height > 0 ? static_cast<uint64_t>(d.height) : 0), nibbles_(nibbles) {}

  // Pixel value v at the current position, which then moves one column right.
  void Put(BYTE v) {
    if (row_ < rows_) {
      const uint64_t byte = nibbles_ ? col_ / 2 : col_;
      if (byte < stride_) {
        BYTE* p = out_ + row_ * stride_ + byte;
        if (!nibbles_) *p = v;
        else *p |= (col_ & 1) ? (v & 0x0F) : static_cast<BYTE>(v << 4);
      }
    }
    ++col_;
  }
  // A run of n pixels alternating between a and b.
  void Run(UINT n, BYTE a, BYTE b) {
    if (row_ >= rows_ || (nibbles_ ? col_ / 2 : col_) >= stride_) {
      col_ += n;  // wholly outside: nothing to write
      return;
    }
    for (UINT i = 0; i < n; ++i) Put((i & 1) ? b : a);
  }
  void NextLine() { ++row_, col_ = 0; }
  void Move(BYTE dx, BYTE dy) { col_ += dx, row_ += dy; }

 private:
  BYTE* out_;
  uint64_t stride_, rows_;
  bool nibbles_;
  // 64-bit positions: no sequence of deltas within a 32-bit input can wrap them.
  uint64_t row_ = 0, col_ = 0;
};

}  // namespace

BOOL DecodeRleRows(const BYTE* input, BYTE* output, const BitmapDesc* desc) {
  if (!input || !output || !desc) return TRUE;
  const bool rle4 = desc->compression == BD_COMPRESSION_RLE4;
  RleWriter w(output, *desc, rle4);
  const uint64_t size = desc->size;
  uint64_t pos = 0;
  while (size - pos >= 2) {
    const BYTE n = input[pos], c = input[pos + 1];
    pos += 2;
    if (n > 0) {
      if (rle4) w.Run(n, c >> 4, c & 0x0F);
      else w.Run(n, c, c);
      continue;
    }
    if (c == 0) {
      w.NextLine();
    } else if (c == 1) {
      break;
    } else if (c == 2) {
      if (size - pos < 2) break;
      w.Move(input[pos], input[pos + 1]);
      pos += 2;
    } else {
      // Absolute run of c pixels; its bytes are padded to an even count.
      const uint64_t bytes = rle4 ? (c + 1u) / 2 : c;
      const uint64_t avail = std::min<uint64_t>(bytes, size - pos);
      const BYTE* p = input + pos;
      for (UINT i = 0; i < c && (rle4 ? i / 2 : i) < avail; ++i)
        w.Put(rle4 ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i]);
      if (avail < bytes) break;
      pos += (bytes + 1) & ~uint64_t{1};
      if (pos > size) break;
    }
  }
  return TRUE;
}
