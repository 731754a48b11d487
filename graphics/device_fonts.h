// The device-font list and the font queries GDI makes of it.
#pragma once

#include <cstddef>

#include <windows.h>
#include <winddi.h>
#include <winspool.h>

struct GraphicsPdev;

#define DEVICE_FONT_NAME_CCH 100      // characters of a face name, without the terminator
#define DEVICE_FONT_ISOTROPIC 0x1u    // flags: scaling only isotropic (the control fonts)
#define DEVICE_FONT_WIDTH_COUNT 256

// One face: its IFIMETRICS with the face name right behind it, the widths of
// the single-byte codes and the id its text items get.
struct DeviceFontItem {
  DWORD flags;
  IFIMETRICS ifi;
  WCHAR name[DEVICE_FONT_NAME_CCH + 1];
  SHORT widths[DEVICE_FONT_WIDTH_COUNT];
  USHORT id;
};
static_assert(offsetof(DeviceFontItem, name) == offsetof(DeviceFontItem, ifi) + sizeof(IFIMETRICS));

// What a font name's four faces are made from.
struct DeviceFontMetrics {
  LONG cellWidth;
  LONG cellHeight;
  LONG ascent;
  LONG pointSize;
  BYTE pitchAndFamily;
  WCHAR name[DEVICE_FONT_NAME_CCH + 1];
};

// Where a font name comes from.
enum DeviceFontSource { DEVICE_FONT_RESIDENT, DEVICE_FONT_SYMBOL, DEVICE_FONT_CONTROL_FONT };

// The number of faces; with items, fills them (items holds that many). 0 when
// the data file is missing or, when filling, the resource library is.
ULONG BuildDeviceFontList(GraphicsPdev* pdev, DeviceFontItem* items);
// family, widthMul and heightMul are the "font" item's #4, #5 and #6 (resident
// fonts); symbolRows the sample symbol's height (barcode and 2D-code fonts).
void BuildDeviceFontMetrics(GraphicsPdev* pdev, DeviceFontSource source, LPCWSTR name, const DEVMODEW* devmode,
                            LONG resolution, LONG family, LONG widthMul, LONG heightMul, LONG symbolRows,
                            DeviceFontMetrics* metrics);
// Fills four faces (regular, bold, italic, bold italic) from the metrics.
void BuildDeviceFontItem(GraphicsPdev* pdev, DeviceFontSource source, DeviceFontItem* first,
                         const DeviceFontMetrics* metrics, USHORT id);
// The face of a 1-based index, or NULL.
const DeviceFontItem* DeviceFontAt(const GraphicsPdev* pdev, ULONG iFace);
// The first face whose id is the given one, or NULL.
const DeviceFontItem* DeviceFontById(const GraphicsPdev* pdev, ULONG id);

FD_GLYPHSET* GlyphSet437();

IFIMETRICS* APIENTRY DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
PVOID APIENTRY DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid);
LONG APIENTRY DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                               ULONG cjSize);
