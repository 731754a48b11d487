// Sample prints through the installed package to the printer simulator on a
// pty, TCP and the USB socket: each is one job whose receipt zxing-cpp reads
// back (the slot's symbol, sent as the printer's own symbol command, upright
// and at the slot's sizes whatever the working DEVMODE holds), or whose bytes
// and command events show the device item's text.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <chrono>
#include <thread>

#include "kept_pictures.h"
#include "portmon.h"
#include "render_png.h"
#include "sim_process.h"
#include "sheet_devmode.h"
#include "test_print_fixture.h"

namespace {

using namespace uitest;
using montest::SimProcess;
using F = ZXing::BarcodeFormat;

enum class Transport { Pty, Tcp, Usb };

class TestPrintJobs : public TestPrintHost {
 protected:
  // A printer of the KOLVM6Z data file on its own simulator, named `name`.
  void AddSimPrinter(const std::string& name, Transport t) {
    dir_ = root_ + "/sim-" + name;
    std::string transport, port;
    switch (t) {
      case Transport::Pty:
        sim_ = std::make_unique<SimProcess>(4, "pty", dir_);
        port = "COM" + std::to_string(++ports_) + "=" + sim_->Where();
        break;
      case Transport::Tcp: {
        const std::string address = montest::LoopbackAddress(++ports_);
        sim_ = std::make_unique<SimProcess>(4, "tcp:" + address, dir_);
        port = "IP_" + address;
        break;
      }
      case Transport::Usb:
        sim_ = std::make_unique<SimProcess>(4, "usb:" + dir_ + "/device.sock", dir_);
        ++ports_;
        port = "USB" + std::string(ports_ < 10 ? "00" : "0") + std::to_string(ports_) + "=" + sim_->Where();
        break;
    }
    ASSERT_FALSE(sim_->Where().empty());
    ASSERT_EQ(RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " add-printer " + name +
                         " --data KOLVM6Z.INI --port " + port),
              0);
    // This process plays the job itself, through the ports library.
    const std::u16string portName = kolv::Utf8ToUtf16(port.substr(0, port.find('=')));
    ASSERT_NE(KolvPortMonitorFor(portName.c_str()), nullptr);
  }
  // Waits (bounded) until the printer's queue is empty and the receipt is
  // written, then stops the simulator so that its event log is whole.
  bool WaitReceipt(const std::string& printer) {
    HANDLE p = Open(printer);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
      DWORD need = 0, count = 0;
      EnumJobsW(p, 0, 16, 1, nullptr, 0, &need, &count);
      done = need == 0 && fs::exists(dir_ + "/receipt-001.png");
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sim_.reset();
    return done;
  }
  std::string Jobs(const std::string& printer) {
    std::string out;
    RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " jobs " + printer + " 2>&1", &out, root_ + "/jobs.txt");
    return out;
  }
  std::string Events() const { return Slurp(dir_ + "/events.log"); }
  std::string JobBytes() const { return montest::JobData(Slurp(dir_ + "/capture.bin")); }

  std::unique_ptr<SimProcess> sim_;
  std::string dir_;
  int ports_ = 0;
};

// Lines of the simulator's event log that are the command (with these first
// numbers); each line is "offset name numbers [payload]".
int EventCount(const std::string& events, const std::string& command) {
  std::istringstream in(events);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    const std::string event = line.substr(line.find(' ') + 1);
    if (event == command || event.rfind(command + " ", 0) == 0) ++n;
  }
  return n;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
  bool Dark(int x, int y) const { return gray[size_t(y) * width + x] < 128; }
};

Picture ReadReceipt(const std::string& path) {
  Picture pic;
  std::string error;
  EXPECT_TRUE(sim::ReadPng(path, &pic.width, &pic.height, &pic.gray, &error)) << error;
  return pic;
}

// What was drawn, measured: the dark area's bounding box and the narrowest
// dark run along its rows (the narrow element, the module).
struct Measure {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  int narrowest = INT32_MAX;
};

Measure MeasureInk(const Picture& pic) {
  Measure m;
  for (int y = 0; y < pic.height; ++y) {
    int run = 0;
    for (int x = 0; x <= pic.width; ++x) {
      if (x < pic.width && pic.Dark(x, y)) {
        ++run;
        m.left = std::min(m.left, x), m.right = std::max(m.right, x);
        m.top = std::min(m.top, y), m.bottom = std::max(m.bottom, y);
        continue;
      }
      if (run > 0) m.narrowest = std::min(m.narrowest, run);
      run = 0;
    }
  }
  return m;
}

// The inked part of the receipt inside a white margin: the sample sits at the
// printable area's corner, and a reader wants the quiet zone the paper gives
// (zxing-cpp finds a small Data Matrix only when the picture is not mostly
// blank paper).
Picture Inked(const Picture& in, const Measure& m) {
  const int margin = 20;
  Picture pic;
  if (m.right < 0) return pic;
  const int w = m.right - m.left + 1, h = m.bottom - m.top + 1;
  pic.width = w + 2 * margin, pic.height = h + 2 * margin;
  pic.gray.assign(size_t(pic.width) * pic.height, 255);
  for (int y = 0; y < h; ++y)
    std::copy_n(&in.gray[size_t(y + m.top) * in.width + m.left], w, &pic.gray[size_t(y + margin) * pic.width + margin]);
  return pic;
}

struct SymbolCase {
  std::string name;
  int kind;  // 10 barcode slot, 11 2D-code slot
  SHORT type;
  std::array<SHORT, 5> params;  // linear: module width, height; 2D: paramA..paramE
  std::string data;
  F format;
  std::string decoded;
  std::string command;  // the symbol command's event with its first number
  int module;           // the narrowest element measured on the receipt
  Transport transport;
};

class SlotPrints : public TestPrintJobs {
 protected:
  // Each case: the slot set in a working DEVMODE that is turned and in
  // extended mode, its test data typed and the button pressed.
  void PrintSymbols(const std::vector<SymbolCase>& cases) {
    const int slot = 2;
    for (const SymbolCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::string name = "TP-" + c.name;
      std::replace(name.begin(), name.end(), ' ', '-');
      AddSimPrinter(name, c.transport);
      SampleCall call{c.kind, c.kind == 10 ? 333 : 344, slot};
      const std::string edit = std::to_string(call.dataControl), button = c.kind == 10 ? "334" : "345";
      const Printed p = Press(name, call, "type " + edit + " " + c.data + "\nclick " + button + "\nanswer ok\ncancel\n",
                              [&](SheetContext* ctx) {
                                PrivateDevmode& dm = ctx->devmode;
                                // Turned and in extended mode: the sample is still upright.
                                dm.dm.u.s.dmOrientation = 2;
                                dm.rotation = 90;
                                dm.flagsB |= DMB_EXTENDED_MODE;
                                if (c.kind == 10) {
                                  BarcodeSlot& s = dm.barcodeSlots[slot];
                                  s.type = c.type, s.moduleWidth = c.params[0], s.height = c.params[1];
                                  s.textPosition = 0, s.flags = 0, s.rotation = 0;
                                } else {
                                  Code2DSlot& s = dm.code2DSlots[slot];
                                  s.type = c.type, s.flags = 0, s.rotation = 0;
                                  s.paramA = c.params[0], s.paramB = c.params[1], s.paramC = c.params[2];
                                  s.paramD = c.params[3], s.paramE = c.params[4];
                                }
                              });
      EXPECT_EQ(p.fault, "");
      EXPECT_EQ(p.result, 1);
      EXPECT_TRUE(p.devmodeKept);
      EXPECT_EQ(p.boxes, std::vector<std::string>{SentBox(name)});
      CheckReceipt(name, c, c.kind == 10 ? c.params[1] : 0);
    }
  }

  // The one job's receipt: one symbol, sent by the printer's own symbol
  // command, read back upright, its narrowest element the module and, for a
  // linear code, its height the bar height.
  void CheckReceipt(const std::string& name, const SymbolCase& c, int barHeight) {
    ASSERT_TRUE(WaitReceipt(name)) << Events() << JobBytes().size() << " bytes\n" << Jobs(name);
    EXPECT_FALSE(fs::exists(dir_ + "/receipt-002.png")) << "one job, one receipt";
    const std::string events = Events();
    // One symbol, printed by the printer's own symbol command.
    EXPECT_EQ(EventCount(events, c.command), 1) << events;

    // Kept under the build folder for a person to look at.
    const std::string kept = testout::KeptFolder("test_print_out", "").string();
    fs::copy_file(dir_ + "/receipt-001.png", kept + "/" + name + ".png", fs::copy_options::overwrite_existing);
    const Picture receipt = ReadReceipt(dir_ + "/receipt-001.png");
    const Measure m = MeasureInk(receipt);
    const Picture pic = Inked(receipt, m);
    ASSERT_GT(pic.width, 0);
    ZXing::DecodeHints hints;
    hints.setFormats(c.format);
    hints.setTryHarder(true);
    hints.setReturnCodabarStartEnd(true);
    const auto r =
        ZXing::ReadBarcode(ZXing::ImageView(pic.gray.data(), pic.width, pic.height, ZXing::ImageFormat::Lum), hints);
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.text(), c.decoded);
    EXPECT_EQ(r.orientation(), 0);
    EXPECT_EQ(m.narrowest, c.module);
    if (barHeight > 0) {
      EXPECT_EQ(m.bottom - m.top + 1, barHeight) << "bar height";
    }
  }
};

TEST_F(SlotPrints, EachLinearSlotPrintsOneUprightSymbolAtItsSizes) {
  PrintSymbols({
      {"UPC-A", 10, 0, {2, 60}, "012345678905", F::UPCA, "012345678905", "GS k 65", 2, Transport::Pty},
      {"UPC-E", 10, 1, {3, 70}, "012345000065", F::UPCE, "01234565", "GS k 66", 3, Transport::Tcp},
      {"EAN-13", 10, 2, {2, 80}, "4912345678904", F::EAN13, "4912345678904", "GS k 67", 2, Transport::Usb},
      {"EAN-8", 10, 3, {3, 50}, "49123456", F::EAN8, "49123456", "GS k 68", 3, Transport::Pty},
      {"Code 39", 10, 4, {2, 64}, "ABC12", F::Code39, "ABC12", "GS k 69", 2, Transport::Tcp},
      {"ITF", 10, 5, {2, 72}, "1234567890", F::ITF, "1234567890", "GS k 70", 2, Transport::Usb},
      {"Codabar", 10, 6, {2, 90}, "A123456A", F::Codabar, "A123456A", "GS k 71", 2, Transport::Pty},
      {"Code 93", 10, 7, {3, 40}, "ABC12", F::Code93, "ABC12", "GS k 72", 3, Transport::Tcp},
      {"Code 128", 10, 8, {2, 100}, "AB12cd", F::Code128, "AB12cd", "GS k 73", 2, Transport::Usb},
  });
}

TEST_F(SlotPrints, Each2DSlotPrintsOneUprightSymbolAtItsModuleSize) {
  PrintSymbols({
      {"QR Model 2", 11, 9, {50, 4, 49}, "11223344", F::QRCode, "11223344", "GS ( k 49 81", 4, Transport::Pty},
      {"Micro QR", 11, 9, {200, 5, 48}, "12345", F::MicroQRCode, "12345", "GS ( k 49 81", 5, Transport::Tcp},
      {"PDF417", 11, 10, {3, 1}, "0123456789", F::PDF417, "0123456789", "GS ( k 48 81", 3, Transport::Usb},
      {"DataBar Stacked", 11, 11, {72, 3}, "1234567890123", F::DataBar, "12345678901231", "GS ( k 51 81", 3,
       Transport::Pty},
      {"Data Matrix", 11, 12, {0, 4}, "1234567890123", F::DataMatrix, "1234567890123", "GS ( k 54 81", 4,
       Transport::Tcp},
  });
}

// The slot dialogs' own buttons in a session at the document sheet: the
// sample of a type chosen on the page, with the options its type change
// sets (width 3 and height 162; QR Model 2 with 3-dot modules).
TEST_F(SlotPrints, SlotDialogButtonsPrintThroughTheSheet) {
  struct SessionCase {
    SymbolCase symbol;
    std::vector<std::string> script;
    int barHeight;
  };
  const std::vector<SessionCase> cases = {
      {{"Code 39 dialog", 10, 4, {}, "", F::Code39, "ABC12", "GS k 69", 3, Transport::Tcp},
       {"page 5", "choose 320 Code 39", "click 321", "dialog 30", "expect 333 ABC12", "click 334", "answer ok",
        "cancel", "ok"},
       162},
      {{"QR dialog", 11, 9, {}, "", F::QRCode, "11223344", "GS ( k 49 81", 3, Transport::Usb},
       {"page 6", "choose 346 2D-Code2", "choose 350 QR Code", "click 351", "dialog 31", "expect 344 11223344",
        "click 345", "answer ok", "cancel", "ok"},
       0},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.symbol.name);
    std::string name = "TS-" + c.symbol.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    AddSimPrinter(name, c.symbol.transport);
    HANDLE printer = Open(name);
    ASSERT_NE(printer, nullptr);
    std::u16string wide = kolv::Utf8ToUtf16(name);
    std::vector<BYTE> in(sizeof(PrivateDevmode)), out(sizeof(PrivateDevmode));
    ASSERT_EQ(DocumentPropertiesW(nullptr, printer, wide.data(), reinterpret_cast<DEVMODEW*>(in.data()), nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    size_t line = 0;
    kolv::user::Script person([&](std::string* l) {
      if (line >= c.script.size()) return false;
      *l = c.script[line++];
      return true;
    });
    EXPECT_EQ(PromptedSheet(printer, wide, in, out, person), IDOK);
    kolv::user::ClearFaults();
    EXPECT_EQ(person.boxes, std::vector<std::string>{SentBox(name)});
    CheckReceipt(name, c.symbol, c.barHeight);
  }
}

// Kinds 2 and 18 as the device-font page and the character command dialog
// call them: the text in the chosen font, and the selected line's command
// bytes (up to a 00 byte; an odd last digit is the high nibble).
TEST_F(TestPrintJobs, DeviceItemsPrintTheTextAndTheCommandBytes) {
  struct ItemCase {
    std::string name;
    int kind;
    int fontIndex;  // in the data file's font section
    std::string script;
    std::string bytes;                  // in the job, in this order
    std::vector<std::string> events;    // commands the printer received
    std::vector<std::string> notSent;   // and did not
    Transport transport;
  };
  const std::vector<std::u16string> lines = {u"A    41   1B 61 01 00 1B 45 01", u"B    42   1B 33 4"};
  const std::vector<ItemCase> cases = {
      {"font", 2, 3, "type 333 HELLO 12\n", "HELLO 12", {"GS ! 17"}, {}, Transport::Usb},
      {"zero byte", 18, 0, "choose 233 #0\n", "\x1b" "a\x01", {"ESC a 1"}, {"ESC E 1"}, Transport::Pty},
      {"odd digits", 18, 0, "choose 233 #1\n", "\x1b" "3\x40", {"ESC 3 64"}, {}, Transport::Tcp},
      {"none selected", 18, 0, "", "\x1b" "a\x01", {"ESC a 1"}, {"ESC E 1"}, Transport::Usb},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "TI-" + c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    AddSimPrinter(name, c.transport);
    SampleCall call{c.kind, c.kind == 2 ? 333 : 233, 0, lines};
    const Printed p = Press(name, call, c.script + "click 334\nanswer ok\ncancel\n", [&](SheetContext* ctx) {
      const ModelItem* item = FindSection(ctx->modelDesc, SECTION_FONT);
      for (int i = 0; i < c.fontIndex && item != nullptr; ++i) item = ModelNextItem(item);
      sampleCall.slotOrItem = reinterpret_cast<LPARAM>(item);
    });
    EXPECT_EQ(p.fault, "");
    EXPECT_EQ(p.result, 1);
    EXPECT_TRUE(p.devmodeKept);
    EXPECT_EQ(p.boxes, std::vector<std::string>{SentBox(name)});
    ASSERT_TRUE(WaitReceipt(name)) << Jobs(name);
    const std::string job = JobBytes(), events = Events();
    EXPECT_NE(job.find(c.bytes), std::string::npos) << events;
    for (const std::string& e : c.events) EXPECT_EQ(EventCount(events, e), 1) << e << "\n" << events;
    for (const std::string& e : c.notSent) EXPECT_EQ(EventCount(events, e), 0) << e << "\n" << events;
  }
}

}  // namespace
