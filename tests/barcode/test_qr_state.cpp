// The two values a QR request leaves for the next one: the error level (kept
// when a request names none) and the mask (used when no mask scores above
// the floor). Every test runs in a fresh process, so the state starts clean.
#include <gtest/gtest.h>

#include <cstring>

#include "decode.h"
#include "qr_mask.h"
#include "qr_matrix.h"
#include "qr_state.h"
#include "test_qr_support.h"

namespace {

using qrtest::Render;
using qrtest::Request;

std::string DecodedLevel(const std::string& data, int32_t model, int level) {
  auto req = Request(data, model, level, 3);
  auto r = Render(*req);
  if (r.status != kBcOk) return "status " + std::to_string(r.status);
  auto formats = model == qrtest::kMicro ? ZXing::BarcodeFormat::MicroQRCode : ZXing::BarcodeFormat::QRCode;
  auto d = bctest::DecodeMono(r.image.data(), r.info.width, r.info.height, formats, 8, 1, true);
  return d.ok ? d.ecLevel : "unreadable";
}

TEST(QrCarriedState, LevelDefaultsToMThenFollowsTheLastValidOne) {
  EXPECT_EQ(DecodedLevel("FIRST", qrtest::kModel2, 9), "M");  // '9': no valid level seen yet
  EXPECT_EQ(DecodedLevel("SECOND", qrtest::kModel2, 2), "Q");
  EXPECT_EQ(DecodedLevel("THIRD", qrtest::kModel2, 9), "Q");
  EXPECT_EQ(DecodedLevel("FOURTH", qrtest::kModel2, -1), "Q");  // qrErrorLevel 0 is not '0'
  EXPECT_EQ(DecodedLevel("12345", qrtest::kMicro, 9), "Q");    // shared by the models
  EXPECT_EQ(DecodedLevel("FIFTH", qrtest::kModel2, 0), "L");
  EXPECT_EQ(DecodedLevel("SIXTH", qrtest::kModel2, 9), "L");
}

TEST(QrCarriedState, MicroLevelHIsRefusedAndKept) {
  EXPECT_EQ(DecodedLevel("1", qrtest::kMicro, 3), "status 128");
  EXPECT_EQ(DecodedLevel("1", qrtest::kMicro, 9), "status 128");
  EXPECT_EQ(DecodedLevel("AFTER H", qrtest::kModel2, 9), "H");
}

// A version 40 symbol without data modules and dark throughout: every mask
// leaves it unchanged and scores below the floor.
void BuildHopelessSymbol() {
  g_qr.model = kQrModel2;
  g_qr.level = kQrLevelM;
  g_qr.version = 39;
  g_qr.n = 177;
  std::memset(g_qr.reserved, 0, sizeof g_qr.reserved);
  std::memset(g_qr.modules, 0, sizeof g_qr.modules);
  for (int y = 0; y < 177; ++y)
    for (int x = 0; x < 177; ++x) QrSetModule(g_qr.modules, x, y, true);
}

int SymbolFormatMask() {
  uint32_t word = 0;
  for (int i = 0; i < 6; ++i) word |= static_cast<uint32_t>(QrModule(g_qr.symbol, 8, i)) << i;
  word |= static_cast<uint32_t>(QrModule(g_qr.symbol, 8, 7)) << 6;
  word |= static_cast<uint32_t>(QrModule(g_qr.symbol, 8, 8)) << 7;
  word |= static_cast<uint32_t>(QrModule(g_qr.symbol, 7, 8)) << 8;
  for (int i = 9; i < 15; ++i) word |= static_cast<uint32_t>(QrModule(g_qr.symbol, 14 - i, 8)) << i;
  return static_cast<int>((word ^ 0x5412) >> 10) & 7;
}

TEST(QrCarriedState, MaskOfThePreviousRequestWhenNoneScores) {
  EXPECT_EQ(g_qr.lastMask, 0);  // a fresh process
  BuildHopelessSymbol();
  ChooseQrMask();
  EXPECT_EQ(g_qr.lastMask, 0);

  // A real request stores its choice; the hopeless symbol then takes it over.
  int chosen = -1;
  for (const char* data : {"0123456789", "HELLO", "abc", "mask carry", "QR CODE 2", "x"}) {
    auto req = Request(data, qrtest::kModel2, 1, 1, 0);
    BarcodeImageInfo info{};
    ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
    chosen = g_qr.lastMask;
    if (chosen != 0) break;
  }
  ASSERT_NE(chosen, 0);
  BuildHopelessSymbol();
  ChooseQrMask();
  EXPECT_EQ(g_qr.lastMask, chosen);
  EXPECT_EQ(SymbolFormatMask(), chosen);
}

TEST(QrCarriedState, MaskIsChosenAfreshWhenOneScores) {
  g_qr.lastMask = 6;
  auto req = Request("0123456789", qrtest::kModel2, 1, 1, 0);
  BarcodeImageInfo info{};
  ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
  int fresh = g_qr.lastMask;
  g_qr.lastMask = 3;
  ASSERT_EQ(RenderQrCode(*req, &info, nullptr), kBcOk);
  EXPECT_EQ(g_qr.lastMask, fresh);
}

}  // namespace
