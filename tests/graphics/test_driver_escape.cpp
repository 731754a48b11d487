// The driver's escapes, with the sizes they are given checked against what
// they read and write.
#include "driver_host.h"
#include "driver_interface.h"
#include "model_desc.h"
#include "settings_block.h"

namespace {

using namespace drivertest;

// Fixture: each test starts with the driver loaded and one device opened from an application
// DEVMODE. TearDown closes that device before the host is torn down.
class EscapeTest : public DriverHost {
 protected:
  void SetUp() override {
    DriverHost::SetUp();
    Load();
    // The ASSERT ends the test inside SetUp when no PDEV was made, so no test body runs on a dead
    // device.
    d_ = Open(AppDevmode(258, 1));
    ASSERT_NE(d_.pso, nullptr);
  }
  void TearDown() override {
    Close(&d_);
    DriverHost::TearDown();
  }
  // Passes only when the escape returns 0 and sets ERROR_INVALID_PARAMETER. The last error is
  // cleared first so that an error left by an earlier call cannot satisfy the check. Each failure
  // message carries the escape code.
  void ExpectRefused(ULONG code, ULONG inSize, const void* in, ULONG outSize = 0, void* out = nullptr) {
    SetLastError(0);
    EXPECT_EQ(Escape(d_, code, inSize, in, outSize, out), 0u) << code;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << code;
  }
  // Reads the whole DEVMODE through escape 15007 into 2828 bytes, which is 220 public plus 2608
  // private bytes. It returns the 16-bit field at offset 86, which is dmCopies in the standard
  // DEVMODEW layout.
  SHORT Copies() {
    std::vector<BYTE> dm(2828);
    EXPECT_EQ(Escape(d_, 15007, 0, nullptr, 2828, dm.data()), 1u);
    return static_cast<SHORT>(U16(dm.data(), 86));
  }
  Device d_;
};

// Escape 8 asks whether the 4-byte code it is given is supported, and answers 1 or 0. Codes 15006,
// 15012, 16002 and 0 are reported as unsupported.
TEST_F(EscapeTest, QueryEscapeSupport) {
  const struct {
    DWORD code;
    ULONG answer;
  } cases[] = {{8, 1},     {17, 1},    {15002, 1}, {15004, 1}, {15006, 0}, {15007, 1}, {15008, 1},
               {15009, 1}, {15010, 1}, {15011, 1}, {15012, 0}, {16002, 0}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(Escape(d_, 8, 4, &c.code), c.answer) << c.code;
  const DWORD code = 15011;
  // Refused: an input shorter than a DWORD, a size of 4 with no buffer, code 15006 itself, and the
  // unknown code 16004.
  ExpectRefused(8, 2, &code);
  ExpectRefused(8, 4, nullptr);
  ExpectRefused(15006, 0, nullptr);
  ExpectRefused(16004, 4, &code);
}

// Escape 17 sets the copy count and writes the count in force to its output. 5000 is cut to 999,
// and 0 also becomes 999. The DEVMODE's copies field then holds the same value.
TEST_F(EscapeTest, SetCopyCount) {
  const struct {
    DWORD asked, inForce;
  } cases[] = {{5, 5}, {5000, 999}, {0, 999}, {1, 1}};
  for (const auto& c : cases) {
    DWORD out = 0;
    EXPECT_EQ(Escape(d_, 17, 4, &c.asked, 4, &out), 1u) << c.asked;
    EXPECT_EQ(out, c.inForce);
    EXPECT_EQ(Copies(), static_cast<SHORT>(c.inForce));
  }
  const DWORD seven = 7;
  EXPECT_EQ(Escape(d_, 17, 4, &seven), 1u);  // no output wanted
  EXPECT_EQ(Copies(), 7);
  WORD shortOut = 0;
  // A 2-byte output buffer is too small for the DWORD result.
  ExpectRefused(17, 4, &seven, 2, &shortOut);
  ExpectRefused(17, 2, &seven);
  ExpectRefused(17, 0, nullptr);
  // None of the three refused calls changed the count set before them.
  EXPECT_EQ(Copies(), 7);
}

// The copy stops at the output size. With 100 bytes, dmSize and dmDriverExtra are written but byte
// 100 keeps its 0xEE fill. With 3000 bytes, all 220 + 2608 = 2828 bytes are written and byte 2828
// is untouched.
TEST_F(EscapeTest, DevmodeCopiesAtMostTheOutputSize) {
  std::vector<BYTE> out(3000, 0xEE);
  EXPECT_EQ(Escape(d_, 15007, 0, nullptr, 100, out.data()), 1u);
  EXPECT_EQ(U16(out.data(), 68), 220);   // dmSize
  EXPECT_EQ(U16(out.data(), 70), 2608);  // dmDriverExtra
  EXPECT_EQ(out[100], 0xEE);
  EXPECT_EQ(Escape(d_, 15007, 0, nullptr, 3000, out.data()), 1u);
  EXPECT_EQ(U32(out.data(), 224), 0xABCDABCDu);
  EXPECT_EQ(out[2828], 0xEE);
  // An output size with no output buffer is refused.
  ExpectRefused(15007, 0, nullptr, 100, nullptr);
  EXPECT_EQ(Escape(d_, 15008, 0, nullptr), 1u);
  EXPECT_EQ(Escape(d_, 15009, 0, nullptr), 1u);
}

TEST_F(EscapeTest, LogSettingsFromThePrintersSettings) {
  // The printer's own settings, with log fields of this test.
  ModelDesc* desc = LoadModelDesc((kDriverDir + u"KOLVM4Z.INI").c_str());
  ASSERT_NE(desc, nullptr);
  SettingsBlock* block = ReadSettingsBlock(printer_, desc);
  ASSERT_NE(block, nullptr);
  block->logLevelMask = 0x1234;
  block->logFileCount = 7;
  const std::u16string folder = u"C:\\Logs\\Receipt\\";
  // The folder is zeroed first so the copied name ends in a zero. The copy takes two bytes per
  // char16_t.
  std::memset(block->logFolder, 0, sizeof block->logFolder);
  std::memcpy(block->logFolder, folder.data(), folder.size() * 2);
  std::u16string data = u"PrinterData", size = u"PrinterDataSize";
  DWORD bytes = SETTINGS_BLOCK_SIZE;
  // Type 3 is REG_BINARY for the block, and type 4 is REG_DWORD for its size.
  ASSERT_EQ(SetPrinterDataW(printer_, data.data(), 3, reinterpret_cast<LPBYTE>(block), bytes), 0u);
  ASSERT_EQ(SetPrinterDataW(printer_, size.data(), 4, reinterpret_cast<LPBYTE>(&bytes), 4), 0u);
  GlobalFree(block);
  GlobalFree(desc);

  // This fresh device is opened after the printer data was written; the fixture's device was
  // opened before.
  Device d = Open(AppDevmode(258, 1));
  std::vector<BYTE> out(600, 0xEE);
  SetLastError(0);
  // The reply is 2 + 2 + 260 × 2 = 524 bytes, so 523 is refused and the buffer is left unwritten.
  EXPECT_EQ(Escape(d, 15010, 0, nullptr, 523, out.data()), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(Escape(d, 15010, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(Escape(d, 15010, 0, nullptr, 524, out.data()), 1u);
  EXPECT_EQ(U16(out.data(), 0), 0x1234);
  EXPECT_EQ(U16(out.data(), 2), 7);
  std::u16string got;
  // The folder is read up to its first zero unit or 260 units.
  for (size_t i = 0; i < 260 && U16(out.data(), 4 + 2 * i); ++i) got += static_cast<char16_t>(U16(out.data(), 4 + 2 * i));
  EXPECT_EQ(got, folder);
  EXPECT_EQ(out[524], 0xEE);
  Close(&d);
}

TEST_F(EscapeTest, PageValueReachesEveryPage) {
  const ULONGLONG value = 0x0102030405060708ull;
  // Escape 15002 takes 8 bytes. An input of 4 bytes is refused.
  ExpectRefused(15002, 4, &value);
  EXPECT_EQ(Escape(d_, 15002, 0, nullptr), 1u);  // nothing given, nothing done
  EXPECT_EQ(Escape(d_, 15002, 8, &value), 1u);
  ASSERT_TRUE(StartDoc(d_));
  ASSERT_EQ(Page(d_).size(), 1u);
  ASSERT_TRUE(EndDoc(d_));
  bool seen = false;
  for (const auto& c : Log()) {
    if (c.name == "CmndStartPage") {
      // The value is logged in memory order, so 0x0102030405060708 stored little-endian prints as
      // 0807060504030201.
      EXPECT_EQ(c["value"], "0807060504030201");
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(EscapeTest, PassThroughWritesToThePrinter) {
  std::u16string doc = u"raw";
  DOC_INFO_1W info{doc.data(), nullptr, nullptr};
  // A spooler document is started on the printer before the raw writes.
  ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
  // The array's 7 characters are passed without the terminating zero.
  const char bytes[] = "\x1b@hello";
  kolv::JournalClear();
  EXPECT_EQ(Escape(d_, 15004, 7, bytes), 1u);
  EXPECT_EQ(Escape(d_, 15004, 0, nullptr), 1u);
  // The two escapes produced one write, because the empty one wrote nothing.
  EXPECT_EQ(kolv::JournalOf("WritePrinter").size(), 1u);
  ASSERT_TRUE(StartDoc(d_));
  EXPECT_TRUE(StartPage(d_));
  // A failed write fails the escape and the rest of the job.
  kolv::FaultArm(kolv::kFaultWritePrinter, 0, 1);
  EXPECT_EQ(Escape(d_, 15004, 7, bytes), 0u);
  kolv::FaultClear(kolv::kFaultWritePrinter);
  EXPECT_FALSE(StartPage(d_));
  EXPECT_FALSE(EndDoc(d_));  // the job failed, and its end says so
  // Closes the spooler document started at the top of the test.
  EndDocPrinter(printer_);
}

TEST_F(EscapeTest, TestPrintItemsBecomeBandItems) {
  TestItemRecord rec{};
  rec.type = 3;
  rec.cx = 12;
  rec.cy = 27;
  std::memcpy(rec.data, "AB", 2);
  rec.length = 2;
  // Escape 15011 is given one TestItemRecord.
  EXPECT_EQ(Escape(d_, 15011, sizeof rec, &rec), 0u);  // no document: no item buffers
  EXPECT_EQ(Escape(d_, 15011, 0, nullptr), 1u);

  ASSERT_TRUE(StartDoc(d_));
  const auto origins = Page(d_, [&](POINTL) {
    EXPECT_EQ(Escape(d_, 15011, sizeof rec, &rec), 1u);
    TestItemRecord tooLong = rec;
    tooLong.length = 261;
    // A length of 261 is rejected. ItemBuffersFillUp shows that 260 is accepted.
    EXPECT_EQ(Escape(d_, 15011, sizeof tooLong, &tooLong), 0u);
    // A record one byte short is refused with ERROR_INVALID_PARAMETER, whereas the over-long one
    // only returns 0.
    ExpectRefused(15011, sizeof rec - 1, &rec);
  });
  ASSERT_EQ(origins.size(), 1u);
  ASSERT_TRUE(EndDoc(d_));
  std::vector<reccmnd::Call> bands;
  for (const auto& c : Log()) {
    if (c.name == "CmndSendBand") bands.push_back(c);
  }
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0]["count"], "1");
  // The band text is the item's bytes "AB" in hex.
  EXPECT_EQ(bands[0]["text"], "4142");
  const auto item = reccmnd::Bytes(bands[0]["items"]);
  ASSERT_EQ(item.size(), 32u);
  EXPECT_EQ(U16(item.data(), 0), 3);   // type
  EXPECT_EQ(U16(item.data(), 2), 0);   // style
  EXPECT_EQ(U32(item.data(), 4), 0u);  // text offset
  EXPECT_EQ(U16(item.data(), 8), 2);   // length
  EXPECT_EQ(I32(item.data(), 20), 12);
  EXPECT_EQ(I32(item.data(), 24), 27);
  EXPECT_EQ(U16(item.data(), 28), 0);  // code page
  const auto info = reccmnd::Bytes(bands[0]["info"]);
  EXPECT_EQ(I32(info.data(), 32), 0);  // dirty: the item's rectangle
  EXPECT_EQ(I32(info.data(), 36), 0);
  EXPECT_EQ(I32(info.data(), 40), 12);
  EXPECT_EQ(I32(info.data(), 44), 27);
}

// Items of 260 text bytes stop after 0x10000 / 260 = 252, when the text block is full. Empty items
// then go on until 2048 items in all, which is 1796 more. The loop caps of 300 and 3000 only stop
// a runaway loop.
TEST_F(EscapeTest, ItemBuffersFillUp) {
  TestItemRecord rec{};
  rec.type = 200;
  rec.length = 260;
  rec.cx = rec.cy = 1;
  ASSERT_TRUE(StartDoc(d_));
  POINTL org;
  ASSERT_TRUE(StartPage(d_));
  ASSERT_TRUE(StartBanding(d_, &org));
  int added = 0;
  while (added < 300 && Escape(d_, 15011, sizeof rec, &rec) == 1) ++added;
  EXPECT_EQ(added, 0x10000 / 260);  // the text block is full first
  rec.length = 0;
  int empty = 0;
  while (empty < 3000 && Escape(d_, 15011, sizeof rec, &rec) == 1) ++empty;
  EXPECT_EQ(added + empty, 2048);
  EXPECT_TRUE(EndDoc(d_));
}

}  // namespace
