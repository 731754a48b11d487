// The command test dialog in this process, acted on by a script, over a
// communication library whose answers each test chooses.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <kroot.h>
#include <kuser.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "fixtures/comm_fixture.h"
#include "quaver.h"
#include "quaver_dlg.h"

namespace {

namespace fs = std::filesystem;
// Install copies the fixture to root_ + "/C/Windows/System32/GRUVComm.dll" and then loads it by
// this path, so this path and that copy target must name the same file.
constexpr LPCWSTR kLibraryPath = u"C:\\Windows\\System32\\GRUVComm.dll";
// The file names are looked up in KOLV_FIXTURE_DIR; with kOpenCloseOnly, open and close succeed
// while status, batch and real-time sends each fail (see MissingEntriesFailEachWithItsText).
constexpr const char* kFull = "GRUVCommFixture.DLL";
constexpr const char* kOpenCloseOnly = "GRUVCommOpenClose.DLL";
// The controls an open session enables; model, "Open" and the message box are always usable.
constexpr int kSessionControls[] = {1005, 1011, 1007, 1008, 1000, 1012, 1013, 1019, 1020, 1015};

// Gives thirteen expect lines: the ten session controls, all enabled or all disabled by the flag,
// then 1001, 1004 and 1021, which are enabled either way. For example, false gives "expect
// disabled 1005" first and "expect enabled 1021" last.
std::vector<std::string> ExpectSessionControls(bool enabled) {
  std::vector<std::string> lines;
  for (int id : kSessionControls) lines.push_back(std::string(enabled ? "expect enabled " : "expect disabled ") + std::to_string(id));
  for (int id : {1001, 1004, 1021}) lines.push_back("expect enabled " + std::to_string(id));
  return lines;
}

// Takes the left vector by value, so it appends to its own copy and leaves the caller's vector
// alone; this lets a case write {...} + ExpectSessionControls(...).
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test gets its own temporary root, and TearDown clears the program's globals, so no test
// inherits another's library or session.
class QuaverDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so after success tmpl holds the created folder's path;
    // on failure ASSERT ends SetUp.
    char tmpl[] = "/tmp/kolv-quaver-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    fs::create_directories(root_ + "/C/Windows/System32");
  }
  void TearDown() override {
    // The program's handle is freed and both globals are set to null, so a later test starts with
    // no library loaded and no session.
    if (g_commLibrary) FreeLibrary(g_commLibrary);
    g_commLibrary = nullptr;
    g_session = nullptr;
    if (mine_) FreeLibrary(mine_);
    fs::remove_all(root_);
  }

  // Puts a fixture library where the program loads it from; its state.
  CommFixtureState* Install(const char* file) {
    // copy_file with default options throws if the target exists, so Install can be called only
    // once per test.
    fs::copy_file(std::string(KOLV_FIXTURE_DIR) + "/" + file, root_ + "/C/Windows/System32/GRUVComm.dll");
    // The test loads the same library itself to reach the fixture's state; this handle is separate
    // from g_commLibrary and is freed in TearDown.
    mine_ = LoadLibraryW(kLibraryPath);
    // A library without CommFixtureStateOf gives nullptr, which the tests reject with ASSERT_NE.
    auto state = reinterpret_cast<PFN_CommFixtureState>(GetProcAddress(mine_, "CommFixtureStateOf"));
    return state ? state() : nullptr;
  }

  // Runs the program with these actions once its dialog is up, then closes
  // it (atEnd sees it first). "" when every line was done and every expect
  // held, else the first fault.
  std::string Run(std::vector<std::string> lines, std::function<void(HWND)> atEnd = nullptr) {
    // Every script therefore starts with "dialog 102", so callers list only the actions after it.
    lines.insert(lines.begin(), "dialog 102");
    // The lambda captures at by reference; it advances one line per call and stays valid because
    // person does not outlive this call.
    size_t at = 0;
    kolv::user::ClearFaults();
    // Hands out the lines one by one. After the last line, each call closes the top modal window
    // if there is one and returns false.
    kolv::user::Script person([&](std::string* line) {
      if (at < lines.size()) {
        *line = lines[at++];
        return true;
      }
      if (HWND top = kolv::user::TopModal()) {
        // std::exchange empties atEnd before calling the old function, so it runs at most once
        // even if the callback is asked again before the window is gone.
        if (atEnd) std::exchange(atEnd, nullptr)(top);
        // The close is posted rather than sent, so the dialog handles it in its own message loop
        // after this callback returns.
        PostMessageW(top, WM_CLOSE, 0, 0);
      }
      return false;
    });
    kolv::user::SetPerson(&person);
    // Runs the whole program; it returns only after the dialog has closed.
    AfxWinMain();
    kolv::user::SetPerson(nullptr);
    // Faults are cleared again after they are read, so the next Run, even in the same test, starts
    // clean.
    const std::string fault = kolv::user::Faulted() ? kolv::user::FirstFault() : "";
    kolv::user::ClearFaults();
    return fault;
  }

  std::string root_;
  HMODULE mine_ = nullptr;
};

TEST_F(QuaverDialogTest, StartsClosedWithTheLibraryLoadedAndTheFrameworkSetUp) {
  ASSERT_NE(Install(kFull), nullptr);
  HICON icon = nullptr, dragIcon = nullptr, big = nullptr, small = nullptr;
  std::u16string aboutItem;
  // beforeAbout starts at 1 and aboutId at 0, so the checks below fail if atEnd never ran.
  UINT aboutId = 0, beforeAbout = 1;
  bool rendered = false;
  // The process id in the name keeps concurrent test processes from overwriting each other's
  // picture.
  const std::string minimised = fs::current_path().string() + "/minimised-" + std::to_string(getpid()) + ".png";
  const std::string fault = Run(ExpectSessionControls(false) +
                                    std::vector<std::string>{"expect 1021 Output Message", "expect 1000 Return Data",
                                                             "expect 1003 Status", "expect 1020 0", "expect 1015 0",
                                                             "expect 1001 KOLV-M4Z Printer", "sysmenu About Quaver...",
                                                             "dialog 100", "ok"},
                                [&](HWND dlg) {
                                  // Resource 128 from the executable; the big icon, the small icon
                                  // and the drag icon must all be this same handle.
                                  icon = LoadIconW(reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), MAKEINTRESOURCEW(128));
                                  big = reinterpret_cast<HICON>(SendMessageW(dlg, WM_GETICON, ICON_BIG, 0));
                                  small = reinterpret_cast<HICON>(SendMessageW(dlg, WM_GETICON, ICON_SMALL, 0));
                                  dragIcon = reinterpret_cast<HICON>(SendMessageW(dlg, WM_QUERYDRAGICON, 0, 0));
                                  HMENU menu = GetSystemMenu(dlg, FALSE);
                                  const int n = GetMenuItemCount(menu);
                                  // These are the last two system-menu items: the About item, and
                                  // before it a separator, whose ID is 0.
                                  aboutId = GetMenuItemID(menu, n - 1);
                                  beforeAbout = GetMenuItemID(menu, n - 2);
                                  WCHAR text[64] = {};
                                  // 0x10 is looked up by command, the same ID that aboutId must
                                  // equal.
                                  GetMenuStringW(menu, 0x10, text, 64, MF_BYCOMMAND);
                                  aboutItem = text;
                                  // Minimised, the dialog paints its icon.
                                  SendMessageW(dlg, WM_SYSCOMMAND, SC_MINIMIZE, 0);
                                  EXPECT_TRUE(IsIconic(dlg));
                                  SendMessageW(dlg, WM_PAINT, 0, 0);
                                  std::string why;
                                  rendered = kolv::user::RenderWindow(dlg, minimised, &why);
                                  EXPECT_TRUE(rendered) << why;
                                });
  EXPECT_EQ(fault, "");
  // Its picture shows the icon it painted, centred (the icon's navy corner
  // next to the middle; the caption is 22 pixels), on the dialog's colour.
  ASSERT_TRUE(rendered);
  // Python exits 0, and std::system returns 0, only when both pixel tests hold. h // 2 + 11 moves
  // the centre down by half of the 22-pixel caption. (5, 30) lies below the caption and must not
  // be black.
  const std::string centred = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                              "w, h = im.size; sys.exit(0 if im.getpixel((w // 2 - 13, h // 2 + 11 - 13)) == (0, 0, 128) and im.getpixel((5, 30)) != (0, 0, 0) else 1)\" " + minimised;
  EXPECT_EQ(std::system(centred.c_str()), 0) << minimised;
  fs::remove(minimised);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(big, icon);
  EXPECT_EQ(small, icon);
  EXPECT_EQ(dragIcon, icon);
  EXPECT_EQ(aboutId, 0x10u);
  EXPECT_EQ(beforeAbout, 0u);  // the separator
  EXPECT_EQ(aboutItem, u"&About Quaver...");
  // Only the ICC_WIN95_CLASSES bits must be among those asked for; other classes may be asked for
  // too.
  EXPECT_NE(kolv::user::CommonControlClassesAsked() & ICC_WIN95_CLASSES, 0u);
  EXPECT_EQ(theApp.m_registryKey, u"Local AppWizard-Generated Applications");
  const auto& calls = kolv::afx::StartupCalls();
  const std::vector<std::string> want = {"AfxEnableControlContainer", "CShellManager",
                                         "SetDefaultManager CMFCVisualManagerWindows", "~CShellManager"};
  ASSERT_GE(calls.size(), want.size());
  // Compares only the last four startup calls, so any calls before them may vary in number without
  // failing.
  EXPECT_EQ(std::vector<std::string>(calls.end() - long(want.size()), calls.end()), want);
}

// Open and close, each succeeding and failing: which controls a person can reach.
// The About box shows the program's icon (navy, drawn by the resource
// description) at its place; Pillow counts its pixels in the picture.
TEST_F(QuaverDialogTest, TheAboutBoxShowsTheProgramIcon) {
  ASSERT_NE(Install(kFull), nullptr);
  // The shot line below writes into the current folder, so this path must match the
  // "about-box-<pid>" name given there.
  const std::string picture = fs::current_path().string() + "/about-box-" + std::to_string(getpid()) + ".png";
  EXPECT_EQ(Run({"sysmenu About Quaver...", "dialog 100", "shot about-box-" + std::to_string(getpid()), "ok"}), "");
  // Passes when more than 300 pixels are exactly navy and every one of them lies in the left third
  // of the picture.
  const std::string count = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                            "w, h = im.size; n = [(x, y) for x in range(w) for y in range(h) if im.getpixel((x, y)) == (0, 0, 128)]; "
                            "sys.exit(0 if len(n) > 300 and max(x for x, y in n) < w // 3 else 1)\" " + picture;
  EXPECT_EQ(std::system(count.c_str()), 0) << picture;
  fs::remove(picture);
}

// Each case is a separate Run with the fixture's open and close results set first. A nonzero open
// result (5) leaves every session control disabled. A nonzero close result (6) leaves them
// enabled.
TEST_F(QuaverDialogTest, EnableStateFollowsOpenAndClose) {
  CommFixtureState* state = Install(kFull);
  ASSERT_NE(state, nullptr);
  struct Case {
    int open, close;
    std::vector<std::string> lines;
  } cases[] = {
      {5, 0, std::vector<std::string>{"click 1004", "expect 1021 Open Failed!"} + ExpectSessionControls(false)},
      {0, 0, std::vector<std::string>{"click 1004", "expect 1021 Open Success!"} + ExpectSessionControls(true)},
      {0, 0,
       std::vector<std::string>{"click 1004", "click 1011", "click 1005", "expect 1021 Close Success!", "expect 1003 Status"} +
           ExpectSessionControls(false)},
      {0, 6, std::vector<std::string>{"click 1004", "click 1005", "expect 1021 Close Failed!"} + ExpectSessionControls(true)},
      // Opening again, another printer: the first session is closed first.
      {0, 0,
       std::vector<std::string>{"click 1004", "choose 1001 KOLV-M6Z Printer", "click 1004", "expect 1021 Open Success!"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    state->openResult = cases[i].open;
    state->closeResult = cases[i].close;
    EXPECT_EQ(Run(cases[i].lines), "") << "case " << i;
    // Each Run starts a fresh dialog, so the session from the last case is dropped here rather
    // than carried over.
    g_session = nullptr;
  }
  // Only the last case chooses KOLV-M6Z, so the fixture's last printer shows that it was the final
  // open.
  EXPECT_EQ(state->lastPrinter, u"KOLV-M6Z Printer");
}

// Several conditions can be set at once, and the highest one shown wins. For example, {0,0x08}
// with {1,0x04} reads "Cover Open", not "Offline".
TEST_F(QuaverDialogTest, StatusTextsFromTheBlockEachLaterReplacingAnEarlier) {
  CommFixtureState* state = Install(kFull);
  ASSERT_NE(state, nullptr);
  struct Case {
    std::vector<std::pair<int, BYTE>> bits;
    const char* text;
  } cases[] = {
      {{}, "Online"},
      {{{0, 0x08}}, "Offline"},
      {{{0, 0x08}, {1, 0x04}}, "Cover Open"},
      {{{0, 0x08}, {1, 0x04}, {3, 0x40}}, "Paper Out"},
      {{{3, 0x40}, {8, 0x08}}, "Paper Jam"},
      {{{8, 0x01}}, "Paper Jam"},
      {{{3, 0x20}, {1, 0x20}, {8, 0x02}}, "Online"},  // bits the dialog does not read
  };
  for (const Case& c : cases) {
    // The whole block is zeroed before each case, so bits from the previous case never carry over.
    std::fill(std::begin(state->status), std::end(state->status), 0);
    // The bits are ORed in, so two pairs naming the same byte combine rather than overwrite.
    for (auto [byte, bits] : c.bits) state->status[byte] |= bits;
    EXPECT_EQ(Run({"click 1004", "click 1011", std::string("expect 1003 ") + c.text, "expect 1021 GetStatus Success!"}), "")
        << c.text;
  }
  // A failed status read leaves the status box at its starting text "Status".
  state->statusResult = 4;
  EXPECT_EQ(Run({"click 1004", "click 1011", "expect 1021 GetStatus Failed!", "expect 1003 Status"}), "");
}

// What each typed command sends and how the reply shows.
TEST_F(QuaverDialogTest, HexInputTable) {
  CommFixtureState* state = Install(kFull);
  ASSERT_NE(state, nullptr);
  // INT_MIN marks a case that leaves the library's count alone; overrideCount is then false.
  constexpr int kNoOverride = INT_MIN;
  struct Case {
    bool control;
    const char* text;
    const char* length;
    int result;
    std::vector<BYTE> reply;
    int countOut;
    const char* message;
    const char* replyBox;
    std::vector<BYTE> sent;  // empty: nothing is sent
  } cases[] = {
      {false, "1b", "0", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
      {false, "1B 40", "0", 0, {}, kNoOverride, "SendBatchCommand Success!", "\" \"", {0x1B, 0x40}},
      {false, "1B4", "0", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
      {false, "", "0", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
      {false, "   ", "0", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
      {false, "1G", "1", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
      {false, "1B", "99999999999", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
      {false, "1B", "65536", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
      {false, "10 04 01", "2", 0, {0x1B, 0x00}, kNoOverride, "SendBatchCommand Success!", "\" 1B 0 \"", {0x10, 0x04, 0x01}},
      {false, "1D4901", "65535", 7, {0x24}, kNoOverride, "SendBatchCommand Success!", "\" 24 \"", {0x1D, 0x49, 0x01}},
      {false, "10 04 01", "1", 5, {0x12}, kNoOverride, "SendBatchCommand Failed!", "\" \"", {0x10, 0x04, 0x01}},
      {false, "10", "2", 0, {0x12, 0x13}, -5, "SendBatchCommand Success!", "\" \"", {0x10}},
      {false, "10", "1", 0, {0x12, 0x13}, 9, "SendBatchCommand Success!", "\" 12 \"", {0x10}},
      {true, "17 01 10", "0", 0, {}, kNoOverride, "SendRealTimeCommand Success!", "\"\"", {0x17, 0x01, 0x10}},
      {true, "17 01 10", "2", 0, {0x01, 0xA0}, kNoOverride, "SendRealTimeCommand Success!", "\"1 A0 \"", {0x17, 0x01, 0x10}},
      {true, "17 01 10", "8", 7, {0x12}, kNoOverride, "SendRealTimeCommand Failed!", "\" \"", {0x17, 0x01, 0x10}},
      {true, "17 01 1", "8", 0, {}, kNoOverride, "Invalid input!", "Return Data", {}},
  };
  for (const Case& c : cases) {
    // Both results get the same value, so one field serves whichever entry the click calls.
    state->txResult = state->ctrlResult = c.result;
    state->reply = c.reply;
    state->overrideCount = c.countOut != kNoOverride;
    state->countOut = c.countOut;
    // The counters are reset per case, so an exchange count of 0 or 1 belongs to this case alone.
    state->exchanges = 0;
    state->sent.clear();
    // Real-time commands use boxes 1013 and 1015 with button 1012; batch commands use 1008 and
    // 1020 with button 1007.
    const std::string command = c.control ? "1013" : "1008", length = c.control ? "1015" : "1020";
    std::vector<std::string> lines = {"click 1004"};
    // With empty text nothing is typed, so the command box keeps its empty start.
    if (*c.text) lines.push_back("type " + command + " " + c.text);
    lines.push_back("type " + length + " \\b" + c.length);
    lines.push_back(c.control ? "click 1012" : "click 1007");
    lines.push_back(std::string("expect 1021 ") + c.message);
    lines.push_back(std::string("expect 1000 ") + c.replyBox);
    const std::string what = std::string(c.control ? "control " : "batch ") + "\"" + c.text + "\" " + c.length;
    EXPECT_EQ(Run(lines), "") << what;
    // Every rejected input, such as an odd digit count "1B4", the non-hex "1G", or a length of
    // 65536 or more, must reach the library zero times.
    EXPECT_EQ(state->exchanges, c.sent.empty() ? 0 : 1) << what;
    if (c.sent.empty()) continue;
    EXPECT_EQ(state->sent, c.sent) << what;
    // The typed length passes through unchanged, for example "65535" gives 65535. Only sent cases
    // reach this check, and their lengths are all in range.
    EXPECT_EQ(state->expected, std::atoi(c.length)) << what;
    EXPECT_EQ(state->reserved, 0) << what;
    // Batch commands go through GRUVTxRx and real-time commands through GRUVCtrlTxRx.
    EXPECT_EQ(state->lastEntry, c.control ? "GRUVCtrlTxRx" : "GRUVTxRx") << what;
  }
}

TEST_F(QuaverDialogTest, ClearAllEmptiesTheCommandsAndResetsTheBoxes) {
  ASSERT_NE(Install(kFull), nullptr);
  // After clicking 1019, both command boxes are empty, the reply box is back to "Return Data", and
  // the message reads "Output Message!" with a bang, unlike its start text.
  EXPECT_EQ(Run({"click 1004", "type 1008 1B 40", "type 1013 17 01 10", "click 1019", "expect 1008 \"\"",
                 "expect 1013 \"\"", "expect 1000 Return Data", "expect 1021 Output Message!"}),
            "");
}

TEST_F(QuaverDialogTest, WithoutTheLibraryTheWarningStaysAndOpenFails) {
  // No Install here, so the program finds no library: the warning stays in 1021 and opening fails.
  EXPECT_EQ(Run(std::vector<std::string>{"expect 1021 Please check KOLV-M4Z/KOLV-M6Z printer driver is installed correctly or not",
                                         "click 1004", "expect 1021 Open Failed!"} +
                ExpectSessionControls(false)),
            "");
  EXPECT_EQ(g_commLibrary, nullptr);
}

TEST_F(QuaverDialogTest, MissingEntriesFailEachWithItsText) {
  ASSERT_NE(Install(kOpenCloseOnly), nullptr);
  // Each missing entry fails with its own text. Here the failed status shows "Offline", whereas a
  // failing status result leaves "Status".
  EXPECT_EQ(Run({"click 1004", "expect 1021 Open Success!", "click 1011", "expect 1021 GetStatus Failed!",
                 "expect 1003 Offline", "type 1008 10 04 01", "type 1020 \\b1", "click 1007",
                 "expect 1021 SendBatchCommand Failed!", "expect 1000 \" \"", "type 1013 17 01 10", "click 1012",
                 "expect 1021 SendRealTimeCommand Failed!", "click 1005", "expect 1021 Close Success!"}),
            "");
}

}  // namespace
