// Documents, pages and bands driven as GDI drives them, with the recording
// command generator standing in for the model's CMND.DLL: the calls it gets,
// the records it is lent, and what a failed call does to the job.
#include "driver_host.h"

namespace {

using namespace drivertest;
using Names = std::vector<std::string>;

const Names kPage = {"CmndExtEscape:16002", "CmndStartPage", "CmndSendBand", "CmndEndPage"};

Names Job(std::initializer_list<Names> parts) {
  Names all = {"CmndEnableExtPDEV", "CmndExtEscape:16004", "CmndStartDoc"};
  for (const Names& p : parts) all.insert(all.end(), p.begin(), p.end());
  all.push_back("CmndEndDoc");
  all.push_back("CmndDisableExtPDEV");
  return all;
}

std::vector<reccmnd::Call> Of(const std::vector<reccmnd::Call>& log, const std::string& name,
                              const std::string& code = "") {
  std::vector<reccmnd::Call> out;
  for (const auto& c : log) {
    if (c.name == name && (code.empty() || c["code"] == code)) out.push_back(c);
  }
  return out;
}

std::string HexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : text) out += digits[ch >> 4], out += digits[ch & 15];
  return out;
}

class DocumentTest : public DriverHost {
 protected:
  std::u16string CommandDll() const { return kDriverDir + u"KOLVM4ZCMND.DLL"; }
  // The DEVMODE a device holds, as the printer interface reads it.
  std::vector<BYTE> DevmodeOf(const Device& d) {
    std::vector<BYTE> dm(2828);
    EXPECT_EQ(Escape(d, 15007, 0, nullptr, 2828, dm.data()), 1u);
    return dm;
  }
  // DrvResetPDEV as ResetDC makes it between pages: the new PDEV continues the document.
  Device Reset(Device* old, std::vector<BYTE> dm) {
    Device fresh;
    fresh.pdev = EnablePdev(dm);
    EXPECT_NE(fresh.pdev, nullptr);
    EXPECT_TRUE(Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)(old->pdev, fresh.pdev));
    Close(old);
    EXPECT_TRUE(EnableSurface(&fresh));
    EXPECT_TRUE(StartDoc(fresh));
    return fresh;
  }
};

TEST_F(DocumentTest, TwoPagesBandByBand) {
  Load();
  kolv::EngSetBitmapLimit(100000);  // bands of 1024 rows on the 2079-row page
  Device d = Open(AppDevmode(258, 1));
  ASSERT_EQ(d.pso->sizlBitmap.cy, 1024);
  ASSERT_TRUE(StartDoc(d, u"Receipt", 7));
  const ULONGLONG value = 0x1122334455667788ull;
  EXPECT_EQ(Escape(d, 15002, 8, &value), 1u);

  // Drawing in the second band of the first page, through the hooked blit.
  auto draw = [&](POINTL org) {
    if (org.y != 1024) return;
    RECTL r = {10, 5, 30, 9};
    EXPECT_TRUE(Fn<PFN_DrvSurfaceCall>(INDEX_DrvBitBlt) != nullptr);
    EXPECT_TRUE(Fn<PFN_DrvBitBlt>(INDEX_DrvBitBlt)(d.pso, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                                                   nullptr, nullptr, 0x0000));
  };
  const std::vector<POINTL> first = Page(d, draw);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].y, 1024);
  EXPECT_EQ(first[2].y, 2048);
  ASSERT_EQ(Page(d).size(), 3u);
  EXPECT_TRUE(EndDoc(d));
  Close(&d);

  const Names bands3 = {"CmndExtEscape:16002", "CmndStartPage", "CmndSendBand", "CmndSendBand", "CmndSendBand",
                        "CmndEndPage"};
  EXPECT_EQ(CallNames(), Job({bands3, bands3}));
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().name, "attach");
  EXPECT_EQ(log.back().name, "detach");

  const auto enable = Of(log, "CmndEnableExtPDEV");
  ASSERT_EQ(enable.size(), 1u);
  const auto devmode = reccmnd::Bytes(enable[0]["devmode"]);
  ASSERT_EQ(devmode.size(), 2828u);
  EXPECT_EQ(U32(devmode.data(), 224), 0xABCDABCDu);
  EXPECT_EQ(enable[0]["buffer"], "given");
  const auto settings = reccmnd::Bytes(Of(log, "CmndExtEscape", "16004")[0]["data"]);
  ASSERT_EQ(settings.size(), 26808u);
  EXPECT_EQ(U32(settings.data(), 0), 26808u);
  EXPECT_EQ(U32(settings.data(), 8), 785u);
  const auto startDoc = Of(log, "CmndStartDoc");
  EXPECT_EQ(startDoc[0]["name"], HexOf("Receipt"));
  EXPECT_EQ(startDoc[0]["job"], "7");

  const auto pages = Of(log, "CmndExtEscape", "16002");
  ASSERT_EQ(pages.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto block = reccmnd::Bytes(pages[i]["data"]);
    ASSERT_EQ(block.size(), 244u);
    EXPECT_EQ(I32(block.data(), 64), 504);   // printable width
    EXPECT_EQ(I32(block.data(), 68), 2079);
    EXPECT_EQ(U16(block.data(), 212), 1);    // a page is being banded
    EXPECT_EQ(U32(block.data(), 216), 0x80000000u);
    EXPECT_EQ(U16(block.data(), 224), 1);    // band depth
    EXPECT_EQ(U16(block.data(), 228), 1);    // no rotation
    EXPECT_EQ(U16(block.data(), 230), i + 1);  // sheets begun
    EXPECT_EQ(U16(block.data(), 232), i + 1);  // pages laid out
  }
  for (const auto& sp : Of(log, "CmndStartPage")) {
    EXPECT_EQ(sp["size"], "504,2079");
    EXPECT_EQ(sp["rect"], "0,0,504,2079");
    EXPECT_EQ(sp["value"], "8877665544332211");
  }

  const auto bands = Of(log, "CmndSendBand");
  ASSERT_EQ(bands.size(), 6u);
  const LONG tops[] = {0, 1024, 2048}, bottoms[] = {1024, 2048, 2079};
  for (size_t i = 0; i < bands.size(); ++i) {
    SCOPED_TRACE(i);
    const auto info = reccmnd::Bytes(bands[i]["info"]);
    ASSERT_EQ(info.size(), 52u);
    EXPECT_EQ(I32(info.data(), 4), 64);    // stride
    EXPECT_EQ(I32(info.data(), 8), 504);   // band bitmap
    EXPECT_EQ(I32(info.data(), 12), 1024);
    EXPECT_EQ(I32(info.data(), 16), 0);    // the band on the sheet
    EXPECT_EQ(I32(info.data(), 20), tops[i % 3]);
    EXPECT_EQ(I32(info.data(), 24), 504);
    EXPECT_EQ(I32(info.data(), 28), bottoms[i % 3]);
    EXPECT_EQ(U32(info.data(), 48), 1u);   // black and white only
    EXPECT_EQ(bands[i]["count"], "0");
    const auto bits = reccmnd::Bytes(bands[i]["bits"]);
    ASSERT_EQ(bits.size(), 64u * 1024);
    if (i == 1) {
      // Drawn at band rows 5-8, columns 10-29; the dirty rectangle is on the sheet.
      EXPECT_EQ(I32(info.data(), 32), 10);
      EXPECT_EQ(I32(info.data(), 36), 1029);
      EXPECT_EQ(I32(info.data(), 40), 30);
      EXPECT_EQ(I32(info.data(), 44), 1033);
      EXPECT_EQ(bits[5 * 64 + 1], 0xC0);  // columns 8-9 white, 10-15 black
      EXPECT_EQ(bits[4 * 64 + 1], 0xFF);
      EXPECT_EQ(bits[9 * 64 + 1], 0xFF);
    } else {
      EXPECT_GE(I32(info.data(), 32), I32(info.data(), 40));  // nothing drawn
      long white = 0;  // the 504 pixels of each row; the stride's last byte is padding
      for (size_t row = 0; row < 1024; ++row) white += std::count(&bits[row * 64], &bits[row * 64 + 63], 0xFF);
      EXPECT_EQ(white, 63l * 1024);
    }
  }
}

TEST_F(DocumentTest, ResetBetweenPagesContinuesTheJob) {
  Load();
  Device d = Open(AppDevmode(258, 1));
  ASSERT_TRUE(StartDoc(d, u"Two parts", 9));
  ASSERT_EQ(Page(d).size(), 1u);
  std::vector<BYTE> dm = AppDevmode(258, 1);
  Dm(dm)->dmFields |= DM_COPIES;
  Dm(dm)->u.s.dmCopies = 3;
  Device next = Reset(&d, dm);
  ASSERT_NE(next.pso, nullptr);
  ASSERT_EQ(Page(next).size(), 1u);
  EXPECT_TRUE(EndDoc(next));
  Close(&next);

  Names expected = Job({kPage, {"CmndExtEscape:16003"}, kPage});
  EXPECT_EQ(CallNames(), expected);
  const auto log = Log();
  EXPECT_EQ(Of(log, "attach").size(), 1u);
  EXPECT_EQ(Of(log, "leak").size(), 0u);
  for (const auto& c : log) {
    if (c.seq && c.name != "CmndEnableExtPDEV") {
      EXPECT_EQ(c["ext"], "1") << c.name;
    }
  }
  EXPECT_EQ(Of(log, "CmndExtEscape", "16003")[0]["data"], "81000000");  // copies changed
  const auto pages = Of(log, "CmndExtEscape", "16002");
  ASSERT_EQ(pages.size(), 2u);
  const auto second = reccmnd::Bytes(pages[1]["data"]);
  EXPECT_EQ(U16(second.data(), 230), 2);
  EXPECT_EQ(U16(second.data(), 232), 2);
  const auto starts = Of(log, "CmndStartPage");
  EXPECT_EQ(U16(reccmnd::Bytes(starts[0]["devmode"]).data(), 86), 1);  // dmCopies
  EXPECT_EQ(U16(reccmnd::Bytes(starts[1]["devmode"]).data(), 86), 3);
  EXPECT_EQ(GetModuleHandleW(CommandDll().c_str()), nullptr);
}

// A 2-up sheet half filled when the paper changes: the change is announced
// and a new sheet begins.
TEST_F(DocumentTest, ResetWithAnotherPaperStartsANewSheet) {
  Load();
  Device probe = Open(AppDevmode(258, 1));
  std::vector<BYTE> dm = DevmodeOf(probe);
  Close(&probe);
  auto* pd = reinterpret_cast<BYTE*>(dm.data());
  const uint16_t twoUp = 2;
  std::memcpy(pd + 236, &twoUp, 2);  // pagesPerSheet
  Device d = Open(dm);
  ASSERT_TRUE(StartDoc(d));
  ASSERT_FALSE(Page(d).empty());
  std::vector<BYTE> other = DevmodeOf(d);
  const uint16_t paper = 650;  // 58 mm roll
  std::memcpy(other.data() + 242, &paper, 2);  // paperCode
  Dm(other)->u.s.dmPaperSize = 650;
  Dm(other)->dmFields |= DM_PAPERSIZE;
  Device next = Reset(&d, other);
  ASSERT_FALSE(Page(next).empty());
  EXPECT_TRUE(EndDoc(next));
  Close(&next);

  const auto log = Log();
  const auto changed = Of(log, "CmndExtEscape", "16003");
  ASSERT_EQ(changed.size(), 1u);
  const uint32_t mask = U32(reccmnd::Bytes(changed[0]["data"]).data(), 0);
  EXPECT_EQ(mask & 0x5u, 0x5u);
  const auto pages = Of(log, "CmndExtEscape", "16002");
  ASSERT_EQ(pages.size(), 2u);
  const auto second = reccmnd::Bytes(pages[1]["data"]);
  EXPECT_EQ(U16(second.data(), 74), 2);   // 2-up
  EXPECT_EQ(U16(second.data(), 230), 2);  // a second sheet
  EXPECT_EQ(U16(second.data(), 234), 1);  // its first cell
}

// A failure of any call into the command generator ends its job there: it is
// told to end and disable (when it has a job), unloaded, and every later page
// of the job fails.
struct FailCase {
  const char* spec;
  Names tail;  // the calls from the failing one to the unload
};
const FailCase kFailures[] = {
    {"CmndEnableExtPDEV:1", {"CmndEnableExtPDEV"}},
    {"CmndStartDoc:1", {"CmndStartDoc", "CmndEndDoc", "CmndDisableExtPDEV"}},
    {"CmndStartPage:1", {"CmndStartPage", "CmndEndDoc", "CmndDisableExtPDEV"}},
    {"CmndSendBand:1", {"CmndSendBand", "CmndEndDoc", "CmndDisableExtPDEV"}},
    {"CmndEndPage:1", {"CmndEndPage", "CmndEndDoc", "CmndDisableExtPDEV"}},
    {"CmndStartPage:2", {"CmndStartPage", "CmndEndDoc", "CmndDisableExtPDEV"}},
    {"CmndEndDoc:1", {"CmndEndDoc", "CmndDisableExtPDEV"}},
    {"CmndDisableExtPDEV:1", {"CmndDisableExtPDEV"}},
};

TEST_F(DocumentTest, AFailedCallUnbindsTheGeneratorAndFailsTheJob) {
  Load();
  for (const FailCase& c : kFailures) {
    SCOPED_TRACE(c.spec);
    fs::remove(log_);
    setenv("KOLV_RECCMND_FAIL", c.spec, 1);
    Device d = Open(AppDevmode(258, 1));
    ASSERT_TRUE(StartDoc(d));
    bool failed = Page(d).empty();
    if (!failed) failed = Page(d).empty();
    if (failed) {
      EXPECT_EQ(GetModuleHandleW(CommandDll().c_str()), nullptr);
      EXPECT_FALSE(StartPage(d));  // the rest of the job is not produced
      EXPECT_FALSE(EndDoc(d));     // and the job ends as the failure it is
    } else {
      EXPECT_FALSE(EndDoc(d));
    }
    EXPECT_EQ(GetModuleHandleW(CommandDll().c_str()), nullptr);
    // The failure outlives the document on this device.
    ASSERT_TRUE(StartDoc(d));
    EXPECT_FALSE(StartPage(d));
    EXPECT_FALSE(EndDoc(d));
    Close(&d);
    unsetenv("KOLV_RECCMND_FAIL");

    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back().name, "detach");
    EXPECT_EQ(Of(log, "leak").size(), 0u);
    Names tail;
    bool inTail = false;
    for (const auto& call : log) {
      if (call["injected"] == "1") inTail = true;
      if (inTail && call.seq) tail.push_back(call.name);
    }
    EXPECT_EQ(tail, c.tail);
  }
}

// Escapes to the command generator are sent without looking at their results.
TEST_F(DocumentTest, FailedEscapesToTheGeneratorDoNotEndTheJob) {
  Load();
  for (const char* spec : {"CmndExtEscape:1", "CmndExtEscape:2"}) {
    SCOPED_TRACE(spec);
    fs::remove(log_);
    setenv("KOLV_RECCMND_FAIL", spec, 1);
    Device d = Open(AppDevmode(258, 1));
    ASSERT_TRUE(StartDoc(d));
    EXPECT_EQ(Page(d).size(), 1u);
    EXPECT_EQ(Page(d).size(), 1u);
    EXPECT_TRUE(EndDoc(d));
    Close(&d);
    unsetenv("KOLV_RECCMND_FAIL");
    EXPECT_EQ(CallNames(), Job({kPage, kPage}));
  }
}

TEST_F(DocumentTest, WithoutTheGeneratorTheJobFailsAndNothingIsCalled) {
  fs::remove(root_ + "/C/Windows/System32/spool/drivers/x64/3/KOLVM4ZCMND.DLL");
  Load();
  Device d = Open(AppDevmode(258, 1));
  ASSERT_TRUE(StartDoc(d));
  POINTL org;
  ASSERT_TRUE(StartPage(d));
  EXPECT_FALSE(StartBanding(d, &org));
  EXPECT_FALSE(StartPage(d));
  EXPECT_FALSE(EndDoc(d));
  Close(&d);
  EXPECT_TRUE(Log().empty());
}

// The failure of a job is carried into the PDEV that continues it.
TEST_F(DocumentTest, AFailedJobStaysFailedAcrossAReset) {
  Load();
  setenv("KOLV_RECCMND_FAIL", "CmndSendBand:1", 1);
  Device d = Open(AppDevmode(258, 1));
  ASSERT_TRUE(StartDoc(d));
  EXPECT_TRUE(Page(d).empty());
  Device next = Reset(&d, AppDevmode(258, 1));
  EXPECT_FALSE(StartPage(next));
  EXPECT_FALSE(EndDoc(next));
  Close(&next);
  EXPECT_EQ(Of(Log(), "CmndSendBand").size(), 1u);
}

// A landscape page turned by 90 degrees is banded in vertical strips from
// left to right: 2079 x 504 pixels at 24 bpp under a 1 MB cap gives strips
// of 344 columns (the budget halved to 512 KB: 524288 / 504 / 4 x 32 / 24 = 346).
TEST_F(DocumentTest, RotatedPageIsBandedInVerticalStrips) {
  Load();
  kolv::EngSetBitmapLimit(1000000);
  std::vector<BYTE> dm = AppDevmode(5, 24);
  Dm(dm)->dmFields |= DM_ORIENTATION;
  Dm(dm)->u.s.dmOrientation = 2;
  Device d = Open(dm);
  ASSERT_NE(d.pso, nullptr);
  EXPECT_EQ(d.pso->sizlBitmap.cx, 344);
  EXPECT_EQ(d.pso->sizlBitmap.cy, 504);
  ASSERT_TRUE(StartDoc(d));
  const auto origins = Page(d);
  ASSERT_TRUE(EndDoc(d));
  Close(&d);
  ASSERT_EQ(origins.size(), 7u);
  for (size_t i = 0; i < origins.size(); ++i) {
    EXPECT_EQ(origins[i].x, static_cast<LONG>(344 * i));
    EXPECT_EQ(origins[i].y, 0);
  }
  const auto log = Log();
  const auto block = reccmnd::Bytes(Of(log, "CmndExtEscape", "16002")[0]["data"]);
  EXPECT_EQ(U16(block.data(), 226), 270);  // rotationAngle
  EXPECT_EQ(U16(block.data(), 228), 2);    // rotationCode
  const auto bands = Of(log, "CmndSendBand");
  ASSERT_EQ(bands.size(), 7u);
  const auto last = reccmnd::Bytes(bands[6]["info"]);
  EXPECT_EQ(I32(last.data(), 16), 2064);  // the last strip, 15 columns wide
  EXPECT_EQ(I32(last.data(), 24), 2079);
  EXPECT_EQ(I32(last.data(), 28), 504);
}

// The generator is told the depth of the band it is lent, in every document,
// also after the layout was zeroed by the end of the one before.
TEST_F(DocumentTest, EveryDocumentDescribesTheBandsItSends) {
  Load();
  Device d = Open(AppDevmode(260, 8));
  ASSERT_EQ(d.pso->iBitmapFormat, static_cast<ULONG>(BMF_8BPP));
  for (int doc = 0; doc < 2; ++doc) {
    ASSERT_TRUE(StartDoc(d));
    ASSERT_EQ(Page(d).size(), 1u);
    ASSERT_TRUE(EndDoc(d));
  }
  Close(&d);
  const auto log = Log();
  const auto pages = Of(log, "CmndExtEscape", "16002");
  const auto bands = Of(log, "CmndSendBand");
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(bands.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(U16(reccmnd::Bytes(pages[i]["data"]).data(), 224), 8);
    EXPECT_EQ(U16(reccmnd::Bytes(pages[i]["data"]).data(), 232), 1);
    const auto info = reccmnd::Bytes(bands[i]["info"]);
    EXPECT_EQ(I32(info.data(), 4), 504);  // one byte a pixel
    EXPECT_EQ(I32(info.data(), 28), 2079);
    const auto bits = reccmnd::Bytes(bands[i]["bits"]);
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 0xFF), 504l * 2079);  // white is gray 255
  }
}

}  // namespace
