// Raster commands by printer type. Plane bytes have a set bit for white; on
// the wire a dot is a set bit, so every byte is inverted on its way out, and
// pixels past a row's width go out white.
#include "raster_forms.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr BYTE ESC = 0x1B, GS = 0x1D, LF = 0x0A;
constexpr LONG kMaxChunkRows = 255;
constexpr LONG kSlipSlots = 8;
constexpr DWORD kFlagsBExtendedMode = 0x04000000;  // set whenever the page is rotated
constexpr DWORD kSettingsCompressedRaster = 0x100;

enum class Form { Default, Compressed, SlipColumns, PerRow, SerialPerRow };

WORD Type(const CmndExtPdev* ext) { return ext->settings.printerType; }

bool SlipColumns(const CmndExtPdev* ext) {
  return Type(ext) == PRINTER_TYPE_DUAL_STATION && ext->devmode.dm.dmYResolution == SLIP_Y_RESOLUTION;
}

bool Compressed(const CmndExtPdev* ext) {
  return Type(ext) == 3 && !(ext->devmode.flagsB & kFlagsBExtendedMode) &&
         (ext->settings.flags & kSettingsCompressedRaster);
}

// The form of a run; two-colour rows always take the buffered graphics form.
Form FormOf(const CmndExtPdev* ext, bool twoPlanes) {
  if (SlipColumns(ext)) return Form::SlipColumns;
  if (Type(ext) == 9 || Type(ext) == 10) return Form::PerRow;
  if (ext->raster.serialPort && (Type(ext) == 7 || Type(ext) == PRINTER_TYPE_DUAL_STATION)) return Form::SerialPerRow;
  if (!twoPlanes && Compressed(ext)) return Form::Compressed;
  return Form::Default;
}

// The first w bytes of a plane row as printed.
void Printable(const BYTE* row, LONG w, LONG widthPixels, BYTE* out) {
  LONG i = 0;
  for (; i + 8 <= w; i += 8) {  // a word at a time
    uint64_t v;
    std::memcpy(&v, row + i, 8);
    v = ~v;
    std::memcpy(out + i, &v, 8);
  }
  for (; i < w; ++i) out[i] = static_cast<BYTE>(~row[i]);
  const LONG whole = widthPixels / 8;
  if (widthPixels % 8 != 0 && whole < w) out[whole] &= static_cast<BYTE>(0xFF00u >> (widthPixels % 8));
}

// A plane row as printed, put where WriteOutput would put it: straight into
// the output buffer when it fits there, else by way of a line of its own.
void WritePrintable(CmndExtPdev* ext, const BYTE* row, LONG w, LONG widthPixels) {
  const DWORD n = static_cast<DWORD>(w);
  if (!NullOrSentinel(ext) && !(ext->outputFlags & OUT_STOP) && ext->outputPtr != nullptr &&
      ext->outputUsed + n <= ext->outputCapacity && ext->outputUsed + n >= n) {
    Printable(row, w, widthPixels, ext->outputPtr);
    ext->outputPtr += n;
    ext->outputUsed += n;
    return;
  }
  BYTE line[RASTER_MAX_LINE_BYTES];
  Printable(row, w, widthPixels, line);
  WriteOutput(ext, line, n);
}

bool AllWhite(const BYTE* p, LONG n) {
  for (LONG i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

void GraphicsHeader(CmndExtPdev* ext, LONG rows, LONG w, BYTE colour) {
  CommandBytes(ext)
      .Bytes({GS, '8', 'L'})
      .Dword(static_cast<DWORD>(rows * w + 10))
      .Bytes({0x30, 0x70, 0x30, 0x01, 0x01, colour})
      .Word(static_cast<WORD>(w * 8))
      .Word(static_cast<WORD>(rows))
      .Send();
}

void Position(CmndExtPdev* ext, LONG dots) { CommandBytes(ext).Bytes({ESC, '$'}).Word(static_cast<WORD>(dots)).Send(); }

// White rows of a per-row run, fed in ESC J steps.
void FeedPending(CmndExtPdev* ext) {
  LONG pending = ext->raster.pendingFeed;
  ext->verticalPos += pending;
  ext->raster.pendingFeed = 0;
  while (pending > 0) {
    const LONG n = pending < 255 ? pending : 255;
    EmitCommand(ext, {ESC, 'J', static_cast<BYTE>(n)});
    pending -= n;
  }
}

// A compressed row: the byte pairs from the first to the last that carry a
// dot, each second byte first. An odd last byte is paired with white.
void CompressedRow(CmndExtPdev* ext, const BYTE* p, LONG w) {
  const LONG pairs = (w + 1) / 2;
  auto at = [&](LONG i) -> BYTE { return i < w ? p[i] : 0; };
  LONG first = 0, last = -1;
  while (first < pairs && at(2 * first) == 0 && at(2 * first + 1) == 0) ++first;
  for (LONG k = pairs - 1; k >= first; --k)
    if (at(2 * k) != 0 || at(2 * k + 1) != 0) {
      last = k;
      break;
    }
  if (last < 0) {
    EmitCommand(ext, {0x00, 0x00});  // a row without a dot
    return;
  }
  CommandBytes command(ext);
  command.Byte(static_cast<BYTE>(2 * first)).Byte(static_cast<BYTE>(2 * (last - first + 1)));
  for (LONG k = first; k <= last; ++k) command.Byte(at(2 * k + 1)).Byte(at(2 * k));
  command.Send();
}

// Eight filled slots become one line of w x 8 columns, the top row in each
// column's high bit, in a run bracketed by an 8-dot line spacing.
void SlipLine(CmndExtPdev* ext, LONG w) {
  RasterState& r = ext->raster;
  r.slipColumnCount = 0;
  for (LONG k = 0; k < w; ++k) {
    for (int bit = 7; bit >= 0; --bit) {
      BYTE column = 0;
      for (LONG s = 0; s < kSlipSlots; ++s) column |= static_cast<BYTE>(((r.slipSlots[s][k] >> bit) & 1) << (7 - s));
      r.slipColumns[r.slipColumnCount++] = column;
    }
  }
  if (!r.slipLineRun) {
    EmitCommand(ext, {ESC, '3', 0x08});
    r.slipLineRun = TRUE;
  }
  Position(ext, 6 * ext->padLeft);
  CommandBytes(ext).Bytes({ESC, '*', 0x01}).Word(static_cast<WORD>(r.slipColumnCount)).Send();
  WriteOutput(ext, r.slipColumns, r.slipColumnCount);
  EmitCommand(ext, {LF});
  r.slipColumnCount = 0;
  r.slipSlotCount = 0;
}

}  // namespace

LONG RasterLineBytes(const CmndExtPdev* ext, LONG widthPixels) {
  LONG w = (widthPixels + 7) / 8;  // the last partial byte is sent, padded white
  if (w > 100 && Type(ext) == 4) w = 72;
  if (w > 100 && Type(ext) == 5) w = 64;
  if (SlipColumns(ext) && w > RASTER_SLIP_SLOT_BYTES) w = RASTER_SLIP_SLOT_BYTES;
  // Counts of one byte in the per-row and compressed forms.
  if ((Type(ext) == 9 || Type(ext) == 10 || ext->raster.serialPort || Compressed(ext)) && w > 254) w = 254;
  return w > RASTER_MAX_LINE_BYTES ? RASTER_MAX_LINE_BYTES : w;
}

BOOL ReadRasterPort(CmndExtPdev* ext) {
  DWORD needed = 0;
  GetPrinterW(ext->hPrinter, 2, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_2W)) return FALSE;
  auto* info = static_cast<PRINTER_INFO_2W*>(GlobalAlloc(GMEM_FIXED, needed));
  if (info == nullptr) return FALSE;
  const BOOL ok = GetPrinterW(ext->hPrinter, 2, reinterpret_cast<LPBYTE>(info), needed, &needed);
  if (ok) {
    const WCHAR* port = info->pPortName;
    ext->raster.serialPort = port != nullptr && port[0] == u'C' && port[1] == u'O' && port[2] == u'M';
  }
  GlobalFree(info);
  return ok;
}

void RasterHeader(CmndExtPdev* ext, LONG rows, LONG widthBytes) {
  if (Compressed(ext) && !SlipColumns(ext)) {
    CommandBytes(ext).Bytes({ESC, '+', 0x00}).Word(static_cast<WORD>(rows)).Send();
  } else if (SlipColumns(ext)) {
    CommandBytes(ext).Bytes({ESC, '*', 0x01}).Word(static_cast<WORD>(widthBytes)).Send();
  } else if (Type(ext) == 9 || Type(ext) == 10 ||
             (ext->raster.serialPort && (Type(ext) == 7 || Type(ext) == PRINTER_TYPE_DUAL_STATION))) {
    EmitCommand(ext, {ESC, '*', 0x31, static_cast<BYTE>(widthBytes), 0x00});
  } else {
    GraphicsHeader(ext, rows, widthBytes, 0x31);
  }
  ext->verticalPos += rows;
}

void RowData(CmndExtPdev* ext, const BYTE* row, LONG widthBytes, LONG widthPixels) {
  const LONG w = widthBytes < RASTER_MAX_LINE_BYTES ? widthBytes : RASTER_MAX_LINE_BYTES;
  if (FormOf(ext, false) != Form::Compressed) {
    WritePrintable(ext, row, w, widthPixels);
    return;
  }
  BYTE line[RASTER_MAX_LINE_BYTES];
  Printable(row, w, widthPixels, line);
  CompressedRow(ext, line, w);
}

void PrintRasterChunk(CmndExtPdev* ext, const BYTE* rows1, const BYTE* rows2, LONG n, LONG widthPixels,
                      LONG stride) {
  const LONG w = RasterLineBytes(ext, widthPixels);
  if (n <= 0 || w <= 0) return;
  const size_t step = static_cast<size_t>(stride);
  BYTE line[RASTER_MAX_LINE_BYTES];
  const Form form = FormOf(ext, rows2 != nullptr);
  switch (form) {
    case Form::SlipColumns: {
      RasterState& r = ext->raster;
      for (LONG y = 0; y < n; ++y) {
        std::memset(r.slipSlots[r.slipSlotCount], 0, RASTER_SLIP_SLOT_BYTES);
        Printable(rows1 + y * step, w, widthPixels, r.slipSlots[r.slipSlotCount]);
        if (++r.slipSlotCount == kSlipSlots) SlipLine(ext, w);
      }
      break;
    }
    case Form::PerRow:
    case Form::SerialPerRow: {
      const bool serial = form == Form::SerialPerRow;
      ext->raster.pendingFeed = 0;
      for (LONG y = 0; y < n; ++y) {
        Printable(rows1 + y * step, w, widthPixels, line);
        if (AllWhite(line, w)) {
          ++ext->raster.pendingFeed;
          continue;
        }
        FeedPending(ext);
        if (serial) {
          LONG d = 0, l = w - 1;
          while (line[d] == 0) ++d;
          while (line[l] == 0) --l;
          Position(ext, d * 8);
          RasterHeader(ext, 1, l - d + 1);
          WriteOutput(ext, line + d, static_cast<DWORD>(l - d + 1));
        } else {
          RasterHeader(ext, 1, w);
          WriteOutput(ext, line, static_cast<DWORD>(w));
        }
      }
      if (ext->raster.pendingFeed > 0) {
        FeedPending(ext);
      } else {
        EmitCommand(ext, {ESC, 'J', 0x00});
      }
      break;
    }
    case Form::Compressed:
    case Form::Default:
      Position(ext, ext->padLeft * 8);
      if (rows2 != nullptr) {
        // Two-colour paper: the colour plane's graphic, then the black one's,
        // each a graphic of its own, printed together.
        GraphicsHeader(ext, n, w, 0x32);
        for (LONG y = 0; y < n; ++y) WritePrintable(ext, rows2 + y * step, w, widthPixels);
        GraphicsHeader(ext, n, w, 0x31);
        ext->verticalPos += n;
        for (LONG y = 0; y < n; ++y) WritePrintable(ext, rows1 + y * step, w, widthPixels);
      } else {
        RasterHeader(ext, n, w);
        for (LONG y = 0; y < n; ++y) RowData(ext, rows1 + y * step, w, widthPixels);
      }
      EmitCommand(ext, {GS, '(', 'L', 0x02, 0x00, 0x30, 0x02});
      break;
  }
}

void PrintRasterRows(CmndExtPdev* ext, const BYTE* plane1, const BYTE* plane2, LONG rowCount, LONG widthPixels,
                     LONG stride, LONG firstRow) {
  if (plane1 == nullptr || rowCount <= 0) return;
  const size_t at = static_cast<size_t>(firstRow) * static_cast<size_t>(stride);
  const BYTE* rows1 = plane1 + at;
  const BYTE* rows2 = plane2 != nullptr ? plane2 + at : nullptr;
  for (LONG done = 0; done < rowCount;) {
    const LONG n = rowCount - done < kMaxChunkRows ? rowCount - done : kMaxChunkRows;
    const size_t skip = static_cast<size_t>(done) * static_cast<size_t>(stride);
    PrintRasterChunk(ext, rows1 + skip, rows2 != nullptr ? rows2 + skip : nullptr, n, widthPixels, stride);
    done += n;
  }
  // A run ends with its slip rows printed: partial slots are padded white.
  RasterState& r = ext->raster;
  if (SlipColumns(ext)) {
    // The rows of the run, not the white ones its last line was padded with.
    ext->verticalPos += rowCount;
    const LONG w = RasterLineBytes(ext, widthPixels);
    if (r.slipSlotCount > 0) {
      for (LONG s = r.slipSlotCount; s < kSlipSlots; ++s) std::memset(r.slipSlots[s], 0, RASTER_SLIP_SLOT_BYTES);
      SlipLine(ext, w);
    }
    if (r.slipLineRun) {
      EmitCommand(ext, {ESC, '2'});
      r.slipLineRun = FALSE;
    }
  }
}
