// The output buffer and its flush, the command builder, the escapes and the
// per-page state: what reaches the printer, in which writes, and what stops.
#include "cmnd_fixture.h"

namespace {

using namespace cmndtest;

class OutputTest : public CmndTest {};

TEST_F(OutputTest, ExportsAnswerZeroForNoRecord) {
  BandInfo info = {};
  EXPECT_EQ(CmndDisableExtPDEV(nullptr), 0);
  EXPECT_EQ(CmndStartDoc(nullptr, &Dm().dm, "d", 1), 0);
  EXPECT_EQ(CmndEndDoc(nullptr), 0);
  EXPECT_EQ(CmndStartPage(nullptr, &Dm().dm, SIZEL{8, 8}, nullptr, 0), 0);
  EXPECT_EQ(CmndEndPage(nullptr), 0);
  EXPECT_EQ(CmndSendBand(nullptr, nullptr, &info, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(CmndExtEscape(nullptr, ESCAPE_SETTINGS_CHANGED, 4, "abcd"), 0);
  EXPECT_EQ(WriteOutput(nullptr, "x", 1), 0);
  EXPECT_EQ(FlushOutput(nullptr), 0);
  EXPECT_EQ(EmitCommand(nullptr, {0x1B, 0x40}), -1);
}

TEST_F(OutputTest, EscapesTakeOnlyTheirRecordSize) {
  CmndExtPdev* ext = Enable();
  ASSERT_NE(ext, nullptr);
  PageInfoBlock info = {};
  info.rotationAngle = 270;
  struct Row {
    DWORD code;
    DWORD size;
    const void* data;
    WORD result;
  } rows[] = {
      {ESCAPE_PAGE_INFO, 243, &info, 0},
      {ESCAPE_PAGE_INFO, 245, &info, 0},
      {ESCAPE_PAGE_INFO, 244, nullptr, 0},
      {ESCAPE_SETTINGS_BLOCK, 26807, settings_, 0},
      {ESCAPE_SETTINGS_BLOCK, 26808, nullptr, 0},
      {ESCAPE_SETTINGS_CHANGED, 0, nullptr, 1},
      {ESCAPE_SETTINGS_CHANGED, 99, &info, 1},
      {15004, 1, &info, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(CmndExtEscape(ext, r.code, r.size, r.data), r.result) << r.code << "/" << r.size;
  EXPECT_EQ(ext->pageInfo.rotationAngle, 0);  // refused copies change nothing
  EXPECT_EQ(CmndExtEscape(ext, ESCAPE_PAGE_INFO, 244, &info), 1);
  EXPECT_EQ(ext->pageInfo.rotationAngle, 270);
  CmndDisableExtPDEV(ext);
}

TEST_F(OutputTest, PageStateFromThePageAndItsDevmode) {
  CmndExtPdev* ext = Enable();
  ASSERT_NE(ext, nullptr);
  ASSERT_EQ(CmndStartDoc(ext, nullptr, nullptr, 1), 1);
  struct Row {
    USHORT angle;
    LONG left, right;
    LONG width, height, padLeft, padRight;
  } rows[] = {
      {0, 16, 33, 576, 200, 2, 4},
      {270, 0, 0, 200, 576, 0, 0},
      {90, -40, 9000, 200, 576, 0, 256},  // offsets beyond the blank line are held to it
      {180, 2048, 2055, 576, 200, 256, 256},
  };
  for (const Row& r : rows) {
    pageInfo_.rotationAngle = r.angle;
    ASSERT_EQ(CmndExtEscape(ext, ESCAPE_PAGE_INFO, sizeof pageInfo_, &pageInfo_), 1);
    PrivateDevmode dm = Dm();
    dm.currentPaper.lineWidthDots[0] = r.left;
    dm.currentPaper.lineWidthDots[1] = r.right;
    EXPECT_EQ(CmndStartPage(ext, &dm.dm, SIZEL{576, 200}, nullptr, 0), 1);
    EXPECT_EQ(ext->pageWidth, r.width);
    EXPECT_EQ(ext->pageHeight, r.height);
    EXPECT_EQ(ext->padLeft, r.padLeft);
    EXPECT_EQ(ext->padRight, r.padRight);
    EXPECT_EQ(ext->padMax, std::max(r.padLeft, r.padRight));
    EXPECT_EQ(ext->pageRect.right, 576);
    EXPECT_EQ(ext->pageRect.bottom, 200);
    EXPECT_EQ(ext->currentCodeTable, 0xFFFF);
    EXPECT_EQ(CmndEndPage(ext), 1);
  }
  EXPECT_EQ(ext->pageNumber, 4);
  CmndDisableExtPDEV(ext);
}

TEST_F(OutputTest, ZeroBytesAreSentAndDataIsNeverCut) {
  CmndExtPdev* ext = Enable();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(CommandBytes(ext).Byte(0x1B).Byte('$').Byte(0).Byte(1).Send(), 4);
  Bytes payload(1000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(CommandBytes(ext).Bytes({0x1D, 0x76, 0x30, 0x00}).Word(0x1234).Word(1).Data(payload.data(), 1000).Send(),
            1008);
  ASSERT_EQ(FlushOutput(ext), 1);
  Bytes expected = {0x1B, 0x24, 0x00, 0x01, 0x1D, 0x76, 0x30, 0x00, 0x34, 0x12, 0x01, 0x00};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(port_.bytes, expected);
  CmndDisableExtPDEV(ext);
}

TEST_F(OutputTest, LargeWriteAfterASmallOneGoesThroughAsOneBlock) {
  CmndExtPdev* ext = Enable();
  ASSERT_NE(ext, nullptr);
  Bytes ten(10, 0x11), big(0xFFFF, 0x22);
  ASSERT_EQ(WriteOutput(ext, ten.data(), 10), 1);
  ASSERT_EQ(WriteOutput(ext, big.data(), 0xFFFF), 1);
  EXPECT_EQ(port_.writes, (std::vector<DWORD>{10, 0xFFFF}));
  EXPECT_EQ(ext->outputUsed, 0u);
  // Beyond one buffer: blocks of 0xFFFF, the rest kept.
  Bytes huge(0x20005, 0x33);
  ASSERT_EQ(WriteOutput(ext, huge.data(), static_cast<DWORD>(huge.size())), 1);
  EXPECT_EQ(port_.writes, (std::vector<DWORD>{10, 0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(ext->outputUsed, 7u);
  ASSERT_EQ(FlushOutput(ext), 1);
  EXPECT_EQ(port_.bytes.size(), 10u + 0xFFFF + huge.size());
  CmndDisableExtPDEV(ext);
}

TEST_F(OutputTest, CommandsAcrossTheBufferEndArriveWhole) {
  const Bytes logo = {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x20, 0x41, 0x02, 0x01};
  for (DWORD room = 0; room <= logo.size() + 1; ++room) {
    port_ = Port{};
    CmndExtPdev* ext = Enable();
    ASSERT_NE(ext, nullptr);
    Bytes fill(CMND_OUTPUT_BUFFER_SIZE - room, 0x00);
    ASSERT_EQ(WriteOutput(ext, fill.data(), static_cast<DWORD>(fill.size())), 1);
    ASSERT_EQ(CommandBytes(ext).Bytes({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45}).Byte(0x20).Byte(0x41).Bytes({2, 1}).Send(),
              static_cast<int>(logo.size()));
    ASSERT_EQ(EmitCommand(ext, {0x1B, 0x4A, 0x00}), 3);
    ASSERT_EQ(FlushOutput(ext), 1);
    Bytes expected = fill;
    expected.insert(expected.end(), logo.begin(), logo.end());
    expected.insert(expected.end(), {0x1B, 0x4A, 0x00});
    EXPECT_EQ(port_.bytes, expected) << "room " << room;
    CmndDisableExtPDEV(ext);
  }
}

// A three-page job whose pages are larger than the buffer, so that it takes
// several writes; each write in turn fails or is short.
TEST_F(OutputTest, AFailedOrShortWriteStopsTheJob) {
  const std::vector<Page> pages = {{Bytes(0x9000, 0x01)}, {Bytes(0x9000, 0x02)}, {Bytes(0x9000, 0x03)}};
  ASSERT_TRUE(Job(pages));
  const Port clean = port_;
  const size_t writes = clean.writes.size();
  ASSERT_GE(writes, 4u);
  for (int shortWrite = 0; shortWrite <= 1; ++shortWrite) {
    for (size_t k = 1; k <= writes; ++k) {
      port_ = Port{};
      port_.fail = [&](size_t n) { return n == k ? (shortWrite ? 1 : -1) : 0; };
      CmndExtPdev* ext = Enable();
      ASSERT_NE(ext, nullptr);
      ASSERT_EQ(CmndStartDoc(ext, nullptr, nullptr, 3), 1);
      int refusedPage = 0;
      for (int p = 0; p < 3 && refusedPage == 0; ++p) {
        if (!PrintPage(ext, pages[p])) refusedPage = p + 1;
      }
      EXPECT_EQ(CmndEndDoc(ext), 0) << k;  // the job failed and says so
      EXPECT_EQ(port_.writes.size(), k) << "nothing reaches the printer after write " << k;
      // What did arrive is the start of the clean stream.
      ASSERT_LE(port_.bytes.size(), clean.bytes.size());
      EXPECT_TRUE(std::equal(port_.bytes.begin(), port_.bytes.end(), clean.bytes.begin())) << k;
      // A page begun after the failure is refused, so the driver ends the job.
      if (k < writes - 1) {
        EXPECT_NE(refusedPage, 0) << k;
      }
      EXPECT_EQ(WriteOutput(ext, "x", 1), 0);
      EXPECT_EQ(CmndStartPage(ext, &Dm().dm, SIZEL{576, 200}, nullptr, 0), 0);
      CmndDisableExtPDEV(ext);
    }
  }
}

}  // namespace
