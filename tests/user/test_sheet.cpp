// The property-sheet host over a fixture interface module: pages created on
// activation, OK applying every created page, a refusing page keeping the
// sheet, Cancel handing in no result, a failed INIT showing nothing; and the
// script runner's faults.
#include <compstui.h>
#include <gtest/gtest.h>
#include <kroot.h>
#include <kuser.h>
#include <libloaderapi.h>
#include <png.h>
#include <winddiui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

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
// its colour is in the picture, read back by libpng.
TEST_F(Sheet, TheShotShowsTheOwnerDrawnBitmap) {
  ASSERT_EQ(Run("page 2\nshot page2\ncancel\n"), CPSUI_CANCEL);
  FILE* f = std::fopen((root_ + "/page2.png").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_EXPAND, nullptr);
  png_bytepp rows = png_get_rows(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int found = 0;
  for (png_uint_32 y = 0; y < h; ++y)
    for (png_uint_32 x = 0; x < w; ++x)
      if (rows[y][x * 3] == 0x12 && rows[y][x * 3 + 1] == 0x9A && rows[y][x * 3 + 2] == 0x56) ++found;
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  // The picture control is 80 x 60 dialog units: 120 x 97 pixels.
  EXPECT_EQ(found, 120 * 97);
}

}  // namespace
