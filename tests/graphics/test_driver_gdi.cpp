// The graphics driver behind GDI: an application's document, with a ResetDC
// between its pages, reaches the command generator band by band.
#include <wingdi.h>

#include "driver_host.h"

namespace {

using namespace drivertest;

class GdiDriverTest : public DriverHost {
 protected:
  // GDI loads the driver itself and keeps it for the process.
  void SetUp() override {
    DriverHost::SetUp();
    Install();
  }
};

TEST_F(GdiDriverTest, ApplicationDocumentWithAResetBetweenPages) {
  std::vector<BYTE> dm = AppDevmode(258, 1);
  HDC dc = CreateDCW(nullptr, name_.c_str(), nullptr, Dm(dm));
  ASSERT_NE(dc, nullptr) << GetLastError();
  std::vector<char> log(524);
  EXPECT_EQ(ExtEscape(dc, 15010, 0, nullptr, static_cast<int>(log.size()), log.data()), 1);
  const DWORD query = 15011;
  EXPECT_EQ(ExtEscape(dc, 8, 4, reinterpret_cast<LPCSTR>(&query), 0, nullptr), 1);

  DOCINFOW di{sizeof di, u"GDI receipt", nullptr, nullptr, 0};
  ASSERT_GT(::StartDocW(dc, &di), 0) << GetLastError();
  ASSERT_GT(::StartPage(dc), 0);
  EXPECT_TRUE(PatBlt(dc, 10, 10, 100, 20, BLACKNESS));
  ASSERT_GT(::EndPage(dc), 0);
  std::vector<BYTE> two = AppDevmode(258, 1);
  Dm(two)->dmFields |= DM_COPIES;
  Dm(two)->u.s.dmCopies = 2;
  ASSERT_EQ(ResetDCW(dc, Dm(two)), dc) << GetLastError();
  ASSERT_GT(::StartPage(dc), 0);
  EXPECT_TRUE(PatBlt(dc, 0, 0, 8, 8, BLACKNESS));
  ASSERT_GT(::EndPage(dc), 0);
  ASSERT_GT(::EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));

  std::vector<std::string> names;
  const auto calls = Log();
  for (const auto& c : calls) {
    if (c.seq) names.push_back(c.name == "CmndExtEscape" ? "CmndExtEscape:" + c["code"] : c.name);
  }
  const std::vector<std::string> expected = {
      "CmndEnableExtPDEV", "CmndExtEscape:16004", "CmndStartDoc",        "CmndExtEscape:16002", "CmndStartPage",
      "CmndSendBand",      "CmndEndPage",         "CmndExtEscape:16003", "CmndExtEscape:16002", "CmndStartPage",
      "CmndSendBand",      "CmndEndPage",         "CmndEndDoc",          "CmndDisableExtPDEV"};
  EXPECT_EQ(names, expected);

  std::vector<reccmnd::Call> bands;
  for (const auto& c : calls) {
    if (c.name == "CmndSendBand") bands.push_back(c);
  }
  ASSERT_EQ(bands.size(), 2u);
  const auto info = reccmnd::Bytes(bands[0]["info"]);
  EXPECT_EQ(I32(info.data(), 32), 10);  // the blit's rectangle, on the sheet
  EXPECT_EQ(I32(info.data(), 36), 10);
  EXPECT_EQ(I32(info.data(), 40), 110);
  EXPECT_EQ(I32(info.data(), 44), 30);
  const auto bits = reccmnd::Bytes(bands[0]["bits"]);
  const LONG stride = I32(info.data(), 4);
  ASSERT_GE(bits.size(), static_cast<size_t>(stride) * 31);
  EXPECT_EQ(bits[10 * stride + 2], 0x00);   // x 16-23 of row 10: black
  EXPECT_EQ(bits[9 * stride + 2], 0xFF);    // the row above: white
  EXPECT_EQ(bits[30 * stride + 2], 0xFF);   // the row below
}

}  // namespace
