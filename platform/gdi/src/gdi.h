// Shared internals of GDI: the loaded graphics drivers, device contexts,
// logical objects, the recorded page and the realized fonts.
#pragma once
#include <errhandlingapi.h>
#include <kengine.h>
#include <wingdi.h>
#include <winerror.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kolv::gdi {

// ---- the graphics driver -------------------------------------------------------

// One graphics DLL, loaded and enabled once per process.
struct Driver {
  std::u16string path;
  HMODULE module = nullptr;
  std::array<PFN, INDEX_LAST + 1> fn{};
  template <class F>
  F Get(ULONG index) const {
    return index <= INDEX_LAST ? reinterpret_cast<F>(fn[index]) : nullptr;
  }
};
// Loads (or finds) the driver at this Windows path; NULL with last error.
Driver* LoadDriver(const std::u16string& path);

// ---- bitmaps -------------------------------------------------------------------

// An engine bitmap with its palette, owned: a copy of an application's DIB,
// or the bits of a DIB section.
struct Image {
  HSURF surf = nullptr;
  SURFOBJ* so = nullptr;
  HPALETTE pal = nullptr;
  ULONG palMode = 0;  // how pal was made, so copies can make their own
  std::vector<ULONG> palColors;
  ULONG masks[3] = {0, 0, 0};
  std::vector<BYTE> rle;  // run-length bits, which the engine reads in place
  ~Image();
};
using ImagePtr = std::shared_ptr<Image>;
// A DIB described by its header (and colour table) with bits; copied. NULL
// with ERROR_INVALID_PARAMETER when the description is not one we draw.
ImagePtr ImageFromDib(const BITMAPINFO* bmi, const void* bits, UINT usage, UINT firstScan = 0,
                      UINT scans = 0xFFFFFFFFu);
// A sub-rectangle of an image, copied (sources are taken when drawn).
ImagePtr CopyImage(const Image& src, const RECTL& r);

// ---- logical objects -----------------------------------------------------------

enum class ObjKind { Pen, Brush, Font, Bitmap };

struct PenState {
  UINT style = PS_SOLID;
  LONG width = 0;
  COLORREF color = 0;
};
struct BrushState {
  UINT style = BS_SOLID;
  COLORREF color = 0xFFFFFF;
  ULONG hatch = 0;
  ImagePtr pattern;
};

struct Object {
  ObjKind kind;
  bool stock = false;
  PenState pen;
  BrushState brush;
  LOGFONTW font{};
  ImagePtr bitmap;  // DIB sections
  VOID* bits = nullptr;
};
Object* ObjectFromHandle(HGDIOBJ h);
Object* NewObject(ObjKind kind);

// ---- fonts ---------------------------------------------------------------------

struct Dc;

// A font as realized on one device: a driver's device face or a TrueType
// face file, at one size.
struct RealFont {
  bool device = false;
  ULONG iFace = 0;                    // device faces: 1..n
  std::vector<BYTE> ifi;              // device faces: IFIMETRICS copy
  const FD_GLYPHSET* glyphs = nullptr;  // device faces: the driver's
  std::string file;                   // TrueType: host path
  LONG em = 0;                        // pixels per em
  FLONG sim = 0;                      // FO_SIM_*
  std::u16string face;
  LONG ascent = 0, descent = 0, aveWidth = 0, maxWidth = 0, internalLeading = 0;
  LONG weight = FW_NORMAL;
  bool italic = false, fixedPitch = false;
  BYTE charset = ANSI_CHARSET;  // TrueType: the face's own
  LOGFONTW request{};     // what it was realized for
  FONTOBJ* fo = nullptr;  // realized once, deleted with this
  ~RealFont();
  const IFIMETRICS* Ifi() const { return reinterpret_cast<const IFIMETRICS*>(ifi.data()); }
};
using FontPtr = std::shared_ptr<RealFont>;

// The font that the mapper gives for a LOGFONTW on this DC (NULL: none).
FontPtr MapFont(Dc* dc, const LOGFONTW& lf);
// Device faces of a DC, read from the driver once.
struct DeviceFace {
  ULONG iFace;
  std::vector<BYTE> ifi;
  const FD_GLYPHSET* glyphs;
  std::u16string name;
};
const std::vector<DeviceFace>& DeviceFaces(Dc* dc);
// Glyph handle of a character in a device face's glyph set (-1 when absent).
HGLYPH DeviceGlyph(const FD_GLYPHSET* gs, WCHAR c);
// The height of a font that asks for none.
LONG MulDivDefault(Dc* dc);
void FillTextMetrics(const RealFont& f, TEXTMETRICW* tm);

// ---- the recorded page -------------------------------------------------------

struct PathCmd {
  enum Type { Move, Line, Bezier, Close } type;
  POINTFIX pt;
};

struct Op {
  enum Kind { Path, Blit, Copy, Stretch, Alpha, Text } kind;
  // Paths.
  std::vector<PathCmd> path;
  bool stroke = false, fill = false;
  PenState pen;
  FLONG fillMode = FP_ALTERNATEMODE;
  // Fills and blits.
  BrushState brush;
  bool useBrush = false;
  int bkMode = OPAQUE;
  COLORREF bkColor = 0xFFFFFF;
  RECTL dst{};
  ROP4 rop4 = 0xF0F0;
  ImagePtr src;
  RECTL srcRect{};
  BLENDFUNCTION blend{};
  // Text.
  FontPtr font;
  std::u16string text;
  std::vector<HGLYPH> glyphs;
  std::vector<LONG> dx;
  bool defaultPlacement = true;
  POINTL origin{};
  RECTL bkRect{};
  bool opaque = false;
  RECTL opaqueRect{};
  bool clipped = false;
  RECTL clip{};
  COLORREF textColor = 0;
};

// ---- device contexts ---------------------------------------------------------

struct Dc;
// Logical coordinates of the DC to device ones, as its mapping mode says.
POINT ToDevice(const Dc* dc, LONG x, LONG y);
RECTL ToDevice(const Dc* dc, const RECTL& r);  // corners mapped, orientation kept
// A logical length along x or y as a device length (its magnitude).
LONG ToDeviceX(const Dc* dc, LONG w);
LONG ToDeviceY(const Dc* dc, LONG h);
// A device length along y as a logical one (its magnitude).
LONG ToLogicalY(const Dc* dc, LONG h);
LONG ToLogicalX(const Dc* dc, LONG w);

struct Pdev {
  DHPDEV dhpdev = nullptr;
  HSURF hsurf = nullptr;
  SURFOBJ* pso = nullptr;
  GDIINFO gdi{};
  DEVINFO dev{};
  std::vector<BYTE> devmode;
};

struct Dc {
  ULONG magic = 0x47444331;
  bool memory = false;
  bool info = false;
  bool immediate = false;  // draws at once on a surface of its own (CreateSurfaceDC)
  Driver* driver = nullptr;
  std::u16string device;
  HANDLE printer = nullptr;
  std::unique_ptr<Pdev> pdev;
  // Document state.
  bool inDoc = false, inPage = false;
  DWORD jobId = 0;
  std::u16string docName;
  std::vector<Op> page;
  // Attributes.
  HGDIOBJ hpen = nullptr, hbrush = nullptr, hfont = nullptr, hbitmap = nullptr;
  COLORREF textColor = 0, bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT textAlign = TA_LEFT | TA_TOP;
  int polyFillMode = ALTERNATE;
  POINT cur{0, 0};  // logical
  // Logical to device coordinates: the mapping mode, window and viewport.
  int mapMode = MM_TEXT;
  POINT windowOrg{0, 0}, viewportOrg{0, 0};
  SIZE windowExt{1, 1}, viewportExt{1, 1};
  // Fonts of this device.
  bool facesRead = false;
  std::vector<DeviceFace> faces;
  std::vector<FontPtr> fontCache;
};

// The DC behind a handle (NULL, ERROR_INVALID_HANDLE set, when none).
Dc* DcFromHandle(HDC h);
void RegisterDc(Dc* dc);
// The DC when it is a printer DC that may draw (ERROR_INVALID_HANDLE or
// ERROR_INVALID_PARAMETER otherwise).
Dc* DrawingDc(HDC h);
const PenState& CurrentPen(Dc* dc);
const BrushState& CurrentBrush(Dc* dc);
FontPtr CurrentFont(Dc* dc);
// Adds an operation to the page in progress; drawing outside a page is kept
// nowhere and answers success, as a printer DC shows nothing then.
void Record(Dc* dc, Op&& op);
// Replays the recorded page band by band through the driver.
BOOL PlayPage(Dc* dc);
// Plays what was recorded onto the DC's own surface with the engine, at once.
BOOL PlayNow(Dc* dc);

}  // namespace kolv::gdi
