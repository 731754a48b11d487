// The property-sheet host over a fixture interface module: pages created on
// activation, OK applying every created page, a refusing page keeping the
// sheet, Cancel handing in no result, a failed INIT showing nothing; and the
// script runner's faults.
#include <compstui.h>
#include <gtest/gtest.h>
#include <kroot.h>
#include <kuser.h>
#include <libloaderapi.h>
#include <winddiui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "png_picture.h"

namespace fs = std::filesystem;

namespace {

using FixtureLogFn = const char* (*)();

class Sheet : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kolv-sheet-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    fs::create_directories(root_ + "/C/Windows/System32");
    fs::copy_file(KOLV_SHEET_FIXTURE, root_ + "/C/Windows/System32/KOLVSHEETFIX.DLL");
    module_ = LoadLibraryW(u"C:\\Windows\\System32\\KOLVSHEETFIX.DLL");
    ASSERT_NE(module_, nullptr);
    sheets_ = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(module_, "DrvDocumentPropertySheets"));
    log_ = reinterpret_cast<FixtureLogFn>(GetProcAddress(module_, "FixtureLog"));
    ASSERT_TRUE(sheets_ && log_);
    kolv::user::ClearFaults();
  }
  void TearDown() override {
    kolv::user::SetPerson(nullptr);
    kolv::user::ClearFaults();
    FreeLibrary(module_);
    fs::remove_all(root_);
  }
  // Runs the sheet on these lines; the answer is CommonPropertySheetUIW's.
  LONG Run(const std::string& lines, const char16_t* printer = u"Fixture") {
    std::istringstream in(lines);
    kolv::user::Script script([&](std::string* l) { return bool(std::getline(in, *l)); }, root_);
    kolv::user::SetPerson(&script);
    std::memset(&in_, 0, sizeof in_);
    in_.u.s.dmCopies = 1;
    out_ = in_;
    DOCUMENTPROPERTYHEADER h{};
    h.cbSize = sizeof h;
    h.pszPrinterName = const_cast<LPWSTR>(printer);
    h.pdmIn = &in_;
    h.pdmOut = &out_;
    h.fMode = DM_IN_BUFFER | DM_OUT_BUFFER;
    DWORD result = 99;
    before_ = log_();
    const LONG r = CommonPropertySheetUIW(nullptr, sheets_, reinterpret_cast<LPARAM>(&h), &result);
    boxes_ = script.boxes;
    kolv::user::SetPerson(nullptr);
    result_ = result;
    return r;
  }
  std::string Heard() const { return std::string(log_()).substr(before_.size()); }

  std::string root_;
  HMODULE module_ = nullptr;
  PFNPROPSHEETUI sheets_ = nullptr;
  FixtureLogFn log_ = nullptr;
  std::string before_;
  DEVMODEW in_{}, out_{};
  DWORD result_ = 0;
  std::vector<std::string> boxes_;
};

TEST_F(Sheet, ChangesAreAppliedPageByPageAndHandedOut) {
  EXPECT_EQ(Run("type 206 \\b3\nclick 207\npage 2\ntype 300 ok\nshot sheet\nok\n"), CPSUI_OK);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  EXPECT_EQ(result_, DWORD(CPSUI_OK));
  EXPECT_EQ(Heard(),
            "INIT\ncopies page init\ncode page init\ncopies page apply\nSET_RESULT 1\ncode page apply\nSET_RESULT 1\n"
            "DESTROY\n");
  EXPECT_EQ(out_.u.s.dmCopies, 3);
  EXPECT_EQ(out_.dmCollate, 1);
}

TEST_F(Sheet, APageIsCreatedOnlyWhenFirstShown) {
  EXPECT_EQ(Run("ok\n"), CPSUI_OK);
  EXPECT_EQ(Heard(), "INIT\ncopies page init\ncopies page apply\nSET_RESULT 1\nDESTROY\n");
}

TEST_F(Sheet, ARefusingPageKeepsTheSheetOnIt) {
  EXPECT_EQ(Run("page 2\ntype 300 bad\npage 1\nok\nanswer ok\nexpect shown 300\ntype 300 \\b\\b\\bgood\nok\n"), CPSUI_OK);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  EXPECT_NE(Heard().find("code page refuses\ncopies page apply\nSET_RESULT 1\ncode page apply\n"), std::string::npos)
      << Heard();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Code: The code is not valid. -> ok");
}

TEST_F(Sheet, CancelHandsInNoResult) {
  EXPECT_EQ(Run("type 206 \\b7\ncancel\n"), CPSUI_CANCEL);
  EXPECT_EQ(result_, DWORD(CPSUI_CANCEL));
  EXPECT_EQ(Heard(), "INIT\ncopies page init\nDESTROY\n");
  EXPECT_EQ(out_.u.s.dmCopies, 1);
}

// The module adds its pages and then frees what they point at: none of them
// may run (the sanitizers see a page procedure touch freed memory).
TEST_F(Sheet, AFailedInitShowsNothing) {
  EXPECT_EQ(Run("ok\n", u"fail-init printer"), ERR_CPSUI_GETLASTERROR);
  EXPECT_EQ(Heard(), "INIT\n");
  EXPECT_FALSE(kolv::user::Faulted());
}

TEST_F(Sheet, ScriptFaultsEndTheSheetWithOneLine) {
  struct Case {
    const char* lines;
    const char* fault;
  } const cases[] = {
      {"click 208\nok\n", "line 1: click 208: control 208 \"Locked\" is disabled"},
      {"page 2\ntype 300 bad\nok\n", "message box \"The code is not valid.\" was left unanswered"},
      {"type 206 2\n", "the window \"Fixture Properties\" was left open"},
      {"answer ok\n", "line 1: answer ok: no message box is open"},
      {"page 2\ntype 300 bad\nok\nclick 207\n",
       "line 4: message box \"The code is not valid.\" opened, but the script says: click 207"},
  };
  for (const Case& c : cases) {
    kolv::user::ClearFaults();
    EXPECT_EQ(Run(c.lines), CPSUI_CANCEL) << c.lines;
    EXPECT_EQ(kolv::user::FirstFault(), c.fault) << c.lines;
    EXPECT_EQ(Heard().find("SET_RESULT 1\nDESTROY"), std::string::npos) << c.lines;
  }
}

// The owner-drawn picture is the module's bitmap stretched onto the page:
// its colour is in the picture.
TEST_F(Sheet, TheShotShowsTheOwnerDrawnBitmap) {
  ASSERT_EQ(Run("page 2\nshot page2\ncancel\n"), CPSUI_CANCEL);
  const Picture pic = ReadPng(root_ + "/page2.png");
  ASSERT_GT(pic.h, 0u);
  int found = 0;
  for (png_uint_32 y = 0; y < pic.h; ++y)
    for (png_uint_32 x = 0; x < pic.w; ++x) found += pic.Is(x, y, 0x129A56);
  // The picture control is 80 x 60 dialog units: 120 x 97 pixels.
  EXPECT_EQ(found, 120 * 97);
}

// A sheet's picture has a tab per page above the page; the tab of the page
// shown is white, the others gray, so the white one moves with the page.
TEST_F(Sheet, TheShotShowsATabPerPageTheCurrentOneWhite) {
  ASSERT_EQ(Run("shot tabs1\npage 2\nshot tabs2\ncancel\n"), CPSUI_CANCEL);
  for (int shown : {1, 2}) {
    SCOPED_TRACE(shown);
    const Picture pic = ReadPng(root_ + "/tabs" + std::to_string(shown) + ".png");
    ASSERT_GT(pic.h, 0u);
    // The row through the tabs' middle: gray tab fill left or right of a white run.
    int firstGray = -1, firstWhiteAfterFrame = -1;
    png_uint_32 row = 0;
    // (a run of the fill: a lone pixel of its gray may be a letter's edge)
    for (png_uint_32 y = 0; y < pic.h && !row; ++y)
      for (png_uint_32 x = 0; x + 4 < pic.w; ++x)
        if (pic.Is(x, y, 0xE8E8E8) && pic.Is(x + 1, y, 0xE8E8E8) && pic.Is(x + 2, y, 0xE8E8E8) &&
            pic.Is(x + 3, y, 0xE8E8E8)) {
          row = y + 4;
          break;
        }
    ASSERT_NE(row, 0u) << "no gray tab";
    for (png_uint_32 x = 0; x < pic.w; ++x) {
      if (firstGray < 0 && pic.Is(x, row, 0xE8E8E8)) firstGray = int(x);
      if (firstWhiteAfterFrame < 0 && x > 0 && pic.Is(x - 1, row, 0xADADAD) && pic.Is(x, row, 0xFFFFFF))
        firstWhiteAfterFrame = int(x);
    }
    ASSERT_GE(firstGray, 0);
    ASSERT_GE(firstWhiteAfterFrame, 0);
    if (shown == 1) EXPECT_LT(firstWhiteAfterFrame, firstGray);
    else EXPECT_LT(firstGray, firstWhiteAfterFrame);
  }
}

}  // namespace
