// A document printed by an application through GDI and the graphics driver
// of each model into that model's command generator: the printer's file port
// receives the job start, the pages and the job end.
#include <wingdi.h>

#include "cmnd_fixture.h"

namespace {

using namespace cmndtest;

class GdiJobTest : public PortRoot, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    MakeRoot({KOLV_GI4_DLL, KOLV_GI6_DLL, KOLV_CMND4_DLL, KOLV_CMND6_DLL, KOLV_URES4_DLL, KOLV_URES6_DLL});
    std::filesystem::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM4ZBrcd.DLL");
    std::filesystem::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM6ZBrcd.DLL");
  }
};

TEST_P(GdiJobTest, BlankTwoPageDocumentReachesThePort) {
  const std::string model = GetParam();
  HANDLE added = AddReceiptPrinter(model);
  ASSERT_NE(added, nullptr);
  HDC dc = CreateDCW(nullptr, u"Receipt", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  DOCINFOW di{sizeof di, u"Blank", nullptr, nullptr, 0};
  ASSERT_GT(::StartDocW(dc, &di), 0) << GetLastError();
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(::StartPage(dc), 0);
    ASSERT_GT(::EndPage(dc), 0);
  }
  ASSERT_GT(::EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  ASSERT_TRUE(JobsPlayed(added));
  ClosePrinter(added);

  // The default DEVMODE (paper mode 1 on a paper-mode printer, cut and feed at
  // the job end): job start, two page starts, the job end's feed and cut.
  const std::vector<std::string> expected = {"ESC @", "ESC 2",      "US 60 0", "ESC S",  "US 60 0",
                                             "ESC S", "US 60 0",    "ESC J 180", "GS V 0", "ESC @"};
  const auto names = PortCommands(model == "KOLVM6Z" ? 4 : 5);
  EXPECT_EQ(names, expected) << Join(names);
}

INSTANTIATE_TEST_SUITE_P(Models, GdiJobTest, ::testing::Values("KOLVM6Z", "KOLVM4Z"));

}  // namespace
