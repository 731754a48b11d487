// Outside DEVMODEs of every size through the four doors an application's
// DEVMODE comes in by: DocumentPropertiesW, DrvConvertDevMode,
// DeviceCapabilitiesW and CreateDCW. Each DEVMODE lies in a buffer of exactly
// the bytes its header claims (never less than the header), so the sanitizer
// pass sees any read or write outside it; every DEVMODE handed back must fit
// the driver's own size. Fixed seeds and a fixed number of cases.
#include <wingdi.h>
#include <winddiui_spool.h>
#include <winuser.h>

#include <random>

#include "model_desc.h"
#include "paper.h"
#include "private_devmode.h"
#include "settings_block.h"
#include "ui_host.h"
#include "ui_module.h"

namespace {

using namespace uitest;

constexpr size_t kHeader = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
// The spooler's doors read and write the printer's stored record on every
// call; the merge and the conversion behind them take the bulk of the cases.
// Under the sanitizers those doors take a tenth of their cases.
#ifndef __has_feature
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
constexpr int kSlowShare = 10;
#else
constexpr int kSlowShare = 1;
#endif
constexpr int kMergeCases = 12000, kConvertCases = 8000, kDocumentCases = 300 / kSlowShare,
              kCapsCases = 1000 / kSlowShare, kCreateCases = 600 / kSlowShare;

using ConvertFn = BOOL(WINAPI*)(LPWSTR, PDEVMODEW, PDEVMODEW, PLONG, DWORD);

WORD PickSize(std::mt19937& rng, const std::vector<WORD>& near) {
  switch (rng() % 4) {
    case 0: return static_cast<WORD>(rng());  // anywhere in 0..65535
    case 1: return near[rng() % near.size()];
    case 2: return static_cast<WORD>(near[rng() % near.size()] + static_cast<int>(rng() % 5) - 2);
    default: return static_cast<WORD>(rng() % 400);
  }
}

// A caller's DEVMODE: the driver's own mutated, or random bytes, with sizes
// from the whole range and strings that run to the end of their fields.
std::vector<BYTE> Blob(std::mt19937& rng, const std::vector<BYTE>& own) {
  static const std::vector<WORD> kSizes = {0, 1, 63, 64, 71, 72, 156, 188, 212, 220, 221, 2828, 0x7FFF, 0xFFFF};
  static const std::vector<WORD> kExtras = {0, 1, 136, 2607, 2608, 2609, 2828, 0x7FFF, 0xFFFF};
  const WORD size = PickSize(rng, kSizes), extra = PickSize(rng, kExtras);
  std::vector<BYTE> b(std::max(kHeader, size_t(size) + extra));
  // Filled through a pointer, one draw a byte: at -O0 and under the sanitizers
  // the buffer's checked accessors cost more than the cases they make.
  if (rng() % 3 == 0) {
    BYTE* p = b.data();
    for (BYTE* end = p + b.size(); p != end; ++p) *p = static_cast<BYTE>(rng());
  } else {
    std::copy_n(own.data(), std::min(own.size(), b.size()), b.data());
  }
  auto* dm = reinterpret_cast<DEVMODEW*>(b.data());
  static const WORD kSpecs[] = {0, 0x320, 0x400, 0x401, 0xFFFF};
  dm->dmSpecVersion = rng() % 4 == 0 ? static_cast<WORD>(rng()) : kSpecs[rng() % std::size(kSpecs)];
  dm->dmSize = size;
  dm->dmDriverExtra = extra;
  // Fields at their extremes, written only where the buffer holds them.
  static const uint32_t kValues[] = {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 256, 203};
  const size_t room = (std::min<size_t>(b.size(), 2828) - kHeader) / 2;
  const int n = room == 0 ? 0 : static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    const size_t at = kHeader + 2 * (rng() % room);
    const uint32_t v = rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : kValues[rng() % std::size(kValues)];
    const size_t width = rng() % 2 ? 4 : 2;
    for (size_t k = 0; k < width && at + k < b.size(); ++k) b[at + k] = static_cast<BYTE>(v >> (8 * k));
  }
  if (rng() % 3 == 0 && b.size() >= offsetof(DEVMODEW, dmFields) + 4) {
    dm->dmFields = rng() % 2 ? 0xFFFFFFFFu : static_cast<DWORD>(rng());
  }
  // Unterminated names: the device name, the form name, the private strings.
  auto fill = [&](size_t from, size_t bytes) {
    for (size_t i = from; i < from + bytes && i < b.size(); ++i) b[i] = static_cast<BYTE>(0x41 + rng() % 26);
  };
  if (rng() % 3 == 0) fill(0, sizeof dm->dmDeviceName);
  if (rng() % 2 == 0) {
    fill(offsetof(DEVMODEW, dmFormName), sizeof dm->dmFormName);
    if (b.size() >= offsetof(DEVMODEW, dmFields) + 4) dm->dmFields |= DM_FORMNAME;
  }
  if (rng() % 3 == 0) fill(sizeof(DEVMODEW) + rng() % 2608, 64 + rng() % 512);
  return b;
}

class DevmodeFuzz : public UiHost {
 protected:
  void SetUp() override {
    UiHost::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"KOLVM6Z", "KOLVM4Z"}) {
      Door d;
      d.name = kolv::Utf8ToUtf16(name);
      d.printer = Open(name);
      ASSERT_NE(d.printer, nullptr) << name;
      HMODULE ui = kolv::LoadConfigModule(d.printer);
      ASSERT_NE(ui, nullptr);
      d.convert = reinterpret_cast<ConvertFn>(GetProcAddress(ui, "DrvConvertDevMode"));
      ASSERT_NE(d.convert, nullptr);
      ASSERT_EQ(DocumentPropertiesW(nullptr, d.printer, d.name.data(), nullptr, nullptr, 0), LONG(PRIVATE_DEVMODE_SIZE));
      d.desc = LoadModelDesc((kDriverDir + d.name + u".INI").c_str());
      ASSERT_NE(d.desc, nullptr);
      d.settings = ReadSettingsBlock(d.printer, d.desc);
      ASSERT_NE(d.settings, nullptr);
      d.own.assign(PRIVATE_DEVMODE_SIZE, 0);
      ASSERT_EQ(DocumentPropertiesW(nullptr, d.printer, d.name.data(), reinterpret_cast<DEVMODEW*>(d.own.data()),
                                    nullptr, DM_OUT_BUFFER),
                IDOK);
      doors_.push_back(d);
    }
  }
  struct Door {
    std::u16string name;
    HANDLE printer = nullptr;
    ConvertFn convert = nullptr;
    std::vector<BYTE> own;
    ModelDesc* desc = nullptr;
    SettingsBlock* settings = nullptr;
  };
  void TearDown() override {
    for (Door& d : doors_) {
      if (d.desc) GlobalFree(d.desc);
      if (d.settings) GlobalFree(d.settings);
    }
    UiHost::TearDown();
  }
  // The answer's sizes fit the buffer it was written to and the driver's size.
  static void ExpectFits(const std::vector<BYTE>& out, size_t limit, int i) {
    const auto* dm = reinterpret_cast<const DEVMODEW*>(out.data());
    EXPECT_LE(size_t(dm->dmSize) + dm->dmDriverExtra, std::min(limit, out.size())) << "case " << i;
  }
  std::vector<Door> doors_;
};

// What DocumentPropertiesW and CreateDCW do with a caller's DEVMODE: merged
// into the printer's own, and handed back in the caller's layout.
TEST_F(DevmodeFuzz, MergedAndHandedBack) {
  std::mt19937 rng(4200);
  CustomPaperList noPapers = {};
  int taken = 0;
  for (int i = 0; i < kMergeCases; ++i) {
    Door& d = doors_[i % doors_.size()];
    std::vector<BYTE> in = Blob(rng, d.own), current = d.own;
    auto* cur = reinterpret_cast<DEVMODEW*>(current.data());
    auto* model = reinterpret_cast<DEVMODEW*>(in.data());
    if (!MergeDevmode(cur, model, d.name.c_str(), d.settings, d.desc, d.printer, &noPapers, TRUE)) continue;
    std::vector<BYTE> out(std::min<DWORD>(DevmodeOutSize(cur, model), PRIVATE_DEVMODE_SIZE), 0xEE);
    if (out.size() < kHeader) continue;
    if (!CopyDevmodeOut(cur, model, reinterpret_cast<DEVMODEW*>(out.data()))) continue;
    ++taken;
    ExpectFits(out, PRIVATE_DEVMODE_SIZE, i);
    if (HasFailure()) break;
  }
  EXPECT_GT(taken, kMergeCases / 4);
}

TEST_F(DevmodeFuzz, ThroughDocumentProperties) {
  std::mt19937 rng(4201);
  int taken = 0;
  for (int i = 0; i < kDocumentCases; ++i) {
    Door& d = doors_[i % doors_.size()];
    std::vector<BYTE> in = Blob(rng, d.own), out(PRIVATE_DEVMODE_SIZE, 0xEE);
    const DWORD mode = DM_IN_BUFFER | DM_OUT_BUFFER;
    const LONG r = DocumentPropertiesW(nullptr, d.printer, d.name.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                                       reinterpret_cast<DEVMODEW*>(in.data()), mode);
    if (r != IDOK) continue;
    ++taken;
    ExpectFits(out, PRIVATE_DEVMODE_SIZE, i);
    const auto* dm = reinterpret_cast<const DEVMODEW*>(out.data());
    if (dm->dmSize >= offsetof(DEVMODEW, dmLogPixels)) {
      EXPECT_NE(std::find(dm->dmFormName, dm->dmFormName + CCHFORMNAME, WCHAR(0)), dm->dmFormName + CCHFORMNAME)
          << "case " << i;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(taken, kDocumentCases / 4);
}

TEST_F(DevmodeFuzz, ThroughConvert) {
  std::mt19937 rng(4202);
  for (int i = 0; i < kConvertCases; ++i) {
    Door& d = doors_[i % doors_.size()];
    std::vector<BYTE> blob = Blob(rng, d.own);
    switch (rng() % 3) {
      case 0: {  // an outside DEVMODE into the driver's layout
        std::vector<BYTE> out = d.own;
        LONG needed = LONG(out.size());
        if (d.convert(d.name.data(), reinterpret_cast<DEVMODEW*>(blob.data()), reinterpret_cast<DEVMODEW*>(out.data()),
                      &needed, CDM_CONVERT)) {
          EXPECT_LE(size_t(needed), out.size()) << "case " << i;
          ExpectFits(out, PRIVATE_DEVMODE_SIZE, i);
        }
        break;
      }
      case 1: {  // the driver's DEVMODE into an outside layout, the buffer as its header says
        std::vector<BYTE> in = d.own;
        LONG needed = LONG(blob.size());
        if (rng() % 4 == 0) needed = LONG(rng() % (blob.size() + 1));
        if (d.convert(d.name.data(), reinterpret_cast<DEVMODEW*>(in.data()), reinterpret_cast<DEVMODEW*>(blob.data()),
                      &needed, CDM_CONVERT)) {
          EXPECT_LE(size_t(needed), blob.size()) << "case " << i;
          ExpectFits(blob, blob.size(), i);
        }
        break;
      }
      default: {  // into the old layout
        std::vector<BYTE> out(324, 0);
        LONG needed = LONG(out.size());
        if (d.convert(d.name.data(), reinterpret_cast<DEVMODEW*>(blob.data()), reinterpret_cast<DEVMODEW*>(out.data()),
                      &needed, CDM_CONVERT351)) {
          EXPECT_EQ(needed, 324) << "case " << i;
          ExpectFits(out, 324, i);
        }
        break;
      }
    }
    if (HasFailure()) break;
  }
}

TEST_F(DevmodeFuzz, ThroughCapabilities) {
  static const WORD kCaps[] = {DC_FIELDS,    DC_PAPERS,   DC_PAPERSIZE, DC_MINEXTENT, DC_MAXEXTENT, DC_BINS,
                               DC_SIZE,      DC_EXTRA,    DC_BINNAMES,  DC_ENUMRESOLUTIONS, DC_PAPERNAMES,
                               DC_ORIENTATION, DC_COPIES, DC_COLLATE,   DC_MEDIAREADY, DC_NUP, DC_COLORDEVICE};
  std::mt19937 rng(4203);
  for (int i = 0; i < kCapsCases; ++i) {
    Door& d = doors_[i % doors_.size()];
    std::vector<BYTE> blob = Blob(rng, d.own);
    const WORD cap = kCaps[rng() % std::size(kCaps)];
    auto* dm = reinterpret_cast<DEVMODEW*>(blob.data());
    const int count = DeviceCapabilitiesW(d.name.c_str(), nullptr, cap, nullptr, dm);
    if (cap == DC_SIZE && count >= 0) {
      EXPECT_LE(count, 220) << "case " << i;
    }
    if (cap == DC_EXTRA && count >= 0) {
      EXPECT_LE(count, 2608) << "case " << i;
    }
    if (count > 0 && count < 1000 && rng() % 2 == 0) {
      // Room for the entries the count says, at the widest entry of any list.
      std::vector<BYTE> out(size_t(count) * 128 + 16, 0);
      EXPECT_LE(DeviceCapabilitiesW(d.name.c_str(), nullptr, cap, reinterpret_cast<LPWSTR>(out.data()), dm), count)
          << "case " << i << " cap " << cap;
    }
    if (HasFailure()) break;
  }
}

TEST_F(DevmodeFuzz, ThroughCreateDC) {
  std::mt19937 rng(4204);
  int made = 0;
  for (int i = 0; i < kCreateCases; ++i) {
    Door& d = doors_[i % doors_.size()];
    std::vector<BYTE> blob = Blob(rng, d.own);
    HDC dc = CreateDCW(nullptr, d.name.c_str(), nullptr, reinterpret_cast<DEVMODEW*>(blob.data()));
    if (dc == nullptr) continue;
    ++made;
    EXPECT_GT(GetDeviceCaps(dc, HORZRES), 0) << "case " << i;
    DeleteDC(dc);
    if (HasFailure()) break;
  }
  EXPECT_GT(made, 0);
}

}  // namespace
