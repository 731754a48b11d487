// The barcode-library binding: the real library found from a model's module
// path, requests filled from slots, and every sample symbol read back by an
// outside decoder (zxing-cpp).
#include <filesystem>

#include "barcode_binding.h"
#include "decode.h"
#include "driver_support.h"

namespace {

using namespace testsupport;

class BindingTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Lower case on purpose: the loader matches file names without regard to case.
    std::filesystem::copy_file(KOLV_BARCODE_DLL, Host("kolvm4zbrcd.dll"));
  }
  void TearDown() override {
    if (binding_.module != nullptr) FreeLibrary(binding_.module);
    DriverTest::TearDown();
  }
  BarcodeBinding binding_ = {};
};

TEST_F(BindingTest, BindsTheModelsLibraryBesideTheModule) {
  ASSERT_TRUE(LoadBarcodeLibrary(&binding_, u"C:\\drv\\KOLVM4ZGI.DLL"));
  ASSERT_NE(binding_.barcodeBlock, nullptr);
  WCHAR path[260];
  ASSERT_GT(GetModuleFileNameW(binding_.module, path, 260), 0u);
  EXPECT_TRUE(kolv::WStrEqualNoCase(path, u"C:\\drv\\KOLVM4ZBRCD.DLL")) << Narrow(path);
}

TEST_F(BindingTest, FailuresLeaveTheBindingClear) {
  BarcodeBinding b = {reinterpret_cast<HMODULE>(1), nullptr};
  EXPECT_FALSE(LoadBarcodeLibrary(&b, u"C:\\drv\\KOLVM6ZGI.DLL"));  // no KOLVM6ZBRCD.DLL here
  EXPECT_EQ(b.module, nullptr);
  EXPECT_EQ(b.barcodeBlock, nullptr);
  EXPECT_FALSE(LoadBarcodeLibrary(&b, u"KOLVM4ZGI.DLL"));  // no folder: searched as a bare name
  EXPECT_FALSE(LoadBarcodeLibrary(&b, nullptr));
  EXPECT_FALSE(LoadBarcodeLibrary(nullptr, u"C:\\drv\\KOLVM4ZGI.DLL"));
  // A forward slash separates too.
  ASSERT_TRUE(LoadBarcodeLibrary(&binding_, u"C:/drv/KOLVM4ZUI.DLL"));
}

// Renders a request with the library and decodes it.
bctest::Decoded Render(const BarcodeBinding& b, const BarcodeRequest& request, ZXing::BarcodeFormats formats,
                       int* height) {
  BarcodeImageInfo info = {};
  EXPECT_EQ(b.barcodeBlock(&request, &info, nullptr), kBcOk);
  std::vector<uint8_t> image(static_cast<size_t>(info.byteSize));
  EXPECT_EQ(b.barcodeBlock(&request, &info, image.data()), kBcOk);
  *height = info.height;
  return bctest::DecodeMono(image.data(), info.width, info.height, formats, 20, 2);
}

TEST_F(BindingTest, SampleOfEveryDefaultSlotDecodesToItsText) {
  ASSERT_TRUE(LoadBarcodeLibrary(&binding_, u"C:\\drv\\KOLVM4ZGI.DLL"));
  PrivateDevmode pd = {};
  DefaultBarcodeSlots(&pd.dm);
  SettingsBlock settings = {};
  settings.fontSizeOption = 1;
  using ZXing::BarcodeFormat;
  struct Linear {
    BarcodeFormat format;
    const char* text;  // as the decoder reports it
  } linear[] = {
      {BarcodeFormat::UPCA, "012345678905"},
      {BarcodeFormat::UPCE, "01234565"},  // the zero-suppressed form of 012345000065
      {BarcodeFormat::EAN13, "4912345678904"},
      {BarcodeFormat::Code39, "ABC12"},
      {BarcodeFormat::ITF, "1234567890"},
      {BarcodeFormat::Codabar, "A123456A"},
      {BarcodeFormat::Code93, "ABC12"},
      // The sample's bytes are symbol values; in code set C each is a digit pair.
      {BarcodeFormat::Code128, "91659149656691665051"},
  };
  for (int i = 0; i < 8; ++i) {
    const BarcodeSlot& slot = pd.barcodeSlots[i];
    char text[BARCODE_SAMPLE_CCH];
    const int n = BarcodeSampleText(slot.type, text);
    ASSERT_GT(n, 0);
    BarcodeRequest request;
    FillBarcodeRequest(&settings, nullptr, &slot, slot.type, reinterpret_cast<const BYTE*>(text), n, &request);
    int height = 0;
    bctest::Decoded d = Render(binding_, request, linear[i].format, &height);
    EXPECT_TRUE(d.ok) << "kind " << slot.type;
    EXPECT_EQ(d.text, linear[i].text) << "kind " << slot.type;
    EXPECT_EQ(BarcodeSample(&binding_, &settings, nullptr, &slot), height);
  }
  // 2D codes: the default PDF417 slot, and QR Code and Data Matrix slots.
  Code2DSlot qr = {"", 9, 0, 0, 50, 4, 49, 0, 0};
  Code2DSlot dm = {"", 12, 0, 0, 0, 4, 0, 0, 0};
  struct TwoD {
    const Code2DSlot* slot;
    BarcodeFormat format;
    const char* text;
  } codes[] = {{&pd.code2DSlots[0], BarcodeFormat::PDF417, "0123456789"},
               {&qr, BarcodeFormat::QRCode, "11223344"},
               {&dm, BarcodeFormat::DataMatrix, "1234567890123"}};
  for (const TwoD& c : codes) {
    char text[BARCODE_SAMPLE_CCH];
    const int n = BarcodeSampleText(c.slot->type, text);
    BarcodeRequest request;
    FillBarcodeRequest(&settings, nullptr, c.slot, c.slot->type, reinterpret_cast<const BYTE*>(text), n, &request);
    int height = 0;
    bctest::Decoded d = Render(binding_, request, c.format, &height);
    EXPECT_TRUE(d.ok) << "kind " << c.slot->type;
    EXPECT_EQ(d.text, c.text) << "kind " << c.slot->type;
    EXPECT_EQ(BarcodeSample(&binding_, &settings, nullptr, c.slot), height);
  }
  // No sample: unused slots, GS1 DataBar (refused by the library), unknown kinds.
  EXPECT_EQ(BarcodeSample(&binding_, &settings, nullptr, &pd.code2DSlots[1]), -1);
  Code2DSlot dataBar = {"", 11, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(BarcodeSample(&binding_, &settings, nullptr, &dataBar), -1);
  BarcodeSlot unknown = pd.barcodeSlots[0];
  unknown.type = 13;
  EXPECT_EQ(BarcodeSample(&binding_, &settings, nullptr, &unknown), -1);
  BarcodeBinding unbound = {};
  EXPECT_EQ(BarcodeSample(&unbound, &settings, nullptr, &pd.barcodeSlots[0]), -1);
  char text[BARCODE_SAMPLE_CCH] = "x";
  EXPECT_EQ(BarcodeSampleText(13, text), 0);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(BarcodeSampleText(-1, text), 0);
}

TEST_F(BindingTest, RequestFilling) {
  SettingsBlock settings = {};
  BarcodeSlot slot = {"", 4, SYMBOL_SLOT_FLAG_QUIET_ZONE, 0, 2, 100, 0, 0, 0};
  std::vector<BYTE> data(8000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 13);
  BarcodeRequest request;
  FillBarcodeRequest(&settings, nullptr, &slot, 4, data.data(), 8000, &request);
  const auto* r = reinterpret_cast<const uint8_t*>(&request);
  EXPECT_EQ(I32(r, 0), 5);
  EXPECT_EQ(I32(r, 4), 2);
  EXPECT_EQ(I32(r, 8), 100);
  EXPECT_EQ(I32(r, 16), 1);
  EXPECT_EQ(I32(r, 7117), 7089);
  EXPECT_EQ(std::memcmp(r + 28, data.data(), 7089), 0);
  FillBarcodeRequest(&settings, nullptr, &slot, 4, data.data(), -5, &request);
  EXPECT_EQ(I32(r, 7117), 0);

  struct Text {
    WORD fontSize;
    SHORT position, font;
    int32_t hriFont, hriPosition;
  } texts[] = {{1, 1, 0, 1, 1}, {1, 3, 1, 3, 3}, {2, 2, 0, 2, 2}, {2, 4, 1, 4, 0}, {1, -1, 0, 1, 0}};
  for (const Text& t : texts) {
    settings.fontSizeOption = t.fontSize;
    slot.textPosition = t.position;
    slot.textFont = t.font;
    FillBarcodeRequest(&settings, nullptr, &slot, 0, data.data(), 12, &request);
    EXPECT_EQ(I32(r, 20), t.hriFont) << t.fontSize << "/" << t.font;
    EXPECT_EQ(I32(r, 24), t.hriPosition) << t.position;
  }
  struct TwoD {
    SHORT type, a, b, c, d;
    std::vector<std::pair<size_t, int32_t>> fields;  // offset, value
  } codes[] = {
      {9, 0x31, 5, '2', 0, {{0, 512}, {7121, 0x31}, {7125, 5}, {7129, '2'}, {4, 0}}},
      {10, 2, 2, 0, 0, {{0, 256}, {4, 2}, {12, 0x201}}},
      {10, 3, 1, 0, 0, {{0, 256}, {4, 3}, {12, 0x101}}},
      {11, 7, 3, 0, 0, {{0, 768}, {4, 3}, {7133, 7}}},
      {12, 1, 6, 18, 8, {{0, 1024}, {4, 6}, {7137, 1}, {7141, 18}, {7145, 8}}},
  };
  for (const TwoD& c : codes) {
    Code2DSlot s = {"", c.type, 0, 0, c.a, c.b, c.c, c.d, 0};
    FillBarcodeRequest(&settings, nullptr, &s, c.type, data.data(), 10, &request);
    for (auto [offset, value] : c.fields) EXPECT_EQ(I32(r, offset), value) << c.type << " @" << offset;
    EXPECT_EQ(I32(r, 16), 0);
  }
}

}  // namespace
