// The cmndjob test driver: a job through an installed command generator and
// the printer's port, DEVMODE fields set on its command line, and a failing
// export named.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "cmnd_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace cmndtest;

class CmndJobTest : public PortRoot {
 protected:
  void SetUp() override {
    MakeRoot({KOLV_CMND6_DLL});
    HANDLE added = AddReceiptPrinter("KOLVM6Z");
    ASSERT_NE(added, nullptr);
    ClosePrinter(added);
    kolv::SpoolerShutdown();  // the tool's own process plays the job
  }

  // Runs the tool; its exit code, standard error in *err.
  int Run(const std::string& args, std::string* err, const std::string& shellPrefix = "") {
    const std::string errFile = root_ + "/stderr.txt";
    const std::string command = shellPrefix + std::string(KOLV_CMNDJOB) + " --root '" + root_ + "' --printer Receipt " + args +
                                " 2>'" + errFile + "' >/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(CmndJobTest, AJobWithFieldsSetReachesThePort) {
  std::string err;
  ASSERT_EQ(Run("--set 'userCommands[2]=1b4a05' --set userCommandMask=2 --set settings.printerType=6 "
                "--set cutFeedCode=0 --bands 3",
                &err),
            0)
      << err;
  const auto names = PortCommands(4);
  // The white page's three bands go out as raster rows (nothing trims them).
  const std::vector<std::string> expected = {"ESC @", "ESC 2", "ESC J 5", "ESC J 0", "US 60 0", "ESC S",
                                             "ESC $ 0", "GS 8 L 112 1 1 576 67 1", "GS ( L 2",
                                             "ESC $ 0", "GS 8 L 112 1 1 576 67 1", "GS ( L 2",
                                             "ESC $ 0", "GS 8 L 112 1 1 576 66 1", "GS ( L 2", "ESC @"};
  EXPECT_EQ(names, expected) << Join(names);
}

TEST_F(CmndJobTest, RefusalsAreNamed) {
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--set nosuch=1", "unknown field \"nosuch\""},
      {"--set 'logoKey1[6]=1'", "logoKey1 needs an index 0-5"},
      {"--set paperMode=70000", "out of range"},
      {"missing.pbm", "cannot read missing.pbm"},
      // A header that claims far more than the file holds is refused before
      // the surface is made (under a memory limit that its size would break).
      {"'" + root_ + "/huge.ppm'", "huge.ppm: image data cut short"},
  };
  std::ofstream(root_ + "/huge.ppm", std::ios::binary) << "P6\n10000 100000\n255\n";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;  // the sanitizers reserve more address space than any limit allows
#else
  const std::string limit = "ulimit -v 1000000; ";
#endif
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Run(c.args, &err, limit), 1) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(CmndJobTest, ItemsOfAFileReachThePrinterOnTheirPages) {
  std::ofstream(root_ + "/items.txt") << "# page type x y cx cy style codepage data\n"
                                         "1 1 0 10 200 24 0x2 850 Caf\\x82 \\\\ lait\n"
                                         "1 100 40 60 400 80 0 0 ITEM-128\n"
                                         "2 150 40 10 200 200 0 0 https://example.com/\\x41\n";
  std::string err;
  ASSERT_EQ(Run("--items '" + root_ + "/items.txt' --set barcode1=8,2,60,2,0 --set 2d1=9,50,4,49,0", &err), 0)
      << err;
  const auto names = PortCommands(4);
  const std::string all = Join(names);
  // The text in code page 850 and bold, the Code 128 in the braces form, the
  // QR Code on the second page (blank pages grow to hold their items).
  for (const char* command : {"ESC t 2", "ESC E 1", "GS k 73 10", "GS ( k 49 65 50", "GS ( k 49 81"})
    EXPECT_NE(std::find(names.begin(), names.end(), command), names.end()) << command << "\n" << all;
  std::ifstream in(root_ + "/C/Spool/receipt.prn", std::ios::binary);
  const std::string stream(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(stream.find("Caf\x82 \\ lait"), std::string::npos);
  EXPECT_NE(stream.find("{AITEM-128"), std::string::npos);
  EXPECT_LT(stream.find("{AITEM-128"), stream.find("https://example.com/A"));
}

TEST_F(CmndJobTest, TextStateIsSentOnceAPageAndWhenItChanges) {
  // Within a page only changes are sent; each page sends its whole state
  // with its first text, as a page replayed later must.
  std::ofstream(root_ + "/text.txt") << "1 1 0 10 200 27 0 437 ab\n"
                                        "1 1 0 40 200 27 0 437 cd\n"
                                        "1 5 0 70 200 108 0x2 850 ef\n"
                                        "2 5 0 10 200 108 0x2 850 gh\n"
                                        "2 1 0 130 200 27 0 437 ij\n";
  for (int model : {4, 5, 7, 8, 9, 10}) {
    SCOPED_TRACE("model code " + std::to_string(model));
    std::string err;
    ASSERT_EQ(Run("--items '" + root_ + "/text.txt' --set modelCode=" + std::to_string(model), &err), 0) << err;
    std::vector<std::string> state;
    for (const std::string& n : PortCommands(model, 576))  // the data file's 80 mm paper
      if (n.starts_with("ESC t") || n.starts_with("ESC M") || n.starts_with("ESC 16") || n.starts_with("GS !") ||
          n.starts_with("ESC E"))
        state.push_back(n);
    const std::string font = model >= 7 ? "ESC 16 0" : "ESC M 0";
    const std::vector<std::string> expected = {"ESC t 0", font,      "GS ! 0",  "ESC E 0",  // ab; cd sends none
                                               "ESC t 2", "GS ! 19", "ESC E 1",             // ef: 2 x 4, bold
                                               "ESC t 2", font,      "GS ! 19", "ESC E 1",  // gh on page 2
                                               "ESC t 0", "GS ! 0",  "ESC E 0"};            // ij
    EXPECT_EQ(state, expected) << Join(state);
    std::ifstream in(root_ + "/C/Spool/receipt.prn", std::ios::binary);
    const std::string stream(std::istreambuf_iterator<char>(in), {});
    for (const char* text : {"ab", "cd", "ef", "gh", "ij"}) EXPECT_NE(stream.find(text), std::string::npos) << text;
  }
}

// Pages printed again later (copies, collated or not, and kept pages printed
// last to first) print as they did the first time: every page sends its own
// text state before its first text, whatever page came before it.
TEST_F(CmndJobTest, ReplayedPagesPrintInTheirOwnTextState) {
  std::ofstream(root_ + "/pages.txt") << "1 4 0 10 200 54 0x2 437 P1big\n"
                                         "2 1 0 10 200 27 0 437 P2small\n"
                                         "3 15 0 10 200 108 0x2 850 P3tall\n";
  struct Case {
    const char* what;
    std::string sets;
    std::vector<int> order;  // the pages as they reach the paper
  };
  const Case cases[] = {
      {"collated copies", "--set dmCopies=2 --set dmCollate=1", {1, 2, 3, 1, 2, 3}},
      {"uncollated copies", "--set dmCopies=2 --set dmCollate=0", {1, 1, 2, 2, 3, 3}},
      {"kept pages", "--set flagsB=0x1000", {3, 2, 1}},
  };
  // Each page's state as a page printed alone sends it.
  const std::map<int, std::vector<std::string>> state = {
      {1, {"ESC t 0", "ESC M 0", "GS ! 17", "ESC E 1"}},
      {2, {"ESC t 0", "ESC M 0", "GS ! 0", "ESC E 0"}},
      {3, {"ESC t 2", "ESC M 1", "GS ! 19", "ESC E 1"}},
  };
  const std::map<int, std::string> text = {{1, "P1big"}, {2, "P2small"}, {3, "P3tall"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    ASSERT_EQ(Run("--items '" + root_ + "/pages.txt' --set modelCode=5 " + c.sets, &err), 0) << err;
    const auto names = PortCommands(5, 576);
    // The state commands of each page (a page begins with US 60).
    std::vector<std::vector<std::string>> pages;
    for (const std::string& n : names) {
      if (n.starts_with("US 60")) pages.emplace_back();
      else if (!pages.empty() && (n.starts_with("ESC t") || n.starts_with("ESC M") || n.starts_with("GS !") ||
                                  n.starts_with("ESC E")))
        pages.back().push_back(n);
    }
    std::erase_if(pages, [](const auto& p) { return p.empty(); });  // the job's end
    ASSERT_EQ(pages.size(), c.order.size()) << Join(names);
    std::ifstream in(root_ + "/C/Spool/receipt.prn", std::ios::binary);
    const std::string stream(std::istreambuf_iterator<char>(in), {});
    size_t at = 0;
    for (size_t i = 0; i < c.order.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pages[i], state.at(c.order[i])) << Join(pages[i]);
      at = stream.find(text.at(c.order[i]), at);
      ASSERT_NE(at, std::string::npos);
      ++at;
    }
  }
}

TEST_F(CmndJobTest, BadItemLinesAreNamedByFileAndLine) {
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"1 1 0 10", ":2: bad or missing CX"},
      {"one 1 0 0 0 0 0 0 x", ":2: bad or missing PAGE"},
      {"1 70000 0 0 1 1 0 0 x", ":2: bad or missing TYPE"},
      {"1 1 0 0 10 10 0 0 a\\qb", ":2: bad escape \"\\qb\""},
      {"1 1 0 0 10 10 0 0 \\x4", ":2: bad escape"},
  };
  for (const Case& c : cases) {
    std::ofstream(root_ + "/bad.txt") << "# one bad line\n" << c.line << "\n";
    std::string err;
    EXPECT_EQ(Run("--items '" + root_ + "/bad.txt'", &err), 1) << c.line;
    EXPECT_NE(err.find("bad.txt" + c.message), std::string::npos) << err;
  }
  std::string err;
  EXPECT_EQ(Run("--items '" + root_ + "/none.txt'", &err), 1);
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
  // An item past the paper's edge is printed without, and said so.
  std::ofstream(root_ + "/outside.txt") << "1 1 600 0 10 10 0 437 x\n";
  EXPECT_EQ(Run("--items '" + root_ + "/outside.txt'", &err), 0) << err;
  EXPECT_NE(err.find("outside.txt:1: the item reaches outside its page"), std::string::npos) << err;
}

TEST_F(CmndJobTest, AFailingExportIsNamed) {
  // Copies need page files, and the temporary folder is not a folder.
  fs::create_directories(root_ + "/C/Windows");
  std::ofstream(root_ + "/C/Windows/Temp") << "not a folder";
  std::string err;
  EXPECT_NE(Run("--set dmCopies=2", &err), 0);
  EXPECT_NE(err.find("CmndStartPage failed"), std::string::npos) << err;
  // A library without the exports.
  fs::remove(dir_ + "/KOLVM6ZCMND.DLL");
  fs::copy_file(KOLV_BRCD_DLL, dir_ + "/KOLVM6ZCMND.DLL");
  EXPECT_NE(Run("", &err), 0);
  EXPECT_NE(err.find("does not export CmndEnableExtPDEV"), std::string::npos) << err;
}

// A job cancelled before it is played is a failure of the tool, not a job
// played.
TEST_F(CmndJobTest, ACancelledJobIsAFailure) {
  std::u16string name = u"Receipt";
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &h, &all));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  std::thread canceller([h] {
    for (int i = 0; i < 2000; ++i) {
      std::vector<BYTE> buffer(16384);
      DWORD need = 0, count = 0;
      const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
      if (EnumJobsW(h, 0, 1, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &need, &count) && count > 0 &&
          !(job->Status & JOB_STATUS_SPOOLING)) {
        SetJobW(h, job->JobId, 0, nullptr, JOB_CONTROL_DELETE);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::string err;
  EXPECT_EQ(Run("", &err), 1) << err;
  canceller.join();
  EXPECT_NE(err.find("left the queue unprinted (cancelled)"), std::string::npos) << err;
  SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME);
  ClosePrinter(h);
}

}  // namespace
