// The renderer: a window and what is visible in it drawn as a person would
// see it, in the classic flat look, to PNG. Texts are DejaVu Sans Condensed
// through FreeType, whose average character is as wide as the dialog base
// unit, so a text sized for the dialog font fits; owner-drawn controls draw
// themselves through WM_DRAWITEM on a DC over an engine surface, which is
// then copied in. A static, button or tab text wider than its place is noted
// (RenderCuts) as well as drawn cut.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <kgdi.h>
#include <kutf.h>
#include <png.h>
#include <libloaderapi.h>
#include <winddi.h>

#include <cmath>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "user.h"

namespace kolv::user {
namespace {

// Height in pixels of the caption strip drawn above the client area when WS_CAPTION is fully set;
// the canvas grows by it and every control is drawn that much lower.
constexpr int kCaption = 22;
// Row pitch for list box, combo box, tree and list view rows; a row is drawn only when all 16
// pixels of it fit inside the control.
constexpr int kItemHeight = 16;
// Tried first; RenderWindow names this path in its message when neither face loads.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
// Without the condensed face, the regular one comes close.
constexpr const char* kFallbackFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One list shared by the whole process: RenderWindow clears it before it draws, and Text, Lines,
// Measure and the group box append to it while drawing, so after a render it holds that render's
// notes until the next one.
std::vector<std::string>& Cuts() {
  static std::vector<std::string> cuts;
  return cuts;
}

// What a text with mnemonics shows: "&x" marks x (drawn plain here), "&&"
// is one "&".
std::u16string WithoutMnemonics(std::u16string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "&F" keeps F, "&&" keeps one "&" and the loop then steps past the second, and a lone "&" at
    // the end is dropped: "&&x" gives "&x", "a&" gives "a".
    if (s[i] == u'&') {
      if (i + 1 < s.size() && s[i + 1] == u'&') out += u'&';
      ++i;
      if (i < s.size() && s[i] != u'&') out += s[i];
      continue;
    }
    out += s[i];
  }
  return out;
}

// A pixel buffer of w*h entries in rows, starting in the dialog face colour 0xF0F0F0; a width or
// height below 1 becomes 1, so an empty window still gives a 1x1 image.
struct Canvas {
  int w, h;
  std::vector<uint32_t> px;  // 0x00RRGGBB
  Canvas(int cw, int ch) : w(std::max(1, cw)), h(std::max(1, ch)), px(size_t(w) * size_t(h), 0xF0F0F0) {}
  // Right and bottom are exclusive; the rectangle is clipped to the canvas first, so a rectangle
  // partly or wholly outside is safe to pass, and one with right <= left draws nothing.
  void Fill(RECT r, uint32_t c) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, w);
    r.bottom = std::min<LONG>(r.bottom, h);
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) px[size_t(y) * size_t(w) + size_t(x)] = c;
  }
  // A one-pixel border lying inside r, built from four one-pixel-thick fills.
  void Frame(RECT r, uint32_t c) {
    Fill(RECT{r.left, r.top, r.right, r.top + 1}, c);
    Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, c);
    Fill(RECT{r.left, r.top, r.left + 1, r.bottom}, c);
    Fill(RECT{r.right - 1, r.top, r.right, r.bottom}, c);
  }
  // The coverage a runs from 0 to 255: 255 gives c and 0 leaves the pixel as it is. For example,
  // black over 0xF0 at a = 128 gives (0*128 + 240*127)/255 = 119 in each channel.
  void Blend(int x, int y, uint32_t c, int a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
    uint32_t& d = px[size_t(y) * size_t(w) + size_t(x)];
    auto mix = [&](int shift) {
      const int s = int(c >> shift) & 0xFF, t = int(d >> shift) & 0xFF;
      return uint32_t((s * a + t * (255 - a)) / 255) << shift;
    };
    d = mix(16) | mix(8) | mix(0);
  }
};

// COLORREF keeps red in its low byte; the canvas keeps it in bits 16 to 23.
uint32_t Rgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// Owns a FreeType library and one face at 10 pixels. When neither face loads, face_ is null and Ok
// is false; Width and Draw use face_ without checking it, so Ok must be tested first, as
// RenderWindow does.
class Font {
 public:
  Font() {
    if (FT_Init_FreeType(&lib_) != 0) return;
    // 10 pixels: 13 from ascent to descent and an average character whose
    // double, rounded up, is 12: the dialog base units 6 x 13.
    if (FT_New_Face(lib_, kFont, 0, &face_) == 0 || FT_New_Face(lib_, kFallbackFont, 0, &face_) == 0) {
      FT_Set_Pixel_Sizes(face_, 0, 10);
    } else {
      // Makes sure that Ok reads false however the failed loads left face_.
      face_ = nullptr;
    }
  }
  ~Font() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool Ok() const { return face_ != nullptr; }
  // Sums each glyph's advance, which is in 26.6 fixed point, so shifting by 6 gives whole pixels;
  // there is no kerning, and a character that fails to load adds nothing.
  int Width(std::u16string_view s) {
    int x = 0;
    for (char16_t c : s)
      if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) x += int(face_->glyph->advance.x >> 6);
    return x;
  }
  // Draws one line with its top at y, clipped to `clip`.
  void Draw(Canvas& cv, int x, int y, std::u16string_view s, uint32_t color, RECT clip) {
    // The baseline lies 9 pixels below the top; each glyph bitmap starts bitmap_top rows above it
    // and bitmap_left pixels right of the pen.
    const int base = y + 9;
    for (char16_t c : s) {
      // A character that cannot be rendered is skipped and does not move the pen.
      if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face_->glyph;
      for (unsigned r = 0; r < g->bitmap.rows; ++r)
        for (unsigned k = 0; k < g->bitmap.width; ++k) {
          const int px = x + g->bitmap_left + int(k), py = base - g->bitmap_top + int(r);
          if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) continue;
          // The coverage byte of row r, at the bitmap's pitch, serves as the blend alpha, so glyph
          // edges are smoothed against whatever is already on the canvas.
          cv.Blend(px, py, color, g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + k]);
        }
      x += int(g->advance.x >> 6);
    }
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// Draws onto one canvas with one font. Control draws a single window according to its kind, and
// the Wnd overload of Tree walks the visible children. Cut notes go to Cuts().
struct Painter {
  Canvas& cv;
  Font& font;

  // One line in r (align 0 left, 1 centred, 2 right). A measured text
  // (a label) wider than its place is noted as cut.
  void Text(RECT r, std::u16string_view s, uint32_t color, int align, bool measured = false) {
    // Left and right alignment keep a 2-pixel inset, while centring uses the full width: for r
    // from 0 to 100 and a 40-pixel text, centred x is 30. Vertically the 13-pixel line is centred
    // and clamped to the top, so a 21-pixel rectangle puts it at top + 4.
    const int tw = font.Width(s);
    int x = r.left + 2;
    if (align == 1) x = (r.left + r.right - tw) / 2;
    if (align == 2) x = r.right - tw - 2;
    // The room measured matches the inset: the whole width when centred, otherwise 2 pixels less.
    if (measured) Measure(s, tw, align == 1 ? r.right - r.left : r.right - r.left - 2);
    font.Draw(cv, x, r.top + std::max<LONG>(0, (r.bottom - r.top - 13) / 2), s, color, r);
  }
  // A static's text: broken at blanks into the lines its height holds (and
  // at line breaks); a word that fits no line, or lines beyond the last
  // that shows, are a cut.
  void Lines(RECT r, std::u16string_view s, uint32_t color, int align) {
    // One line's height, the font's 13 pixels from ascent to descent.
    constexpr int kLine = 13;
    const LONG room = r.right - r.left - 2;
    std::vector<std::u16string> lines;
    std::u16string line;
    size_t at = 0;
    // The `<=` lets the last word after the final separator (or the whole of an empty text) be
    // handled; at becomes end + 1, which passes size() once the end is reached.
    while (at <= s.size()) {
      size_t end = at;
      while (end < s.size() && s[end] != u' ' && s[end] != u'\n') ++end;
      const std::u16string word(s.substr(at, end - at));
      const std::u16string joined = line.empty() ? word : line + u" " + word;
      // A line breaks only when it already holds something, so a word too wide for any line still
      // gets a line of its own; Text then notes it as cut.
      if (!line.empty() && font.Width(joined) > room) {
        lines.push_back(line);
        line = word;
      } else {
        line = joined;
      }
      if (end < s.size() && s[end] == u'\n') {
        // With "\r\n" endings the "\r" ends up in the last word of the line, so it is removed
        // here.
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(line);
        line.clear();
      }
      at = end + 1;
    }
    // A text ending in a line break adds no extra empty line, but an empty text still yields one
    // empty line to draw.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    // Lines the height holds, at least one: a 20-pixel static holds 1 line and a 26-pixel one
    // holds 2.
    const size_t fit = size_t(std::max<LONG>(1, (r.bottom - r.top) / kLine));
    if (lines.size() > fit)
      Cuts().push_back("\"" + kolv::Utf16ToUtf8(s) + "\" needs " + std::to_string(lines.size()) + " lines, has " +
                       std::to_string(fit));
    for (size_t i = 0; i < lines.size() && i < fit; ++i) {
      const LONG top = r.top + LONG(i) * kLine;
      Text(RECT{r.left, top, r.right, std::min<LONG>(r.bottom, top + kLine)}, lines[i], color, align, true);
    }
  }
  // Appends a note such as "\"Save\" needs 40 pixels, has 32" when the width exceeds the room; it
  // draws nothing.
  void Measure(std::u16string_view s, int width, LONG room) {
    if (width > room)
      Cuts().push_back("\"" + kolv::Utf16ToUtf8(s) + "\" needs " + std::to_string(width) + " pixels, has " +
                       std::to_string(room));
  }

  // Runs paint on a DC over a white surface of the rectangle's size, then
  // copies what it drew in.
  void OnSurface(RECT at, const std::function<void(HDC dc, LONG cw, LONG ch)>& paint) {
    // An empty or inverted rectangle draws nothing and calls paint not at all.
    const LONG cw = at.right - at.left, ch = at.bottom - at.top;
    if (cw <= 0 || ch <= 0) return;
    // A 32-bit top-down engine bitmap whose handle also serves as the surface handle used below.
    HBITMAP bm = EngCreateBitmap(SIZEL{cw, ch}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
    if (!bm) return;
    HSURF hs = reinterpret_cast<HSURF>(bm);
    SURFOBJ* so = EngLockSurface(hs);
    // Pre-filling with white means any pixel that paint leaves untouched comes out white.
    for (LONG y = 0; y < ch; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(so->pvScan0) + y * so->lDelta);
      for (LONG x = 0; x < cw; ++x) row[x] = 0xFFFFFF;
    }
    HDC dc = kolv::CreateSurfaceDC(hs);
    if (dc) {
      // The DC is released before the surface is read back, and the surface is unlocked only after
      // that read.
      paint(dc, cw, ch);
      DeleteDC(dc);
    }
    for (LONG y = 0; y < ch; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta);
      for (LONG x = 0; x < cw; ++x) {
        const LONG tx = at.left + x, ty = at.top + y;
        // Each pixel is copied with its top byte masked off; pixels that fall outside the canvas
        // are skipped.
        if (tx >= 0 && ty >= 0 && tx < cv.w && ty < cv.h) cv.px[size_t(ty) * size_t(cv.w) + size_t(tx)] = row[x] & 0xFFFFFF;
      }
    }
    EngUnlockSurface(so);
    EngDeleteSurface(hs);
  }

  // Asks the owner to draw into a surface of the rectangle's size.
  void OwnerDraw(Wnd* w, UINT type, UINT item, UINT state, ULONG_PTR data, RECT at) {
    // Without a parent there is no owner to send WM_DRAWITEM to, and the area keeps what is under
    // it.
    if (!w->parent) return;
    OnSurface(at, [&](HDC dc, LONG cw, LONG ch) {
      // rcItem starts at 0,0 because the owner draws on a surface the size of the item, not on the
      // window.
      DRAWITEMSTRUCT dis{};
      dis.CtlType = type;
      dis.CtlID = UINT(w->id);
      dis.itemID = item;
      dis.itemAction = ODA_DRAWENTIRE;
      // The control's own WS_DISABLED adds ODS_DISABLED to whatever state the caller passed in.
      dis.itemState = state | ((w->style & WS_DISABLED) ? ODS_DISABLED : 0);
      dis.hwndItem = w->h();
      dis.hDC = dc;
      dis.rcItem = RECT{0, 0, cw, ch};
      dis.itemData = data;
      SendMessageW(w->parent->h(), WM_DRAWITEM, WPARAM(w->id), reinterpret_cast<LPARAM>(&dis));
    });
  }

  // A radio button's circle in box, filled with dot in its middle.
  void Round(RECT box, uint32_t ring, uint32_t dot) {
    // Every pixel is classed by its distance from the centre: beyond 6.5 it is left alone, beyond
    // 5.5 it is ring, up to 2.6 it is dot, and otherwise white. For a 13x13 box the centre is at
    // 6,6, so the pixel 6 to its right (d = 6) is ring.
    const double cx = (box.left + box.right - 1) / 2.0, cy = (box.top + box.bottom - 1) / 2.0;
    for (LONG y = box.top; y < box.bottom; ++y)
      for (LONG x = box.left; x < box.right; ++x) {
        const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        if (d > 6.5) continue;
        cv.Fill(RECT{x, y, x + 1, y + 1}, d > 5.5 ? ring : d <= 2.6 ? dot : 0xFFFFFF);
      }
  }

  // Rows are 16 pixels tall from r.top + 1, and there is no scrolling: items below the last whole
  // row are not drawn, even the selected one. Owner-drawn rows go to the owner with ODS_SELECTED
  // on e->cur; all other rows are drawn here.
  void Items(Wnd* w, ListExtra* e, RECT r, bool ownerDrawn, bool tabs) {
    int y = r.top + 1;
    for (size_t i = 0; i < e->items.size() && y + kItemHeight <= r.bottom; ++i, y += kItemHeight) {
      const RECT ir{r.left + 1, y, r.right - 1, y + kItemHeight};
      const bool sel = int(i) == e->cur;
      if (ownerDrawn) {
        OwnerDraw(w, w->kind == Kind::ListBox ? ODT_LISTBOX : ODT_COMBOBOX, UINT(i), sel ? ODS_SELECTED : 0,
                  e->items[i].data, ir);
        continue;
      }
      if (sel) cv.Fill(ir, Rgb(GetSysColor(COLOR_HIGHLIGHT)));
      const uint32_t color = sel ? 0xFFFFFF : 0;
      std::u16string_view t = e->items[i].text;
      int x = ir.left;
      size_t col = 0;
      for (;;) {
        // With tab stops, each tab-separated segment starts at the next stop; without them the
        // whole text, tabs included, is one segment.
        const size_t tab = tabs ? t.find(u'\t') : std::u16string_view::npos;
        font.Draw(cv, x + 2, y + 2, t.substr(0, tab), color, ir);
        if (tab == std::u16string_view::npos) break;
        t = t.substr(tab + 1);
        // Stops are in dialog units; past the given stops every 32 units is used, so with no stops
        // set, column 0 ends at 32 and column 1 at 64.
        const int stop = col < e->tabStops.size() ? e->tabStops[col] : int(col + 1) * 32;
        x = ir.left + DluX(stop);
        ++col;
      }
    }
  }

  // The items shown, scrolled so that the selected one is in view.
  void Tree(TreeExtra* e, RECT r) {
    // A depth-first walk using a stack: children are pushed in reverse so they pop in their own
    // order, and only expanded nodes add their children, which gives the rows in the order they
    // appear on screen.
    std::vector<std::pair<TreeNode*, int>> shown, todo;
    for (auto it = e->root.children.rbegin(); it != e->root.children.rend(); ++it) todo.push_back({*it, 0});
    while (!todo.empty()) {
      auto [n, depth] = todo.back();
      todo.pop_back();
      shown.push_back({n, depth});
      if (n->state & TVIS_EXPANDED)
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back({*it, depth + 1});
    }
    // Whole rows that fit inside the border, at least one.
    const size_t rows = size_t(std::max<LONG>(1, (r.bottom - r.top - 2) / kItemHeight));
    size_t first = 0;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i].first == e->selected && i >= rows) first = i + 1 - rows;
    int y = r.top + 2;
    for (size_t i = first; i < shown.size() && y + kItemHeight <= r.bottom; ++i) {
      auto [n, depth] = shown[i];
      // Each level is indented by 16 pixels.
      const int x = r.left + 4 + depth * 16;
      // The highlight covers the text plus 4 pixels, but never reaches the right border.
      const RECT ir{x, y, std::min<LONG>(r.right - 1, x + font.Width(n->text) + 4), y + kItemHeight};
      if (n == e->selected) cv.Fill(ir, Rgb(GetSysColor(COLOR_HIGHLIGHT)));
      font.Draw(cv, x + 2, y + 2, n->text, n == e->selected ? 0xFFFFFF : 0, RECT{ir.left, ir.top, r.right - 1, ir.bottom});
      y += kItemHeight;
    }
  }

  void Control(Wnd* w, int ox, int oy) {
    // rc is relative to the parent, so the offsets passed in turn it into canvas coordinates.
    const RECT r{ox + w->rc.left, oy + w->rc.top, ox + w->rc.right, oy + w->rc.bottom};
    const bool disabled = (w->style & WS_DISABLED) != 0;
    const uint32_t text = disabled ? Rgb(GetSysColor(COLOR_GRAYTEXT)) : 0;
    const uint32_t edge = 0x7A7A7A;
    switch (w->kind) {
      case Kind::Button: {
        const UINT type = w->style & BS_TYPEMASK;
        auto* b = ExtraOf<ButtonExtra>(w);
        if (type == BS_GROUPBOX) {
          // The frame starts 6 pixels down so that the title sits across its top line.
          cv.Frame(RECT{r.left, r.top + 6, r.right, r.bottom}, 0xBFBFBF);
          const std::u16string shown = WithoutMnemonics(w->text);
          const int tw = font.Width(shown);
          Measure(shown, tw, r.right - r.left - 16);
          // The title's width gets a background fill so the frame line is erased behind the text.
          cv.Fill(RECT{r.left + 6, r.top, std::min<LONG>(r.right - 6, r.left + 10 + tw), r.top + 13}, 0xF0F0F0);
          font.Draw(cv, r.left + 8, r.top, shown, text, RECT{r.left, r.top, r.right - 8, r.bottom});
        } else if (type == BS_OWNERDRAW) {
          OwnerDraw(w, ODT_BUTTON, 0, b && b->check ? ODS_CHECKED : 0, 0, r);
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
                   type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
          const int cy = (r.top + r.bottom) / 2;
          // A 13x13 box centred vertically, from cy - 6 to cy + 7.
          const RECT box{r.left, cy - 6, r.left + 13, cy + 7};
          const uint32_t ring = disabled ? 0xBFBFBF : 0x333333, mark = disabled ? 0xBFBFBF : 0x202020;
          const bool checked = b && b->check;
          if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            Round(box, ring, checked ? mark : 0xFFFFFF);
          } else {
            cv.Fill(box, 0xFFFFFF);
            cv.Frame(box, ring);
            // The check mark is a 7x7 square inset 3 pixels from the box.
            if (checked) cv.Fill(RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, mark);
          }
          // The label starts 16 pixels right of the control's left edge, clear of the box.
          Text(RECT{r.left + 16, r.top, r.right, r.bottom}, WithoutMnemonics(w->text), text, 0, true);
        } else {
          cv.Fill(r, 0xE1E1E1);
          // A default push button gets a blue frame, and any other push-like button a grey one.
          cv.Frame(r, type == BS_DEFPUSHBUTTON ? 0x0078D7 : 0xADADAD);
          Text(r, WithoutMnemonics(w->text), text, 1, true);
        }
        break;
      }
      case Kind::Static: {
        const UINT type = w->style & SS_TYPEMASK;
        if (type == SS_OWNERDRAW) OwnerDraw(w, ODT_STATIC, 0, 0, 0, r);
        else if (type == SS_ICON && w->icons[ICON_BIG])  // the icon at its own size from the top left
          OnSurface(RECT{r.left, r.top, r.left + GetSystemMetrics(SM_CXICON), r.top + GetSystemMetrics(SM_CYICON)},
                    [&](HDC dc, LONG, LONG) { DrawIcon(dc, 0, 0, w->icons[ICON_BIG]); });
        else if (type == SS_ETCHEDFRAME || type == SS_BLACKFRAME) cv.Frame(r, 0xA0A0A0);
        else if (type == SS_BLACKRECT || type == SS_GRAYRECT) cv.Fill(r, type == SS_BLACKRECT ? 0 : 0x808080);
        else if (type <= SS_RIGHT)
          Lines(RECT{r.left - 2, r.top, r.right, r.bottom},
                (w->style & SS_NOPREFIX) ? std::u16string(w->text) : WithoutMnemonics(w->text), text, int(type));
        break;
      }
      case Kind::Edit: {
        // A read-only or disabled edit shows the face colour instead of white.
        cv.Fill(r, (w->style & ES_READONLY) || disabled ? 0xF0F0F0 : 0xFFFFFF);
        cv.Frame(r, edge);
        const RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        int y = in.top + 1;
        std::u16string_view t = w->text;
        // Lines are 14 pixels apart, with no wrapping and no scrolling. A single-line edit stops
        // after its first line, and a multiline edit stops at the last line of text or at the
        // bottom. Text is drawn unmeasured, so an edit's overflow is never noted.
        while (y < in.bottom) {
          const size_t nl = t.find(u'\n');
          std::u16string_view line = t.substr(0, nl);
          if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
          // ES_CENTER is tested before ES_RIGHT and wins if both are set.
          const int align = (w->style & ES_CENTER) ? 1 : (w->style & ES_RIGHT) ? 2 : 0;
          Text(RECT{in.left, y, in.right, std::min<LONG>(in.bottom, y + 14)}, line, text, align);
          if (nl == std::u16string_view::npos || !(w->style & ES_MULTILINE)) break;
          t = t.substr(nl + 1);
          y += 14;
        }
        break;
      }
      case Kind::ListBox: {
        auto* e = ExtraOf<ListExtra>(w);
        cv.Fill(r, 0xFFFFFF);
        cv.Frame(r, edge);
        // Either owner-draw style sends the rows to the owner; variable-height rows are still
        // given 16 pixels here.
        Items(w, e, r, (w->style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0, (w->style & LBS_USETABSTOPS) != 0);
        break;
      }
      case Kind::ComboBox: {
        auto* e = ExtraOf<ListExtra>(w);
        // A drop-down combo box shows closed.
        const RECT c{r.left, r.top, r.right, std::min<LONG>(r.bottom, r.top + 21)};
        cv.Fill(c, 0xFFFFFF);
        cv.Frame(c, edge);
        const RECT arrow{c.right - 17, c.top + 1, c.right - 1, c.bottom - 1};
        cv.Fill(arrow, 0xE1E1E1);
        // A downward triangle of 4 rows, each 2 pixels narrower: in the 16-pixel-wide arrow
        // button, row 0 covers 8 pixels and row 3 covers 2.
        for (int k = 0; k < 4; ++k)
          cv.Fill(RECT{arrow.left + 4 + k, arrow.top + 8 + k, arrow.right - 4 - k, arrow.top + 9 + k}, 0x404040);
        const RECT field{c.left + 1, c.top + 1, arrow.left, c.bottom - 1};
        // An owner-drawn combo box with a current item asks its owner to draw it as the edit
        // field; with no selection it falls back to plain text.
        if ((w->style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && e->cur >= 0)
          OwnerDraw(w, ODT_COMBOBOX, UINT(e->cur), ODS_COMBOBOXEDIT, e->items[size_t(e->cur)].data, field);
        else
          Text(field, TextOf(w->h()), text, 0);
        break;
      }
      case Kind::UpDown: {
        // Two framed halves for the up and down buttons, drawn without arrows.
        const LONG mid = (r.top + r.bottom) / 2;
        for (RECT half : {RECT{r.left, r.top, r.right, mid}, RECT{r.left, mid, r.right, r.bottom}}) {
          cv.Fill(half, 0xE1E1E1);
          cv.Frame(half, 0xADADAD);
        }
        break;
      }
      case Kind::Tree:
        cv.Fill(r, 0xFFFFFF);
        cv.Frame(r, edge);
        Tree(ExtraOf<TreeExtra>(w), r);
        break;
      case Kind::ListView: {
        auto* e = ExtraOf<ListViewExtra>(w);
        cv.Fill(r, 0xFFFFFF);
        cv.Frame(r, edge);
        // Each header is 18 pixels tall and its column's left edge is recorded in xs; x keeps
        // advancing even past the right edge, and each header is clipped to r.right - 1.
        int x = r.left + 1;
        std::vector<int> xs;
        for (const auto& [title, width] : e->columns) {
          xs.push_back(x);
          const RECT hr{x, r.top + 1, std::min<LONG>(r.right - 1, x + width), r.top + 19};
          cv.Fill(hr, 0xF0F0F0);
          cv.Frame(hr, 0xD0D0D0);
          Text(hr, title, 0, 0);
          x += width;
        }
        int y = r.top + 20;
        for (const auto& row : e->rows) {
          if (y + kItemHeight > r.bottom) break;
          for (size_t k = 0; k < row.size() && k < xs.size(); ++k) {
            // A cell is clipped at the next column's left edge; the last column runs to the
            // border.
            const LONG right = k + 1 < xs.size() ? xs[k + 1] : r.right - 1;
            font.Draw(cv, xs[k] + 4, y + 2, row[k], text, RECT{xs[k], y, right, y + kItemHeight});
          }
          y += kItemHeight;
        }
        break;
      }
      default: break;
    }
  }

  // Draws children in list order, each before its own children, so nested controls cover their
  // parent. A hidden child hides its whole subtree, and nested children are offset by their
  // parent's rc.
  void Tree(Wnd* w, int ox, int oy) {
    for (Wnd* c : w->children) {
      if (!(c->style & WS_VISIBLE)) continue;
      Control(c, ox, oy);
      if (!c->children.empty()) Tree(c, ox + c->rc.left, oy + c->rc.top);
    }
  }
};

// The libpng part, apart from every C++ object: a longjmp out of libpng
// must skip no destructor and clobber no local that is read afterwards.
bool EncodePng(FILE* f, const Canvas& cv, png_byte* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // setjmp returns nonzero when libpng longjmps back on an error; the structures are then freed
  // here and encoding fails.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(cv.w), png_uint_32(cv.h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each 0x00RRGGBB pixel is split into three bytes, R then G then B, matching PNG_COLOR_TYPE_RGB
  // at 8 bits.
  for (int y = 0; y < cv.h; ++y) {
    for (int x = 0; x < cv.w; ++x) {
      const uint32_t p = cv.px[size_t(y) * size_t(cv.w) + size_t(x)];
      row[size_t(x) * 3] = png_byte(p >> 16);
      row[size_t(x) * 3 + 1] = png_byte(p >> 8);
      row[size_t(x) * 3 + 2] = png_byte(p);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePng(const Canvas& cv, const std::string& path, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *why = "cannot write " + path;
    return false;
  }
  // The row buffer is owned here, outside EncodePng, so that a longjmp inside it leaves no C++
  // object behind; it holds 3 bytes per pixel.
  std::vector<png_byte> row(size_t(cv.w) * 3);
  if (!EncodePng(f, cv, row.data())) {
    std::fclose(f);
    *why = "cannot encode " + path;
    return false;
  }
  // The result of fclose is checked as well, so an error when the buffered data is flushed is
  // reported as a write failure.
  const bool ok = std::fclose(f) == 0;
  if (!ok) *why = "cannot write " + path;
  return ok;
}

}  // namespace

const std::vector<std::string>& RenderCuts() { return Cuts(); }

bool RenderBitmaps(HINSTANCE module, const std::vector<int>& ids, const std::string& pngPath, std::string* why) {
  constexpr int kCell = 64, kGap = 8;
  // The image is a strip of 64x64 cells with 8-pixel gaps around them: 3 ids give (3*72 + 8) x 80
  // = 224x80, and no ids give 8x80.
  Canvas cv(int(ids.size()) * (kCell + kGap) + kGap, kCell + 2 * kGap);
  HBITMAP cell = EngCreateBitmap(SIZEL{kCell, kCell}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
  if (!cell) {
    *why = "no memory for a bitmap cell";
    return false;
  }
  // One cell surface is reused for every bitmap; each StretchBlt with SRCCOPY covers the whole
  // cell, so nothing from the previous bitmap remains.
  HSURF hs = reinterpret_cast<HSURF>(cell);
  for (size_t i = 0; i < ids.size(); ++i) {
    HBITMAP bm = LoadBitmapW(module, MAKEINTRESOURCEW(ids[i]));
    // The bitmap's size, from its header (LoadBitmapW checked it).
    BITMAPINFOHEADER info{};
    if (bm) {
      HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(ids[i]), RT_BITMAP);
      std::memcpy(&info, LockResource(LoadResource(module, r)), sizeof info);
    }
    if (!bm) {
      if (bm) DeleteObject(bm);
      *why = "bitmap " + std::to_string(ids[i]) + " cannot be loaded";
      EngDeleteSurface(hs);
      return false;
    }
    HDC dc = kolv::CreateSurfaceDC(hs);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, bm);
    // Any bitmap size is stretched to the cell; biHeight is negative for a top-down bitmap, hence
    // abs.
    StretchBlt(dc, 0, 0, kCell, kCell, mem, 0, 0, info.biWidth, std::abs(info.biHeight), SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteDC(dc);
    DeleteObject(bm);
    SURFOBJ* so = EngLockSurface(hs);
    for (int y = 0; y < kCell; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(so->pvScan0) + y * so->lDelta);
      for (int x = 0; x < kCell; ++x)
        cv.px[size_t(kGap + y) * size_t(cv.w) + size_t(kGap + int(i) * (kCell + kGap) + x)] = row[x] & 0xFFFFFF;
    }
    EngUnlockSurface(so);
  }
  EngDeleteSurface(hs);
  return WritePng(cv, pngPath, why);
}

bool RenderWindow(HWND window, const std::string& pngPath, std::string* why) {
  Wnd* w = FromHandle(window);
  if (!w) {
    *why = "no such window";
    return false;
  }
  // Cut notes are cleared first so that RenderCuts reports only this render.
  Cuts().clear();
  Font font;
  if (!font.Ok()) {
    *why = std::string("cannot load the font ") + kFont;
    return false;
  }
  const int cw = w->rc.right - w->rc.left, ch = w->rc.bottom - w->rc.top;
  // Both of WS_CAPTION's bits must be set; a border alone adds no caption strip.
  const bool caption = (w->style & WS_CAPTION) == WS_CAPTION;
  Canvas cv(cw, ch + (caption ? kCaption : 0));
  Painter p{cv, font};
  int top = 0;
  if (caption) {
    cv.Fill(RECT{0, 0, cw, kCaption}, 0xFFFFFF);
    cv.Fill(RECT{0, kCaption - 1, cw, kCaption}, 0xC8C8C8);
    // The caption text is measured, so a title too long for the strip is noted as cut.
    p.Text(RECT{6, 4, cw, kCaption - 4}, w->text, 0, 0, true);
    top = kCaption;
  }
  // A minimised window shows what it painted itself (a dialog its icon).
  Painting painted;
  // A minimised window shows only what it last painted, clipped to the canvas below the caption;
  // no controls or sheet tabs are drawn.
  if ((w->style & WS_MINIMIZE) && LastPainting(window, &painted)) {
    for (LONG y = 0; y < painted.h && top + y < cv.h; ++y)
      for (LONG x = 0; x < painted.w && x < cv.w; ++x)
        cv.px[size_t(top + y) * size_t(cv.w) + size_t(x)] = painted.px[size_t(y) * size_t(painted.w) + size_t(x)] & 0xFFFFFF;
    return WritePng(cv, pngPath, why);
  }
  // A property sheet: a tab per page above the page shown, the current one
  // white and joined to it.
  if (Wnd* page = SheetPageCount(window) >= 0 ? FromHandle(SheetCurrentPage(window)) : nullptr) {
    constexpr int kTabHeight = 20;
    const std::vector<std::u16string> titles = SheetPageTitles(window);
    const int current = SheetCurrentIndex(window), bottom = top + page->rc.top;
    cv.Frame(RECT{page->rc.left, bottom, page->rc.right, top + page->rc.bottom}, 0xADADAD);
    // Tabs that do not fit scroll, as a single-line tab strip does: the
    // strip starts at the first tab that lets the current one show whole,
    // and arrows at its right end tell there are more.
    constexpr int kScroller = 34;
    std::vector<std::u16string> shownTitles;
    std::vector<int> widths;
    int total = 0;
    for (const std::u16string& t : titles) {
      shownTitles.push_back(WithoutMnemonics(t));
      // Each tab is its text width plus 12. Neighbouring tabs share a one-pixel border, hence the
      // -1 per tab here and the +1 in the test below: widths 50 and 60 take 109 pixels.
      widths.push_back(font.Width(shownTitles.back()) + 12);
      total += widths.back() - 1;
    }
    const LONG room = page->rc.right - page->rc.left;
    // When tabs scroll, the strip ends 34 pixels early to leave room for two 16-pixel arrow
    // buttons and a 2-pixel gap.
    const bool scrolls = total + 1 > room;
    const LONG end = scrolls ? page->rc.right - kScroller : page->rc.right;
    size_t first = 0;
    // Pixels taken by tabs from through to, with shared borders counted once; span(0, 1) with
    // widths 50 and 60 is 1 + 49 + 59 = 109.
    auto span = [&](size_t from, size_t to) {
      int w = 1;
      for (size_t k = from; k <= to && k < widths.size(); ++k) w += widths[k] - 1;
      return w;
    };
    // Drops leading tabs one at a time until every tab up to the current one ends before the
    // strip's end.
    while (scrolls && current >= 0 && first < size_t(current) && page->rc.left + span(first, size_t(current)) > end)
      ++first;
    int x = page->rc.left;
    for (size_t i = first; i < titles.size(); ++i) {
      const bool shown = int(i) == current;
      // The first tab that would cross the end stops the strip, and every tab after it is left
      // out.
      if (x + widths[i] > end) break;
      // The current tab is 2 pixels taller than the others and extends 1 pixel below the page's
      // top line.
      const RECT tab{x, bottom - kTabHeight + (shown ? 0 : 2), x + widths[i], bottom + (shown ? 1 : 0)};
      cv.Fill(tab, shown ? 0xFFFFFF : 0xE8E8E8);
      cv.Frame(tab, 0xADADAD);
      // Whitening the page frame's top line under the current tab joins the tab to the page.
      if (shown) cv.Fill(RECT{tab.left + 1, bottom - 1, tab.right - 1, bottom + 1}, 0xFFFFFF);
      p.Text(RECT{tab.left + 4, tab.top + 2, tab.right, bottom}, shownTitles[i], 0, 0, true);
      x = tab.right - 1;
    }
    if (scrolls) {
      const LONG left = page->rc.right - kScroller + 2;
      for (int k = 0; k < 2; ++k) {
        const RECT half{left + k * 16, bottom - 18, left + k * 16 + 16, bottom - 2};
        cv.Fill(half, 0xE1E1E1);
        cv.Frame(half, 0xADADAD);
        for (int j = 0; j < 4; ++j) {  // an arrow pointing left, then right
          const LONG ax = k == 0 ? half.left + 6 + j : half.right - 7 - j;
          // Column j of the arrow is 2j + 1 pixels tall, so the arrow widens from its point: 1, 3,
          // 5 and 7 pixels.
          cv.Fill(RECT{ax, half.top + 7 - j, ax + 1, half.top + 8 + j}, 0x404040);
        }
      }
    }
  }
  // Controls are drawn last, over the sheet frame, and shifted below the caption.
  p.Tree(w, 0, top);
  return WritePng(cv, pngPath, why);
}

}  // namespace kolv::user
