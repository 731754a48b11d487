// The despooler: jobs reach the port byte-exact and in order, through a
// language monitor when the driver names one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "errhandlingapi.h"
#include "kclock.h"
#include "kroot.h"
#include "kutf.h"
#include "libloaderapi.h"
#include "store.h"
#include "support.h"
#include "winerror.h"

namespace {

using spooltest::PortState;
using spooltest::RandomBytes;

class SpoolerDespool : public spooltest::SpoolTest {
 protected:
  void TearDown() override {
    SpoolTest::TearDown();
    kolv::ClockSetReal();
  }
  // Puts the pass-through monitor into the driver directory and resets it.
  void InstallMonitor(bool refuseFirst) {
    std::string dir;
    ASSERT_TRUE(kolv::MapPath(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3", &dir));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(KOLV_TEST_MONITOR, dir + "/KOLVTESTLMN.DLL");
    // The spooler keeps a monitor loaded for the life of the process.
    module_ = GetModuleHandleW(u"KOLVTESTLMN.DLL");
    if (module_ == nullptr) module_ = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\KOLVTESTLMN.DLL");
    ASSERT_NE(module_, nullptr) << GetLastError();
    reinterpret_cast<void (*)(int)>(GetProcAddress(module_, "PassMonReset"))(refuseFirst ? 1 : 0);
  }
  std::string MonitorText(const char* export_name) {
    auto get = reinterpret_cast<size_t (*)(char*, size_t)>(GetProcAddress(module_, export_name));
    std::string s(get(nullptr, 0) + 1, '\0');
    get(s.data(), s.size());
    s.pop_back();
    return s;
  }
  HMODULE module_ = nullptr;
};

TEST_F(SpoolerDespool, RawJobsArriveByteExactAtThePort) {
  struct Case {
    size_t size;
    DWORD writeLimit;  // the port takes at most this much per call
  } cases[] = {{1, 0}, {65535, 0}, {65536, 0}, {65537, 0}, {100000, 1000}, {3 * 1024 * 1024 + 7, 0}};
  AddTestPrinter(u"P", u"TEST1");
  std::string expected;
  int n = 0;
  for (const auto& c : cases) {
    spooltest::LimitWrites(c.writeLimit);
    const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
    const DWORD id = Submit(u"P", bytes);
    ASSERT_TRUE(WaitPrinted(u"P", id)) << c.size;
    expected += bytes;
    ++n;
    const auto port = PortState(u"TEST1");
    ASSERT_EQ(port.bytes.size(), expected.size()) << c.size;
    EXPECT_TRUE(port.bytes == expected) << c.size;
    EXPECT_EQ(port.docs, n);
  }
  EXPECT_EQ(PortState(u"TEST1").opens, 1);  // the port stays open between jobs
}

TEST_F(SpoolerDespool, JobsToSeveralPrintersAtOnceArriveWholeAndInOrder) {
  const std::u16string names[] = {u"A", u"B", u"C"};
  for (int i = 0; i < 3; ++i) AddTestPrinter(names[i], u"TEST" + names[i]);
  std::string expected[3];
  std::vector<DWORD> ids[3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) expected[i] += RandomBytes(20000 + 777 * j, 100 * i + j);
    threads.emplace_back([&, i] {
      size_t at = 0;
      for (int j = 0; j < 4; ++j) {
        const size_t n = 20000 + 777 * j;
        ids[i].push_back(Submit(names[i], expected[i].substr(at, n)));
        at += n;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3; ++i) {
    for (DWORD id : ids[i]) ASSERT_TRUE(WaitPrinted(names[i], id));
    EXPECT_TRUE(PortState(u"TEST" + names[i]).bytes == expected[i]) << i;
    EXPECT_EQ(PortState(u"TEST" + names[i]).docs, 4);
  }
}

TEST_F(SpoolerDespool, RefusedStartIsOfferedAgainLater) {
  kolv::ClockSetScaled(1000);
  AddTestPrinter(u"P", u"TEST1");
  spooltest::RefuseStarts(2);
  const DWORD id = Submit(u"P", "abc");
  ASSERT_TRUE(WaitPrinted(u"P", id));
  EXPECT_EQ(PortState(u"TEST1").bytes, "abc");
  const auto starts = kolv::JournalOf("StartDocPort");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_FALSE(starts[0].ok);
  EXPECT_EQ(starts[0].error, static_cast<DWORD>(ERROR_BUSY));
  EXPECT_TRUE(starts[2].ok);
  const auto texts = kolv::JournalOf("JobStatus");
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts[0].detail.find("the printer's port is busy"), std::string::npos) << texts[0].detail;
}

TEST_F(SpoolerDespool, LanguageMonitorSeesTheJobAndPassesItOn) {
  InstallMonitor(false);
  AddTestPrinter(u"P", u"TEST1", u"KOLVTESTLMN.DLL");
  const std::string bytes = RandomBytes(150000, 7);
  const DWORD id = Submit(u"P", bytes);
  ASSERT_TRUE(WaitPrinted(u"P", id));
  EXPECT_TRUE(MonitorText("PassMonData") == bytes);
  EXPECT_TRUE(PortState(u"TEST1").bytes == bytes);
  const std::string log = MonitorText("PassMonLog");
  const std::string start = "StartDocPort job=" + std::to_string(id);
  EXPECT_NE(log.find("OpenPortEx;" + start + ";WritePort 65536;WritePort 65536;WritePort 18928;EndDocPort;"),
            std::string::npos)
      << log;
  // The monitor called back into the spooler while the job was being played.
  bool sawText = false;
  for (const auto& e : kolv::JournalOf("SetJobW")) sawText = sawText || e.detail.find("passed through") != std::string::npos;
  EXPECT_TRUE(sawText);

  // Values that are not stored are asked of the monitor.
  HANDLE h = Open(u"P");
  BYTE out[16] = {};
  DWORD type = 0, need = 0;
  std::u16string echo = u"Echo", other = u"NoSuchCommand";
  EXPECT_EQ(GetPrinterDataW(h, echo.data(), &type, out, sizeof out, &need), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(need, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "echo");
  EXPECT_EQ(GetPrinterDataW(h, other.data(), &type, out, sizeof out, &need), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The port closes when the printer goes.
  ClosePrinter(h);
  h = Open(u"P", PRINTER_ALL_ACCESS);
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  EXPECT_NE(MonitorText("PassMonLog").find("ClosePort;"), std::string::npos);
}

TEST_F(SpoolerDespool, MonitorThatRefusesTheFirstStartStillPrints) {
  kolv::ClockSetScaled(1000);
  InstallMonitor(true);
  AddTestPrinter(u"P", u"TEST1", u"KOLVTESTLMN.DLL");
  const DWORD id = Submit(u"P", "receipt");
  ASSERT_TRUE(WaitPrinted(u"P", id));
  EXPECT_EQ(PortState(u"TEST1").bytes, "receipt");
  const std::string log = MonitorText("PassMonLog");
  EXPECT_LT(log.find("StartDocPort refused;"), log.find("StartDocPort job="));
  // Busy from a language monitor means the printer is not ready.
  const auto texts = kolv::JournalOf("JobStatus");
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts[0].detail.find("failed: the printer is not ready"), std::string::npos) << texts[0].detail;
}

// The monitor marks a job ejected at every EndDocPort, also one that lost its
// printer mid-write: until the job has printed it must not read as printed,
// neither while it waits to be played again nor when kept by a stop.
TEST_F(SpoolerDespool, JobThatLostItsPrinterDoesNotReadAsPrinted) {
  enum class Then { PlayAgain, Stop };
  InstallMonitor(false);
  for (const Then then : {Then::PlayAgain, Then::Stop}) {
    SCOPED_TRACE(then == Then::Stop ? "stop" : "play again");
    const std::u16string name = then == Then::Stop ? u"S" : u"R";
    AddTestPrinter(name, u"TEST" + name, u"KOLVTESTLMN.DLL");
    // Stopped: the printer stays lost, so the stop finds the job waiting.
    spooltest::FailWrites(then == Then::Stop ? 1000000 : 1);
    const std::string bytes = RandomBytes(50000, 3);
    const DWORD id = Submit(name, bytes);
    // Wait until the lost round shows why the job waits.
    HANDLE h = Open(name);
    std::vector<BYTE> buf(4096);
    DWORD status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(status & JOB_STATUS_ERROR) && std::chrono::steady_clock::now() < end) {
      DWORD need = 0;
      ASSERT_TRUE(GetJobW(h, id, 1, buf.data(), static_cast<DWORD>(buf.size()), &need)) << GetLastError();
      status = reinterpret_cast<JOB_INFO_1W*>(buf.data())->Status;
      if (!(status & JOB_STATUS_ERROR)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ClosePrinter(h);
    ASSERT_TRUE(status & JOB_STATUS_ERROR);
    EXPECT_NE(MonitorText("PassMonLog").find("EndDocPort"), std::string::npos);
    EXPECT_EQ(status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE), 0u) << std::hex << status;
    if (then == Then::PlayAgain) {
      ASSERT_TRUE(WaitPrinted(name, id));
      EXPECT_TRUE(PortState(u"TEST" + name).bytes.size() >= bytes.size());
    } else {
      kolv::SpoolerShutdown();
      std::vector<kolv::spool::JobRec> jobs;
      ASSERT_EQ(kolv::spool::LoadJobs(name, &jobs), static_cast<DWORD>(ERROR_SUCCESS));
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_EQ(jobs[0].state, kolv::spool::JobState::Queued);
      EXPECT_EQ(jobs[0].status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_PRINTING), 0u)
          << std::hex << jobs[0].status;
    }
  }
}

// A stop waits for plays blocked in a write until the write gives up; all
// printers are told to stop first, so one that gives up ends while another
// is still blocked. Stopped one after another, a printer whose turn comes
// second would wait for the first one's write. Run with each giving up first.
TEST_F(SpoolerDespool, StopEndsEachStalledPrinterWithoutWaitingForTheOthers) {
  kolv::ClockSetScaled(1000);
  for (const int first : {0, 1}) {
    SCOPED_TRACE(first);
    const std::u16string names[] = {u"A" + kolv::Utf8ToUtf16(std::to_string(first)),
                                    u"B" + kolv::Utf8ToUtf16(std::to_string(first))};
    DWORD ids[2];
    for (int i = 0; i < 2; ++i) {
      AddTestPrinter(names[i], u"TEST" + names[i]);
      spooltest::StallWrites(u"TEST" + names[i], spooltest::Stall::Blocking);
      ids[i] = Submit(names[i], "stalled " + std::to_string(i));
    }
    auto waitFor = [](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return done();
    };
    for (const auto& n : names) ASSERT_TRUE(waitFor([&] { return PortState(u"TEST" + n).blockedWrites == 1; }));
    std::thread stop([] { kolv::SpoolerShutdown(); });
    const std::u16string gives = u"TEST" + names[first], blocked = u"TEST" + names[1 - first];
    spooltest::StallWrites(gives, spooltest::Stall::AtOnce);
    EXPECT_TRUE(waitFor([&] { return PortState(gives).closes == 1; }));
    EXPECT_EQ(PortState(blocked).closes, 0);
    spooltest::StallWrites(blocked, spooltest::Stall::AtOnce);
    stop.join();
    EXPECT_EQ(PortState(blocked).closes, 1);
    // Both jobs are kept for the next start, none reached a printer.
    for (int i = 0; i < 2; ++i) {
      std::vector<kolv::spool::JobRec> jobs;
      ASSERT_EQ(kolv::spool::LoadJobs(names[i], &jobs), static_cast<DWORD>(ERROR_SUCCESS));
      ASSERT_EQ(jobs.size(), 1u);
      EXPECT_EQ(jobs[0].id, ids[i]);
      EXPECT_EQ(jobs[0].state, kolv::spool::JobState::Queued);
      EXPECT_TRUE(PortState(u"TEST" + names[i]).bytes.empty());
    }
  }
}

TEST_F(SpoolerDespool, MonitorThatCannotBeLoadedFailsTheJobClearly) {
  AddTestPrinter(u"P", u"TEST1", u"NOSUCHLMN.DLL");
  const DWORD id = Submit(u"P", "x");
  std::u16string failure;
  EXPECT_FALSE(WaitPrinted(u"P", id, &failure));
  const std::string text = kolv::Utf16ToUtf8(failure);
  EXPECT_NE(text.find("NOSUCHLMN.DLL"), std::string::npos) << text;
  EXPECT_NE(text.find("cannot be loaded"), std::string::npos) << text;
  EXPECT_TRUE(PortState(u"TEST1").bytes.empty());
}

TEST_F(SpoolerDespool, OnlyTheHolderOfThePrinterPlaysItsJobs) {
  AddTestPrinter(u"P", u"TEST1");
  // Another process playing this printer holds its play lock.
  const std::string lockFile = kolv::spool::StoreDir() + "/printers/" + kolv::spool::PrinterStem(u"P") + ".play";
  const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const DWORD id = Submit(u"P", "once");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(PortState(u"TEST1").bytes.empty());
  close(fd);  // that process ends
  ASSERT_TRUE(WaitPrinted(u"P", id));
  EXPECT_EQ(PortState(u"TEST1").bytes, "once");
}

TEST_F(SpoolerDespool, CancelledJobIsNotPlayed) {
  AddTestPrinter(u"P", u"TEST1");
  HANDLE h = Open(u"P");
  std::u16string doc = u"d";
  DOC_INFO_1W di{doc.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
  DWORD w = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("abc"), 3, &w));
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_FALSE(WritePrinter(h, const_cast<char*>("def"), 3, &w));
  EXPECT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);
  EXPECT_TRUE(WaitPrinted(u"P", id));  // gone from the list
  const DWORD next = Submit(u"P", "next");
  ASSERT_TRUE(WaitPrinted(u"P", next));
  EXPECT_EQ(PortState(u"TEST1").bytes, "next");
}

// A job left spooling by a writer that is gone (its process killed in the
// middle of the document) is never played and goes from the list; a writer
// that is slow but alive keeps its job, which plays once it ends.
TEST_F(SpoolerDespool, AJobWhoseWriterIsGoneIsDroppedAndASlowOneWaits) {
  AddTestPrinter(u"P", u"TEST1");
  HANDLE h = Open(u"P");
  std::u16string doc = u"slow";
  DOC_INFO_1W di{doc.data(), nullptr, nullptr};
  const DWORD slow = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
  ASSERT_NE(slow, 0u);
  DWORD w = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("slow "), 5, &w));
  // What a killed writer leaves: the job still spooling, part of its bytes,
  // and no process that holds its file.
  DWORD dead = 0;
  ASSERT_EQ(kolv::spool::NextJobId(&dead), ERROR_SUCCESS);
  std::ofstream(kolv::spool::SpoolFile(dead), std::ios::binary) << "half";
  ASSERT_EQ(kolv::spool::UpdateJobs(u"P",
                                    [&](std::vector<kolv::spool::JobRec>& jobs) {
                                      kolv::spool::JobRec j;
                                      j.id = dead;
                                      j.document = u"half";
                                      j.status = JOB_STATUS_SPOOLING;
                                      j.order = 1000;
                                      jobs.push_back(j);
                                      return DWORD{ERROR_SUCCESS};
                                    }),
            ERROR_SUCCESS);
  const DWORD after = Submit(u"P", "after ");
  ASSERT_TRUE(WaitPrinted(u"P", after));
  const auto dropped = kolv::JournalOf("JobAbandoned");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].detail.find("job=" + std::to_string(dead) + " "), std::string::npos) << dropped[0].detail;
  EXPECT_FALSE(std::filesystem::exists(kolv::spool::SpoolFile(dead)));
  // The slow writer's job is still there, still spooling.
  BYTE info[4096];
  DWORD need = 0, count = 0;
  ASSERT_TRUE(EnumJobsW(h, 0, 10, 1, info, sizeof info, &need, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<JOB_INFO_1W*>(info)->JobId, slow);
  EXPECT_NE(reinterpret_cast<JOB_INFO_1W*>(info)->Status & JOB_STATUS_SPOOLING, 0u);
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("job"), 3, &w));
  ASSERT_TRUE(EndDocPrinter(h));
  ClosePrinter(h);
  ASSERT_TRUE(WaitPrinted(u"P", slow));
  EXPECT_EQ(PortState(u"TEST1").bytes, "after slow job");
}

}  // namespace
