// BarcodeBlock: the request checks in their order, the size query and render
// contract, the one export of the library, and malformed requests.
#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "linear_fixture.h"

using bctest::MakeRequest;
using bctest::QueryAndRender;
using bctest::Values;

namespace {

BarcodeRequest Valid() { return MakeRequest(kSymCode128, Values({104, 33, 34}), 2, 1, 3, 1, 10); }

struct CheckCase {
  const char* name;
  std::function<void(BarcodeRequest&)> change;
  int32_t status;
  bool noInfo = false;  // call with info and image both NULL
};

// Each row breaks the check it names and every later one, so the status shows
// which check comes first.
TEST(EntryChecks, OrderOfTheRequestChecks) {
  const std::vector<CheckCase> cases = {
      {"bothNull", [](BarcodeRequest& r) { r.symbology = 0; r.moduleWidth = 0; r.quietZone = 9; }, kBcBadData, true},
      {"length0", [](BarcodeRequest& r) { r.dataLength = 0; r.symbology = 77; }, kBcBadData},
      {"lengthNegative", [](BarcodeRequest& r) { r.dataLength = -5; r.symbology = 77; }, kBcBadData},
      {"length7090", [](BarcodeRequest& r) { r.dataLength = 7090; r.symbology = 77; }, kBcBadData},
      {"lengthHuge", [](BarcodeRequest& r) { r.dataLength = 0x7FFFFFFF; }, kBcBadData},
      {"symbology0", [](BarcodeRequest& r) { r.symbology = 0; r.moduleWidth = 0; }, kBcBadSymbology},
      {"symbology10", [](BarcodeRequest& r) { r.symbology = 10; r.moduleWidth = 0; }, kBcBadSymbology},
      {"symbology257", [](BarcodeRequest& r) { r.symbology = 257; }, kBcBadSymbology},
      {"symbologyNegative", [](BarcodeRequest& r) { r.symbology = -1; }, kBcBadSymbology},
      {"reserved", [](BarcodeRequest& r) { r.symbology = kSymReserved; r.barHeight = 0; r.hriPosition = 9; },
       kBcBadSymbology},
      {"reservedModule0", [](BarcodeRequest& r) { r.symbology = kSymReserved; r.moduleWidth = 0; }, kBcBadModuleWidth},
      {"module0", [](BarcodeRequest& r) { r.moduleWidth = 0; r.barHeight = 0; }, kBcBadModuleWidth},
      {"module7", [](BarcodeRequest& r) { r.moduleWidth = 7; r.barHeight = 0; }, kBcBadModuleWidth},
      {"moduleNegative", [](BarcodeRequest& r) { r.moduleWidth = -1; }, kBcBadModuleWidth},
      {"pdfModule0", [](BarcodeRequest& r) { r.symbology = kSymPdf417; r.moduleWidth = 0; r.pdfColumnMode = 5; },
       kBcBadModuleWidth},
      {"pdfColumnMode", [](BarcodeRequest& r) { r.symbology = kSymPdf417; r.pdfColumnMode = 0x103; r.quietZone = 2; },
       kBcBadColumnMode},
      {"pdfNoBarHeight", [](BarcodeRequest& r) {
         r.symbology = kSymPdf417; r.pdfColumnMode = 0x202; r.barHeight = 0; r.quietZone = 2; }, kBcBadQuietZone},
      {"barHeight0", [](BarcodeRequest& r) { r.barHeight = 0; r.quietZone = 2; }, kBcBadBarHeight},
      {"barHeight256", [](BarcodeRequest& r) { r.barHeight = 256; r.quietZone = 2; }, kBcBadBarHeight},
      {"qrSkipsModuleAndBar", [](BarcodeRequest& r) {
         r.symbology = kSymQrCode; r.moduleWidth = 0; r.barHeight = 0; r.quietZone = -1; }, kBcBadQuietZone},
      {"dmSkipsModuleAndBar", [](BarcodeRequest& r) {
         r.symbology = kSymDataMatrix; r.moduleWidth = 0; r.barHeight = 0; r.quietZone = 2; }, kBcBadQuietZone},
      {"quietNegative", [](BarcodeRequest& r) { r.quietZone = -1; r.hriPosition = 7; }, kBcBadQuietZone},
      {"quiet2", [](BarcodeRequest& r) { r.quietZone = 2; r.hriPosition = 7; }, kBcBadQuietZone},
      {"position4", [](BarcodeRequest& r) { r.hriPosition = 4; r.hriFont = 0; }, kBcBadHriPosition},
      {"positionNegative", [](BarcodeRequest& r) { r.hriPosition = -1; }, kBcBadHriPosition},
      {"font0", [](BarcodeRequest& r) { r.hriPosition = 1; r.hriFont = 0; }, kBcBadHriFont},
      {"font5", [](BarcodeRequest& r) { r.hriPosition = 2; r.hriFont = 5; }, kBcBadHriFont},
      {"noTextAnyFont", [](BarcodeRequest& r) { r.hriPosition = 0; r.hriFont = 9; }, kBcOk},
      {"valid", [](BarcodeRequest&) {}, kBcOk},
      {"bad data after checks", [](BarcodeRequest& r) { r.data[1] = 107; }, kBcBadData},
  };
  for (const auto& c : cases) {
    BarcodeRequest r = Valid();
    c.change(r);
    BarcodeImageInfo info{-7, -7, -7};
    EXPECT_EQ(BarcodeBlock(&r, c.noInfo ? nullptr : &info, nullptr), c.status) << c.name;
    if (c.status != kBcOk && !c.noInfo) {
      EXPECT_EQ(info.width, -7) << c.name << ": a failed check writes nothing";
    }
  }
  BarcodeImageInfo info{};
  EXPECT_EQ(BarcodeBlock(nullptr, &info, nullptr), kBcBadData);
}

// A size query writes only info; a render with info NULL draws the image; the
// caller's request is never touched.
TEST(EntryContract, QueryRenderAndTheCallersRecord) {
  const BarcodeRequest request = Valid();
  BarcodeRequest probe = request;
  BarcodeImageInfo info{};
  ASSERT_EQ(BarcodeBlock(&probe, &info, nullptr), kBcOk);
  std::vector<uint8_t> a(static_cast<size_t>(info.byteSize)), b(a.size());
  ASSERT_EQ(BarcodeBlock(&probe, nullptr, a.data()), kBcOk);
  BarcodeImageInfo again{};
  ASSERT_EQ(BarcodeBlock(&probe, &again, b.data()), kBcOk);
  EXPECT_EQ(std::memcmp(&info, &again, sizeof info), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(&probe, &request, sizeof request), 0);
}

// The shipped library exports BarcodeBlock and keeps its encoders to itself.
TEST(EntryLibrary, OnlyBarcodeBlockIsExported) {
  void* lib = dlopen(KOLV_BARCODE_DLL, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto block = reinterpret_cast<PFN_BarcodeBlock>(dlsym(lib, "BarcodeBlock"));
  ASSERT_NE(block, nullptr);
  const BarcodeRequest request = Valid();
  BarcodeImageInfo info{}, local{};
  EXPECT_EQ(block(&request, &info, nullptr), kBcOk);
  EXPECT_EQ(BarcodeBlock(&request, &local, nullptr), kBcOk);
  EXPECT_EQ(info.width, local.width);
  for (const char* hidden : {"_Z10RenderUpcARK14BarcodeRequestP16BarcodeImageInfoPh",
                             "_Z13RenderCode128RK14BarcodeRequestP16BarcodeImageInfoPh",
                             "_Z12RenderQrCodeRK14BarcodeRequestP16BarcodeImageInfoPh",
                             "_Z16BuildCode128TextPKhi", "kHriGlyphs1"}) {
    EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden;
  }
  dlclose(lib);
}

// Linear codes are encoded concurrently: every thread gets the image it would
// get alone.
TEST(EntryConcurrency, LinearCodesInParallel) {
  const auto req = MakeRequest(kSymCode93, "CONCURRENT 93", 2, 1, 3, 2);
  const auto reference = QueryAndRender(req);
  ASSERT_EQ(reference.renderStatus, kBcOk);
  std::vector<std::thread> threads;
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> image(reference.image.size());
      int ok = 1;
      for (int i = 0; i < 200; ++i) {
        ok &= BarcodeBlock(&req, nullptr, image.data()) == kBcOk && image == reference.image;
      }
      same[t] = ok;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::count(same.begin(), same.end(), 1), 8);
}

// The 2D encoders share process-wide storage: requests from several threads
// still give every thread the result one thread alone gets.
TEST(EntryConcurrency, TwoDimensionalRequestsFromSeveralThreads) {
  std::vector<BarcodeRequest> requests;
  auto qr = MakeRequest(kSymQrCode, "HTTPS://EXAMPLE.COM/RECEIPT/0042", 0, 1);
  qr.qrModuleSize = 3;
  qr.qrErrorLevel = '1';
  requests.push_back(qr);
  auto dm = MakeRequest(kSymDataMatrix, "Receipt 0042 total 99.50", 3, 1);
  requests.push_back(dm);
  auto pdf = MakeRequest(kSymPdf417, "Receipt 0042 total 99.50", 2, 1, 0, 1, 3);
  pdf.pdfColumnMode = 0x101;
  requests.push_back(pdf);
  std::vector<bctest::Rendered> reference;
  for (const auto& r : requests) reference.push_back(QueryAndRender(r));

  std::vector<std::thread> threads;
  std::vector<int> same(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      int ok = 1;
      for (int i = 0; i < 30; ++i) {
        const size_t k = static_cast<size_t>(t + i) % requests.size();
        BarcodeImageInfo info{};
        if (reference[k].renderStatus != kBcOk) {
          ok &= BarcodeBlock(&requests[k], &info, nullptr) == reference[k].queryStatus;
          continue;
        }
        std::vector<uint8_t> image(reference[k].image.size());
        ok &= BarcodeBlock(&requests[k], &info, image.data()) == kBcOk && image == reference[k].image;
      }
      same[t] = ok;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::count(same.begin(), same.end(), 1), 6);
}

// Random bytes in every field of linear and invalid requests: a status comes
// back, the render stays inside byteSize, and nothing crashes (the sanitizer
// build runs this too).
TEST(EntryMalformed, RandomRequestsReturnAStatus) {
  std::mt19937 rng(20261216);
  auto pick = [&](std::initializer_list<int32_t> v) { return *(v.begin() + rng() % v.size()); };
  auto field = [&](int32_t lo, int32_t hi) {
    // Mostly in range, sometimes on the edges or anything at all.
    switch (rng() % 4) {
      case 0: return static_cast<int32_t>(rng());
      case 1: return pick({lo - 1, hi + 1, 0, -1, INT32_MIN, INT32_MAX});
      default: return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
    }
  };
  const std::string alphabet = "0123456789ABCDabcd*-. $/+%:\x01\x7F\x80\xFE\xFF";
  for (int iteration = 0; iteration < 20000; ++iteration) {
    BarcodeRequest r;
    for (size_t i = 0; i < sizeof r; ++i) reinterpret_cast<uint8_t*>(&r)[i] = static_cast<uint8_t>(rng());
    r.symbology = rng() % 8 == 0 ? static_cast<int32_t>(rng()) : pick({1, 2, 3, 4, 5, 6, 7, 8, 9, 768});
    r.moduleWidth = field(1, 6);
    r.barHeight = field(1, 40);
    r.quietZone = field(0, 1);
    r.hriPosition = field(0, 3);
    r.hriFont = field(1, 4);
    const int shape = rng() % 8;
    r.dataLength = shape == 0 ? field(1, 7089) : shape == 1 ? pick({0, 7089, 7090, -1, INT32_MAX})
                                                           : 1 + static_cast<int32_t>(rng() % 24);
    if (rng() % 2 && r.dataLength > 0 && r.dataLength <= 7089) {
      for (int32_t i = 0; i < r.dataLength; ++i) {
        r.data[i] = r.symbology == kSymCode128 ? static_cast<uint8_t>(rng() % 110)
                                               : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
      }
    }
    const auto result = QueryAndRender(r);
    ASSERT_TRUE(result.queryStatus == kBcOk || (result.queryStatus >= 16 && result.queryStatus <= 144 &&
                                                result.queryStatus % 16 == 0))
        << result.queryStatus;
    if (result.queryStatus == kBcOk) {
      // Only EAN-8 finds a bad character while drawing.
      ASSERT_TRUE(result.renderStatus == kBcOk || (r.symbology == kSymEan8 && result.renderStatus == kBcBadData))
          << "symbology " << r.symbology << " render " << result.renderStatus;
    }
  }
}

}  // namespace
