// Hosting the driver for text: the printer's settings and substitution
// table, pages through GDI or driven directly, and the band items the
// recording command generator received.
#pragma once

#include <wingdi.h>

#include <functional>

#include "driver_host.h"
#include "model_desc.h"
#include "settings_block.h"

namespace texttest {

using namespace drivertest;

inline constexpr size_t kFlagsB = 232, kFlagsC = 872 + 16 * 48;
inline constexpr DWORD kExtendedMode = 0x04000000, kDeviceFonts = 0x04000000;
inline const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Item {
  int type, style;
  uint32_t offset;
  int length;
  int x, y, cx, cy, codePage;
  std::vector<uint8_t> bytes;
};

struct Band {
  std::vector<Item> items;
  uint32_t flags;
  std::vector<uint8_t> info;
};

class TextHost : public DriverHost {
 protected:
  explicit TextHost(bool direct) : direct_(direct) {}
  void SetUp() override {
    DriverHost::SetUp();
    // GDI loads the driver itself and keeps it for the process; the direct
    // tests load it here.
    if (direct_) Load();
    else Install();
    SetSettings(1, true);
  }

  void SetSettings(WORD fontSizeOption, bool substitution) {
    ModelDesc* desc = LoadModelDesc((kDriverDir + u"KOLVM4Z.INI").c_str());
    ASSERT_NE(desc, nullptr);
    SettingsBlock* block = ReadSettingsBlock(printer_, desc);
    ASSERT_NE(block, nullptr);
    block->fontSizeOption = fontSizeOption;
    block->flags = (block->flags & ~SETTINGS_TT_SUBSTITUTION) | (substitution ? SETTINGS_TT_SUBSTITUTION : 0);
    std::u16string data = u"PrinterData", size = u"PrinterDataSize";
    DWORD bytes = SETTINGS_BLOCK_SIZE;
    ASSERT_EQ(SetPrinterDataW(printer_, data.data(), 3, reinterpret_cast<LPBYTE>(block), bytes), 0u);
    ASSERT_EQ(SetPrinterDataW(printer_, size.data(), 4, reinterpret_cast<LPBYTE>(&bytes), 4), 0u);
    GlobalFree(block);
    GlobalFree(desc);
  }

  void SetSubstitutionTable(const std::vector<uint8_t>& table) {
    std::u16string name = u"TTFontSubTable", size = u"TTFontSubTableSize";
    DWORD bytes = static_cast<DWORD>(table.size());
    ASSERT_EQ(SetPrinterDataW(printer_, name.data(), 3, const_cast<LPBYTE>(table.data()), bytes), 0u);
    ASSERT_EQ(SetPrinterDataW(printer_, size.data(), 4, reinterpret_cast<LPBYTE>(&bytes), 4), 0u);
  }

  // The bands of the log, with their items and the items' bytes.
  std::vector<Band> Bands() const {
    std::vector<Band> bands;
    for (const auto& c : Log()) {
      if (c.name != "CmndSendBand") continue;
      Band b;
      b.info = reccmnd::Bytes(c["info"]);
      b.flags = b.info.size() >= 52 ? U32(b.info.data(), 48) : 0;
      const auto items = reccmnd::Bytes(c["items"]);
      const auto text = reccmnd::Bytes(c["text"]);
      for (size_t at = 0; at + 32 <= items.size(); at += 32) {
        const uint8_t* p = items.data() + at;
        Item it{U16(p, 0), U16(p, 2), U32(p, 4), U16(p, 8), I32(p, 12), I32(p, 16), I32(p, 20), I32(p, 24),
                U16(p, 28), {}};
        if (it.offset + it.length <= text.size())
          it.bytes.assign(text.begin() + it.offset, text.begin() + it.offset + it.length);
        b.items.push_back(it);
      }
      bands.push_back(b);
    }
    return bands;
  }
  std::vector<Item> AllItems() const {
    std::vector<Item> all;
    for (const Band& b : Bands()) all.insert(all.end(), b.items.begin(), b.items.end());
    return all;
  }

  // One page through GDI.
  void GdiPage(std::vector<BYTE> dm, const std::function<void(HDC)>& draw) {
    HDC dc = CreateDCW(nullptr, name_.c_str(), nullptr, Dm(dm));
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW di{sizeof di, u"Text", nullptr, nullptr, 0};
    ASSERT_GT(::StartDocW(dc, &di), 0);
    ASSERT_GT(::StartPage(dc), 0);
    SetBkMode(dc, TRANSPARENT);
    draw(dc);
    ASSERT_GT(::EndPage(dc), 0);
    ASSERT_GT(::EndDoc(dc), 0);
    DeleteDC(dc);
  }

  // One page driven directly; draw runs once in the first band.
  void DirectPage(std::vector<BYTE> dm, const std::function<void(const Device&)>& draw) {
    Device d = Open(dm);
    ASSERT_NE(d.pso, nullptr);
    ASSERT_TRUE(StartDoc(d));
    bool drawn = false;
    ASSERT_FALSE(Page(d, [&](POINTL) {
                   if (!drawn) draw(d);
                   drawn = true;
                 }).empty());
    EXPECT_TRUE(EndDoc(d));
    Close(&d);
  }
  // Black text, as GDI hands it in.
  BOOL TextOut(const Device& d, STROBJ* so, FONTOBJ* fo, CLIPOBJ* co = nullptr) {
    kolv::BrushSpec spec;
    spec.targetFormat = d.pso->iBitmapFormat;
    BRUSHOBJ* fore = kolv::EngCreateBrush(spec);
    POINTL org{0, 0};
    const BOOL ok = Fn<PFN_DrvTextOut>(INDEX_DrvTextOut)(d.pso, so, fo, co, nullptr, nullptr, fore, nullptr, &org,
                                                         0x0D0D);
    kolv::EngDeleteBrush(fore);
    return ok;
  }
  // The driver's full DEVMODE, to be edited.
  std::vector<BYTE> FullDevmode() {
    Device d = Open(AppDevmode(258, 1));
    std::vector<BYTE> out(2828, 0);
    EXPECT_EQ(Escape(d, 15007, 0, nullptr, 2828, out.data()), 1u);
    Close(&d);
    return out;
  }
  bool direct_;
};

inline HFONT Font(const char16_t* face, int weight = FW_NORMAL, bool italic = false) {
  LOGFONTW lf{};
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  std::u16string f(face);
  std::memcpy(lf.lfFaceName, f.c_str(), (f.size() + 1) * 2);
  return CreateFontIndirectW(&lf);
}

// A device string as GDI builds one: explicit positions, default placement
// unless advances are given.
struct DeviceString {
  STROBJ so{};
  std::vector<GLYPHPOS> gp;
  std::u16string text;
  DeviceString(std::u16string t, LONG x, LONG baseline, LONG advance, LONG top, LONG height) : text(std::move(t)) {
    gp.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      gp[i] = GLYPHPOS{text[i], nullptr, POINTL{x + LONG(i) * advance, baseline}};
    so.cGlyphs = ULONG(text.size());
    so.flAccel = SO_HORIZONTAL | SO_FLAG_DEFAULT_PLACEMENT;
    so.rclBkGround = RECTL{x, top, x + LONG(text.size()) * advance, top + height};
    so.pgp = gp.data();
    so.pwszOrg = text.data();
  }
};

}  // namespace texttest
