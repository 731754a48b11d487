// Sample prints that cannot print: no text, no such slot, a printer gone
// before or while its information is read, a job the spooler refuses. Each answers 0 and shows no box; what reached the spooler is
// read from its journal.
#include "portmon.h"
#include "test_print_fixture.h"

namespace {

using namespace uitest;

class TestPrintFaults : public TestPrintHost {
 protected:
  void SetUp() override {
    TestPrintHost::SetUp();
    // Jobs of the installed printers play in this process, through the ports library.
    ASSERT_NE(KolvPortMonitorFor(u"FILE:C:\\output\\KOLVM6Z.prn"), nullptr);
  }
 public:
  // Makes the spooler's next spool file impossible to create: its folder is
  // a file (a spool file already there is only passed over).
  void BlockNextSpoolFile() {
    fs::remove_all(root_ + "/spooler/jobs");
    std::ofstream(root_ + "/spooler/jobs") << "not a folder";
  }
 protected:
  static int Calls(const char* call, bool ok) {
    int n = 0;
    for (const auto& e : kolv::JournalOf(call)) n += e.ok == ok;
    return n;
  }
};

TEST_F(TestPrintFaults, NothingPrintedAnswersZeroWithoutABox) {
  struct Case {
    std::string name;
    int kind;
    LPARAM slot;
    std::string text;  // typed into the data control
    std::function<void(TestPrintFaults*, SheetContext*)> prepare;
    std::function<void()> beforePrint;
    bool docRefused = false;  // the spooler was asked for the job and said no
  };
  const std::vector<Case> cases = {
      {"empty barcode text", 10, 0, "", {}, {}},
      {"empty 2D-code text", 11, 0, "", {}, {}},
      {"empty device-font text", 2, 0, "", {}, {}},
      {"no such slot", 10, 8, "12345", {}, {}},
      {"printer deleted", 2, 0, "X", [](TestPrintFaults*, SheetContext* c) { EXPECT_TRUE(DeletePrinter(c->printer)); },
       {}},
      {"printer gone at the second look", 2, 0, "X", {},
       [] { kolv::FaultArm(kolv::kFaultGetPrinter, 1, 1); }},
      {"job refused", 2, 0, "X", [](TestPrintFaults* t, SheetContext*) { t->BlockNextSpoolFile(); }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kolv::JournalClear();
    SampleCall call{c.kind, c.kind == 11 ? 344 : 333, c.slot};
    call.beforePrint = c.beforePrint;
    const std::string type = c.text.empty() ? "" : "type " + std::to_string(call.dataControl) + " " + c.text + "\n";
    const Printed p = Press("KOLVM6Z", call, type + "click " + (c.kind == 11 ? "345" : "334") + "\ncancel\n",
                            [&](SheetContext* ctx) {
                              if (c.prepare) c.prepare(this, ctx);
                            });
    EXPECT_EQ(p.fault, "");
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(p.boxes.empty());
    EXPECT_EQ(Calls("StartDocPrinterW", true), 0);
    EXPECT_EQ(Calls("StartDocPrinterW", false), c.docRefused ? 1 : 0);
    // A refused document is not ended.
    EXPECT_EQ(Calls("EndDocPrinter", true) + Calls("EndDocPrinter", false), 0);
    if (c.docRefused) fs::remove(root_ + "/spooler/jobs");  // the spool folder again
    if (c.name == "printer deleted") {
      // Another printer for the rest of the table.
      ASSERT_EQ(RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root " + root_ +
                           " add-printer KOLVM6Z --data KOLVM6Z.INI --port FILE:C:\\\\output\\\\KOLVM6Z.prn"),
                0);
    }
  }
  // The same press prints once nothing stands in the way.
  SampleCall call{2, 333, 0};
  const Printed p = Press("KOLVM6Z", call, "type 333 X\nclick 334\nanswer ok\ncancel\n");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.boxes, std::vector<std::string>{SentBox("KOLVM6Z")});
}

// A printer whose every write fails printed nothing: the press says so
// instead of showing the box; the same press on a working printer prints.
TEST_F(TestPrintFaults, FailedWritesAreAFailedSample) {
  kolv::JournalClear();
  SampleCall call{2, 333, 0};
  call.beforePrint = [] { kolv::FaultArm(kolv::kFaultWritePrinter, 0, -1); };
  Printed p = Press("KOLVM6Z", call, "type 333 X\nclick 334\ncancel\n");
  kolv::FaultClear(kolv::kFaultWritePrinter);
  EXPECT_EQ(p.fault, "");
  EXPECT_EQ(p.result, 0);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_GE(Calls("WritePrinter", false), 1);

  call.beforePrint = {};
  p = Press("KOLVM6Z", call, "type 333 X\nclick 334\nanswer ok\ncancel\n");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.boxes, std::vector<std::string>{SentBox("KOLVM6Z")});
}

}  // namespace
