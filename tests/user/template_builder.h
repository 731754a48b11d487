// Builds extended dialog templates in memory, byte by byte, the way a
// resource compiler lays them out.
#pragma once
#include <winuser.h>

#include <cstring>
#include <string>
#include <vector>

namespace kolv::test {

class TemplateBuilder {
 public:
  TemplateBuilder(std::u16string caption, short cx, short cy, DWORD style = WS_POPUP | WS_CAPTION | DS_SETFONT)
      : caption_(std::move(caption)), cx_(cx), cy_(cy), style_(style) {}
  // class: an atom (0x80 button ... 0x85 combo box) or a name.
  TemplateBuilder& Add(WORD atom, int id, std::u16string text, short x, short y, short cx, short cy, DWORD style,
                       DWORD exStyle = 0) {
    items_.push_back({atom, u"", id, std::move(text), x, y, cx, cy, style | WS_CHILD, exStyle});
    return *this;
  }
  TemplateBuilder& Add(std::u16string cls, int id, std::u16string text, short x, short y, short cx, short cy,
                       DWORD style, DWORD exStyle = 0) {
    items_.push_back({0, std::move(cls), id, std::move(text), x, y, cx, cy, style | WS_CHILD, exStyle});
    return *this;
  }
  std::vector<BYTE> Build() const {
    std::vector<BYTE> b;
    Word(b, 1);
    Word(b, 0xFFFF);
    Dword(b, 0);
    Dword(b, 0);
    Dword(b, style_);
    Word(b, WORD(items_.size()));
    Word(b, 0);
    Word(b, 0);
    Word(b, WORD(cx_));
    Word(b, WORD(cy_));
    Word(b, 0);  // no menu
    Word(b, 0);  // standard class
    Str(b, caption_);
    if (style_ & DS_SETFONT) {
      Word(b, 8);
      Word(b, 400);
      b.push_back(0);
      b.push_back(1);
      Str(b, u"MS Shell Dlg");
    }
    for (const auto& it : items_) {
      while (b.size() % 4) b.push_back(0);
      Dword(b, 0);
      Dword(b, it.exStyle);
      Dword(b, it.style);
      Word(b, WORD(it.x));
      Word(b, WORD(it.y));
      Word(b, WORD(it.cx));
      Word(b, WORD(it.cy));
      Dword(b, DWORD(it.id));
      if (it.atom) {
        Word(b, 0xFFFF);
        Word(b, it.atom);
      } else {
        Str(b, it.cls);
      }
      Str(b, it.text);
      Word(b, 0);
    }
    return b;
  }

 private:
  struct Item {
    WORD atom;
    std::u16string cls;
    int id;
    std::u16string text;
    short x, y, cx, cy;
    DWORD style, exStyle;
  };
  static void Word(std::vector<BYTE>& b, WORD w) {
    b.push_back(BYTE(w));
    b.push_back(BYTE(w >> 8));
  }
  static void Dword(std::vector<BYTE>& b, DWORD d) {
    Word(b, WORD(d));
    Word(b, WORD(d >> 16));
  }
  static void Str(std::vector<BYTE>& b, const std::u16string& s) {
    for (char16_t c : s) Word(b, WORD(c));
    Word(b, 0);
  }
  std::u16string caption_;
  short cx_, cy_;
  DWORD style_;
  std::vector<Item> items_;
};

}  // namespace kolv::test
