// Raster rows to printer commands in the form the printer type and its port
// call for: buffered graphics (one or two colours), compressed rows, per-row
// images with white rows fed, and the slip station's 8-dot column lines.
#pragma once

#include "cmnd_pdev.h"

// Bytes a raster line may carry at most (far wider than any print head).
#define RASTER_MAX_LINE_BYTES 1024

// Refreshes the port kind (serialPort) from the printer's PRINTER_INFO_2;
// FALSE when it cannot be read.
BOOL ReadRasterPort(CmndExtPdev* ext);
// Sends rowCount rows of the planes (plane2 NULL with one plane), each
// widthPixels wide and stride bytes apart, from row firstRow, in chunks of at
// most 255 rows; the port kind is the one ReadRasterPort found last.
// verticalPos counts every row the run covers, printed or fed.
void PrintRasterRows(CmndExtPdev* ext, const BYTE* plane1, const BYTE* plane2, LONG rowCount, LONG widthPixels,
                     LONG stride, LONG firstRow);
// One chunk of n <= 255 rows.
void PrintRasterChunk(CmndExtPdev* ext, const BYTE* rows1, const BYTE* rows2, LONG n, LONG widthPixels, LONG stride);
// The command ahead of raster data; raises verticalPos by rows.
void RasterHeader(CmndExtPdev* ext, LONG rows, LONG widthBytes);
// One row's bytes as the printer takes them (a dot is a set bit).
void RowData(CmndExtPdev* ext, const BYTE* row, LONG widthBytes, LONG widthPixels);
// Bytes a raster line of widthPixels carries on this printer type.
LONG RasterLineBytes(const CmndExtPdev* ext, LONG widthPixels);
