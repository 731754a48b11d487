// Status reports with the monitor's objects linked in: a port record's word,
// status bytes and job list are set by hand, and what reached the spooler is
// read back from its journal (printer status, job texts, printer data) and
// from the event log.
#include <cstdio>

#include "evntlog.h"
#include "kutf.h"
#include "monitor.h"
#include "monitor_fixture.h"

namespace {

// One report as the spooler's journal holds it.
struct Sent {
  std::string call;  // "printer" (SetPrinterW level 6) or "job" (SetJobW level 1)
  DWORD status = 0;
  std::string text;
  bool ok = false;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%X", s.status);
  return os << s.call << " " << buf << " \"" << s.text << "\"" << (s.ok ? "" : " failed");
}

Sent Printer(DWORD status, bool ok = true) { return {"printer", status, "", ok}; }
Sent Job(DWORD status, const std::string& text) { return {"job", status, text, true}; }

DWORD HexAfter(const std::string& detail, const std::string& key) {
  const size_t at = detail.find(key);
  return at == std::string::npos ? 0xDEADBEEF : static_cast<DWORD>(std::stoul(detail.substr(at + key.size()), nullptr, 16));
}

// The status reports in the journal from entry `from` on.
std::vector<Sent> SentSince(size_t from) {
  std::vector<Sent> out;
  const auto journal = kolv::Journal();
  for (size_t i = from; i < journal.size(); ++i) {
    const auto& e = journal[i];
    if (e.call == "SetPrinterW" && e.detail.rfind("level=6", 0) == 0) {
      out.push_back({"printer", HexAfter(e.detail, "status="), "", e.ok});
    } else if (e.call == "SetJobW" && e.detail.find(" level=1 ") != std::string::npos) {
      const size_t t = e.detail.find("text=\"");
      std::string text = e.detail.substr(t + 6);
      text.pop_back();
      out.push_back({"job", HexAfter(e.detail, "status="), text, e.ok});
    }
  }
  return out;
}

// The printer-data values written from entry `from` on: "name=value".
std::vector<std::string> DataSince(size_t from) {
  std::vector<std::string> out;
  const auto journal = kolv::Journal();
  for (size_t i = from; i < journal.size(); ++i) {
    const auto& e = journal[i];
    if (e.call != "SetPrinterDataW") continue;
    const std::string name = e.detail.substr(0, e.detail.find(' '));
    const size_t v = e.detail.find("value=");
    out.push_back(name + "=" + (v == std::string::npos ? "?" : e.detail.substr(v + 6)) + (e.ok ? "" : " failed"));
  }
  return out;
}

constexpr DWORD kPrinting = JOB_STATUS_PRINTING;
constexpr DWORD kError = JOB_STATUS_ERROR;

class StatusReport : public montest::MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    static HMODULE module = nullptr;
    if (module == nullptr) {
      module = LoadLibraryW((std::u16string(montest::kDriverDir) + u"\\KOLVM6ZLMN.DLL").c_str());
      lmon::MonitorProcessAttach(module);
    }
    lmon::g_module = module;  // the strings come from the monitor's own table
    // Jobs stay queued, so the reports have a job to change.
    kolv::SpoolerPlaysJobsHere(false);
    kolv::ClockSetScaled(1000);  // the slip station's pauses
  }
  void TearDown() override {
    for (lmon::IniPort* p : made_) {
      EnterCriticalSection(&lmon::g_portListLock);
      lmon::DestroyIniPort(p);
      LeaveCriticalSection(&lmon::g_portListLock);
    }
    kolv::SpoolerPlaysJobsHere(true);
    MonitorTest::TearDown();
  }
  // A printer of that model on the port and the monitor's record of the
  // port, with its own all-access handle.
  lmon::IniPort* MakePort(const std::u16string& port, BYTE model, const std::u16string& printer = u"P") {
    AddModelPrinter(printer, port, model);
    std::u16string name = port, p = printer;
    EnterCriticalSection(&lmon::g_portListLock);
    lmon::IniPort* record = lmon::CreatePortEntry(name.data(), p.data());
    LeaveCriticalSection(&lmon::g_portListLock);
    EXPECT_NE(record, nullptr);
    made_.push_back(record);
    record->modelCode = model;
    record->hPrinter = Open(printer, PRINTER_ALL_ACCESS);
    return record;
  }
  // A queued job of the printer as the job path's head node.
  lmon::JobNode* AddJob(lmon::IniPort* port, DWORD flags = JOB_STARTED) {
    const DWORD id = Submit(port->printerName, "job");
    auto* node = static_cast<lmon::JobNode*>(lmon::AllocZeroed(JOB_NODE_SIZE));
    node->printerName = lmon::DuplicateString(port->printerName);
    node->hPrinter = Open(port->printerName);
    node->jobId = id;
    node->flags = flags;
    node->next = port->jobs;
    port->jobs = node;
    return node;
  }
  void SetS13(lmon::IniPort* port, BYTE s13) { port->StatusBytes[13] = s13; }
  // Reports the word and answers what reached the spooler.
  std::vector<Sent> Report(lmon::IniPort* port, DWORD word, BOOL expect = TRUE) {
    const size_t mark = kolv::Journal().size();
    EXPECT_EQ(lmon::ReportStatus(port->hPrinter, port, word), expect);
    return SentSince(mark);
  }
  std::vector<lmon::IniPort*> made_;
};

TEST_F(StatusReport, EachWordBitGivesItsTextPrinterStatusAndJobState) {
  lmon::IniPort* port = MakePort(u"USB001", 4);
  AddJob(port);
  constexpr DWORD UI = PRINTER_STATUS_USER_INTERVENTION;
  const struct {
    DWORD word;
    DWORD printer;
    std::string text;
    DWORD job;
  } cases[] = {
      {0x3, PRINTER_STATUS_BUSY | PRINTER_STATUS_PAPER_OUT, "Busy - Out of Paper", kError},
      {0x10000001, PRINTER_STATUS_OFFLINE, "Offline", kError},
      {0x4, PRINTER_STATUS_DOOR_OPEN, "Door Open", kError},
      {0x8, UI, "Cutter error", kError},
      {0x10, UI, "Printing stopped", kError},  // the same printer status: not sent again
      {0x20, UI, "Print head temp error", kError},
      {0x100, PRINTER_STATUS_PAPER_JAM, "Paper Jam", kError},
      {0x2, PRINTER_STATUS_PAPER_OUT, "Out of Paper", kError},
      {0x4000, PRINTER_STATUS_PAPER_JAM, "Slip Paper Jam", kError},
      {0x8000, UI, "Carriage Motor Jam", kError},
      {0x10000, UI, "Shutter Motor Jam", kError},
      {0x20000, UI, "Impact head temp error", kError},
      // Joined in the table's order, whatever the bit order.
      {0x120, PRINTER_STATUS_PAPER_JAM | UI, "Paper Jam - Print head temp error", kError},
      // A part that would pass 63 characters is left out whole; its state stays.
      {0x1F, PRINTER_STATUS_BUSY | PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_DOOR_OPEN | UI,
       "Busy - Out of Paper - Door Open - Cutter error", kError},
      // Slip-station state bits alone are no error for a receipt job.
      {0x3C00, 0, "", kPrinting},
      {0, 0, "", kPrinting},
  };
  DWORD last = static_cast<DWORD>(-1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Sent> want;
    if (c.printer != last) want.push_back(Printer(c.printer));
    want.push_back(Job(c.job, c.text));
    EXPECT_EQ(Report(port, c.word), want);
    last = c.printer;
  }
  // What the spooler now holds.
  HANDLE h = Open(u"P");
  std::vector<BYTE> buf(4096);
  DWORD need = 0;
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status, 0u);
  ClosePrinter(h);
}

TEST_F(StatusReport, AnUnchangedWordChangesNothingAndWithoutAJobOnlyThePrinterIsSet) {
  lmon::IniPort* port = MakePort(u"USB001", 4);
  EXPECT_EQ(Report(port, 0x4), std::vector<Sent>{Printer(PRINTER_STATUS_DOOR_OPEN)});
  EXPECT_EQ(Report(port, 0x4), std::vector<Sent>{});
  AddJob(port);
  EXPECT_EQ(Report(port, 0x4), std::vector<Sent>{Job(kError, "Door Open")});
  EXPECT_EQ(Report(port, 0x4), std::vector<Sent>{});
  EXPECT_EQ(Report(port, 0), (std::vector<Sent>{Printer(0), Job(kPrinting, "")}));
  // Bad arguments report nothing.
  EXPECT_FALSE(lmon::ReportStatus(nullptr, port, 0x4));
  EXPECT_FALSE(lmon::ReportStatus(reinterpret_cast<HANDLE>(-1), port, 0x4));
  EXPECT_FALSE(lmon::ReportStatus(port->hPrinter, nullptr, 0x4));
  lmon::IniPort stale{};
  EXPECT_FALSE(lmon::ReportStatus(port->hPrinter, &stale, 0x4));
}

TEST_F(StatusReport, AHandleWithoutTheRightIsReportedAsTheSpoolerAndFails) {
  lmon::IniPort* port = MakePort(u"USB001", 4);
  lmon::JobNode* node = AddJob(port);
  const size_t mark = kolv::Journal().size();
  // The job's own handle has default access only.
  EXPECT_FALSE(lmon::ReportStatus(node->hPrinter, port, 0x2));
  EXPECT_EQ(SentSince(mark), (std::vector<Sent>{Printer(PRINTER_STATUS_PAPER_OUT, false),
                                                 Printer(PRINTER_STATUS_PAPER_OUT), Job(kError, "Out of Paper")}));
  // Remembered either way: not sent again.
  const size_t again = kolv::Journal().size();
  EXPECT_TRUE(lmon::ReportStatus(node->hPrinter, port, 0x2 | SW_SLIP_INSERT));
  EXPECT_EQ(SentSince(again), std::vector<Sent>{Job(kError, "Out of Paper")});
}

TEST_F(StatusReport, AStatusReportKeepsTheQueuePaused) {
  lmon::IniPort* port = MakePort(u"USB001", 4);
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  Report(port, 0x4);
  std::vector<BYTE> buf(4096);
  DWORD need = 0;
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status, PRINTER_STATUS_PAUSED | PRINTER_STATUS_DOOR_OPEN);
  ClosePrinter(h);
}

TEST_F(StatusReport, ASlipJobShowsOnlyTheSlipStationsFaults) {
  lmon::IniPort* port = MakePort(u"USB001", 8);
  port->lastJobYResolution = SLIP_Y_RESOLUTION;
  AddJob(port);
  // The receipt station's conditions keep their printer status bits.
  EXPECT_EQ(Report(port, 0x4003),
            (std::vector<Sent>{Printer(PRINTER_STATUS_BUSY | PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_JAM),
                               Job(kError, "Slip Paper Jam")}));
  EXPECT_EQ(Report(port, 0x3),
            (std::vector<Sent>{Printer(PRINTER_STATUS_BUSY | PRINTER_STATUS_PAPER_OUT), Job(kPrinting, "")}));
  // A receipt job of the same printer shows them.
  port->lastJobYResolution = DEFAULT_Y_RESOLUTION;
  EXPECT_EQ(Report(port, 0x4003), (std::vector<Sent>{Printer(PRINTER_STATUS_BUSY | PRINTER_STATUS_PAPER_OUT |
                                                             PRINTER_STATUS_PAPER_JAM),
                                                     Job(kError, "Busy - Out of Paper - Slip Paper Jam")}));
}

constexpr char kPause[] = "Pause slip station - please insert paper";
constexpr char kResume[] = "Resume slip station printing";
constexpr char kCompleted[] = "Printing Completed";

// The job texts of a slip job on USB as the slip station is fed, prints and
// lets the paper go (S13 bit 0: paper in the slip station).
TEST_F(StatusReport, ASlipJobOnUsbIsPausedResumedAndCompleted) {
  lmon::IniPort* port = MakePort(u"USB001", 8);
  port->lastJobYResolution = SLIP_Y_RESOLUTION;
  lmon::JobNode* node = AddJob(port);
  // Started, nothing written: waiting for paper (no 0x1000 / 0x2000).
  EXPECT_EQ(Report(port, 0x400), (std::vector<Sent>{Printer(0), Job(kPrinting, "")}));
  EXPECT_EQ(Report(port, 0x400), std::vector<Sent>{Job(JOB_STATUS_PAPEROUT, kPause)});
  node->flags |= JOB_PRINTABLE;
  // Paper inserted but not taken: after three polls the station pauses.
  SetS13(port, 0x01);
  EXPECT_EQ(Report(port, 0), std::vector<Sent>{Job(kPrinting, "")});
  EXPECT_EQ(Report(port, 0), std::vector<Sent>{});
  EXPECT_EQ(Report(port, 0), std::vector<Sent>{Job(JOB_STATUS_PAPEROUT, kPause)});
  // The station takes the paper and starts printing: one quiet report.
  const DWORD before = GetTickCount();
  EXPECT_EQ(Report(port, 0x3000), std::vector<Sent>{});
  EXPECT_GE(GetTickCount() - before, 2000u);
  EXPECT_EQ(Report(port, 0x3000), std::vector<Sent>{Job(kPrinting, "")});
  // The pause ends: the resume text, then once more the pause text of the
  // poll that saw the pause.
  auto sent = Report(port, 0x3000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, kResume);
  EXPECT_EQ(sent[0].status & JOB_STATUS_PAPEROUT, 0u);
  EXPECT_EQ(sent[1], Job(JOB_STATUS_PAPEROUT, kPause));
  sent = Report(port, 0x3000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, kResume);
  // The paper leaves the station.
  SetS13(port, 0x00);
  sent = Report(port, 0x3000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, kResume);
  EXPECT_EQ(sent[1].text, kCompleted);
  EXPECT_EQ(sent[1].status & JOB_STATUS_PAPEROUT, 0u);
  EXPECT_FALSE(port->slip.paused);
  EXPECT_FALSE(port->slip.resumePending);
}

// On COM the slip texts are part of the changed word's report.
TEST_F(StatusReport, ASlipJobOnComIsPausedResumedAndCompleted) {
  lmon::IniPort* port = MakePort(u"COM1", 8);
  port->lastJobYResolution = SLIP_Y_RESOLUTION;
  lmon::JobNode* node = AddJob(port, JOB_STARTED | JOB_PRINTABLE);
  // Paper to insert, the station not ready (0x1000 without 0x2000).
  EXPECT_EQ(Report(port, 0x1400), (std::vector<Sent>{Printer(PRINTER_STATUS_PAPER_OUT), Job(kError, kPause)}));
  EXPECT_EQ(Report(port, 0x1400), std::vector<Sent>{Job(JOB_STATUS_PAPEROUT, kPause)});
  // Ready: the pause ends, the resume text takes back the paper-out.
  EXPECT_EQ(Report(port, 0x3000), (std::vector<Sent>{Printer(0), Job(kPrinting, kResume)}));
  // The station is free again: completed, and it stays so.
  EXPECT_EQ(Report(port, 0), std::vector<Sent>{Job(kPrinting, kCompleted)});
  EXPECT_EQ(Report(port, 0x3000), std::vector<Sent>{Job(kPrinting, kCompleted)});
  // A slip fault is shown before the completed text.
  EXPECT_EQ(Report(port, 0x4000), (std::vector<Sent>{Printer(PRINTER_STATUS_PAPER_JAM),
                                                     Job(kError, std::string("Slip Paper Jam - ") + kCompleted)}));
  (void)node;
}

// A job that is gone is not updated; the printer status still is.
TEST_F(StatusReport, AJobThatCannotBeReadIsLeftAlone) {
  lmon::IniPort* port = MakePort(u"USB001", 4);
  lmon::JobNode* node = AddJob(port);
  HANDLE h = Open(u"P", PRINTER_ALL_ACCESS);
  ASSERT_TRUE(SetJobW(h, node->jobId, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(h);
  EXPECT_EQ(Report(port, 0x4), std::vector<Sent>{Printer(PRINTER_STATUS_DOOR_OPEN)});
}

TEST(StatusText, PartsAreJoinedUntilTheBufferIsFull) {
  const std::u16string a60(60, u'a'), a58(58, u'a'), a63(63, u'a');
  const struct {
    std::u16string text, part, want;
    BOOL fits;
  } cases[] = {
      {u"", u"Busy", u"Busy", TRUE},
      {u"Busy", u"Out of Paper", u"Busy - Out of Paper", TRUE},
      {a58, u"ab", a58 + u" - ab", TRUE},  // 63 characters
      {a60, u"ab", a60, FALSE},
      {u"", a63, a63, TRUE},
      {u"", a63 + u"a", u"", FALSE},
  };
  for (const auto& c : cases) {
    WCHAR text[STATUS_TEXT_CCH] = {};
    std::copy(c.text.begin(), c.text.end(), text);
    EXPECT_EQ(lmon::JoinStatusText(text, c.part.c_str()), c.fits);
    EXPECT_EQ(std::u16string(text), c.want);
  }
}

TEST_F(StatusReport, StatusBytesGiveTheirEventLogEntries) {
  lmon::IniPort* port4 = MakePort(u"USB001", 4, u"P4");
  lmon::IniPort* port8 = MakePort(u"USB002", 8, u"P8");
  using Entry = std::pair<WORD, DWORD>;
  constexpr WORD W = EVENTLOG_WARNING_TYPE, E = EVENTLOG_ERROR_TYPE, I = EVENTLOG_INFORMATION_TYPE;
  const struct {
    lmon::IniPort* port;
    int byte;
    BYTE bits;
    DWORD previous;
    std::vector<Entry> want;
  } cases[] = {
      {port4, 0, 0x08, 0, {{W, 0x80040002u}}},
      {port4, 0, 0x08, SW_NO_REPLY, {}},
      {port4, 0, 0x00, SW_NO_REPLY, {{EVENTLOG_SUCCESS, 0x00040001u}}},
      {port4, 1, 0x04, 0, {{W, 0x80040003u}}},
      {port4, 1, 0x04, SW_DOOR_OPEN, {}},
      {port4, 1, 0x00, SW_DOOR_OPEN, {{I, 0x40040004u}}},
      {port4, 3, 0x04, 0, {{W, 0x80040005u}}},
      {port4, 3, 0x08, SW_BUSY, {{W, 0x80040005u}}},  // near end has no word bit: it repeats
      // Paper end is known from out of paper or from a jam.
      {port4, 3, 0x20, 0, {{W, 0x80040006u}}},
      {port4, 3, 0x40, SW_PAPER_OUT, {}},
      {port4, 3, 0x20, SW_PAPER_JAM, {}},
      {port4, 0, 0x00, SW_PAPER_OUT, {{I, 0x40040007u}}},
      {port4, 0, 0x00, SW_PAPER_JAM, {{I, 0x40040007u}}},
      {port4, 2, 0x08, 0, {{E, 0xC0040008u}}},
      {port4, 2, 0x08, SW_CUTTER, {}},
      {port4, 2, 0x20, 0, {{E, 0xC0040009u}}},
      {port4, 5, 0x04, 0, {{E, 0xC004000Au}}},
      {port4, 5, 0x04, SW_HEAD_TEMP, {}},
      // The slip station's bytes count for model code 8 only.
      {port4, 9, 0x0C, 0, {}},
      {port4, 4, 0x6C, 0, {}},
      {port4, 2, 0x04, 0, {}},
      {port8, 9, 0x04, 0, {{E, 0xC004000Au}}},
      {port8, 9, 0x08, 0, {{E, 0xC004000Bu}}},
      {port8, 9, 0x08, SW_IMPACT_TEMP, {}},
      {port8, 4, 0x04, 0, {{I, 0x4004000Fu}}},
      {port8, 4, 0x08, 0, {{I, 0x40040010u}}},
      {port8, 4, 0x20, 0, {{I, 0x40040011u}}},
      {port8, 4, 0x40, 0, {{I, 0x40040012u}}},
      {port8, 4, 0x6C, SW_SLIP_INSERT | 0x800 | SW_SLIP_1000 | SW_SLIP_2000, {}},
      {port8, 2, 0x04, 0, {{I, 0xC004000Cu}, {I, 0x8000u}, {I, 0x10000u}}},
      {port8, 2, 0x04, SW_SLIP_JAM | SW_SHUTTER_JAM, {{I, 0x8000u}}},
      // Several at once, in the table's order.
      {port8, 2, 0x2C, 0, {{E, 0xC0040008u}, {E, 0xC0040009u}, {I, 0xC004000Cu}, {I, 0x8000u}, {I, 0x10000u}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "S" << c.byte << "=" << int(c.bits) << " previous=" << c.previous);
    std::memset(c.port->StatusBytes, 0, sizeof c.port->StatusBytes);
    c.port->StatusBytes[c.byte] = c.bits;
    const size_t before = kolv::EventLogRecords().size();
    lmon::ReportStatusEvents(c.port, c.previous);
    const auto records = kolv::EventLogRecords();
    std::vector<Entry> got;
    for (size_t i = before; i < records.size(); ++i) {
      const auto& r = records[i];
      EXPECT_EQ(r.source, u"WindowsPrinterDriver");
      EXPECT_EQ(r.category, 0);
      EXPECT_TRUE(r.strings.empty());
      EXPECT_TRUE(r.data.empty());
      got.emplace_back(r.type, r.eventId);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(StatusReport, TheNineStatusValuesAreWrittenWhenTheyChange) {
  lmon::IniPort* port = MakePort(u"USB001", 4);
  const std::vector<std::string> names = {"status_busy",       "status_receive",        "status_paperexhausted",
                                          "status_coveropen",  "status_knifeerror",     "status_stopduetopaper",
                                          "status_unrecover",  "status_bidierror",      "status_paperlow"};
  auto values = [&](const std::string& bits) {
    std::vector<std::string> out;
    for (size_t i = 0; i < names.size(); ++i) out.push_back(names[i] + "=" + bits[i]);
    return out;
  };
  auto write = [&](HANDLE h, DWORD word, DWORD expect) {
    port->StatusWord = word;
    const size_t mark = kolv::Journal().size();
    EXPECT_EQ(lmon::WriteStatusValues(h, port), expect);
    return DataSince(mark);
  };
  port->lan->bidiError = LAN_BIDI_ERROR;
  EXPECT_EQ(write(port->hPrinter, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x100 | 0x1000000 | 0x2000000, 1), values("111111111"));
  EXPECT_EQ(write(port->hPrinter, 0x1000000 | 0x100, 1), values("010000110"));
  // Unchanged: nothing is written.
  EXPECT_EQ(write(port->hPrinter, 0x1000000 | 0x100, 1), std::vector<std::string>{});
  port->lan->bidiError = 0;
  EXPECT_EQ(write(port->hPrinter, 0, 1), values("000000000"));
  // Bits the values do not show change nothing.
  EXPECT_EQ(write(port->hPrinter, SW_HEAD_TEMP | SW_SLIP_JAM, 1), std::vector<std::string>{});
  // A handle without the right: the first failure ends the call, and the
  // next call writes them all again.
  HANDLE user = Open(u"P");
  EXPECT_EQ(write(user, SW_BUSY, 0), std::vector<std::string>{"status_busy=1 failed"});
  ClosePrinter(user);
  EXPECT_EQ(write(port->hPrinter, SW_BUSY, 1), values("100000000"));
  EXPECT_EQ(write(nullptr, SW_PAPER_OUT, 0), std::vector<std::string>{});
  // What the printer's data holds now.
  HANDLE h = Open(u"P");
  DWORD type = 0, value = 7, need = 0;
  std::u16string busy = u"status_busy";
  ASSERT_EQ(GetPrinterDataW(h, busy.data(), &type, reinterpret_cast<LPBYTE>(&value), 4, &need), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  ClosePrinter(h);
}

}  // namespace
