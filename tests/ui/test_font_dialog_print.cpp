// The modal dialogs in the installed package: the font substitution dialog
// with faces installed in the Windows fonts folder (what it lists, the stored
// table read by an outside reader, a TrueType font printed afterwards in the
// printer's resident font through the graphics driver), and the custom paper
// dialog reached from the paper page of `spool properties`.
#include "modal_fixture.h"

namespace {

using namespace uitest;

class FontDialogPrint : public ModalDialogs {
 protected:
  void SetUp() override {
    install_ = true;
    ModalDialogs::SetUp();
    const std::string fonts = root_ + "/C/Windows/Fonts";
    fs::create_directories(fonts);
    // Files in this order: Arial Black is listed before Arial.
    ASSERT_EQ(RunCommand("python3 " KOLV_SOURCE_DIR "/tests/ui/font_files.py make "
                         "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " + fonts +
                         " a-ariblk.ttf='Arial Black' b-arial.ttf=Arial c-gothic.ttf='Kanji Gothic:jis'"),
              0);
  }
  std::string Spool(const std::string& args) { return std::string(KOLV_SPOOL_TOOL) + " --root " + root_ + " " + args; }
  // The stored table as the outside reader prints it.
  std::string ReadTable(HANDLE p) {
    const std::vector<BYTE> table = GetData(p, u"TTFontSubTable");
    const std::string file = root_ + "/table.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size()));
    std::string out;
    EXPECT_EQ(RunCommand("python3 " KOLV_SOURCE_DIR "/tests/ui/font_files.py table " + file, &out, root_ + "/table.txt"), 0);
    return out;
  }
  // The bytes the printer receives for one line of text in a face.
  std::string PrintText(const std::string& printer, const std::string& face) {
    const std::string doc = root_ + "/doc.txt", output = root_ + "/C/output/" + printer + ".prn";
    std::ofstream(doc) << "font \"" << face << "\" 60\ntext 10 10 HELLO\n";
    fs::remove(output);
    std::string out;
    EXPECT_EQ(RunCommand("timeout 60 " + Spool("print-document " + printer + " " + doc), &out, root_ + "/print.txt"), 0)
        << out;
    return Slurp(output);
  }
};

TEST_F(FontDialogPrint, ArialIsListedStoredAndPrintedInTheDeviceFont) {
  ASSERT_EQ(RunCommand(Spool("add-printer FONTS --data KOLVM6Z.INI --port 'FILE:C:\\output\\FONTS.prn'")), 0);
  HANDLE p = Open("FONTS");
  ASSERT_NE(p, nullptr);
  // Substitution switched on for the printer (the device sheet's setting).
  std::vector<BYTE> block = GetData(p, u"PrinterData");
  ASSERT_EQ(block.size(), SETTINGS_BLOCK_SIZE);
  block[16] |= SETTINGS_TT_SUBSTITUTION;
  SetData(p, u"PrinterData", std::string(block.begin(), block.end()));
  const std::string before = PrintText("FONTS", "Arial");
  EXPECT_GT(before.size(), 0u);
  EXPECT_EQ(before.find("HELLO"), std::string::npos) << "drawn as a picture while not substituted";

  std::vector<std::u16string> fonts;
  Outcome o = Run("FONTS", 13, FontSubstitutionDlgProc,
                  "choose 294 Arial\nexpect 305 Arial\nchoose 308 Receipt Font A 1x1\nok\n", {}, {}, [&](HWND d) {
                    const int n = int(SendDlgItemMessageW(d, 294, LB_GETCOUNT, 0, 0));
                    for (int i = 0; i < n; ++i) {
                      WCHAR text[200] = {};
                      SendDlgItemMessageW(d, 294, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
                      fonts.push_back(text);
                    }
                  });
  EXPECT_EQ(o.fault, "");
  const auto black = std::find(fonts.begin(), fonts.end(), u"Arial Black\t(not substituted)");
  const auto arial = std::find(fonts.begin(), fonts.end(), u"Arial\t(not substituted)");
  ASSERT_NE(black, fonts.end());
  ASSERT_NE(arial, fonts.end());
  EXPECT_LT(black, arial);
  // A face made for Japanese alone is not offered.
  for (const auto& f : fonts) EXPECT_EQ(f.find(u"Kanji"), std::u16string::npos);

  // A r i a l 0 1 0: 16 bytes.
  EXPECT_EQ(GetData(p, u"TTFontSubTable").size(), 16u);
  EXPECT_EQ(ReadTable(p), "Arial 1\nend\n");
  const std::string after = PrintText("FONTS", "Arial");
  EXPECT_NE(after.find("HELLO"), std::string::npos) << "printed in the resident font";

  o = Run("FONTS", 13, FontSubstitutionDlgProc, "choose 294 Arial Black\nchoose 308 Receipt Font B 1x2\nok\n");
  EXPECT_EQ(o.fault, "");
  EXPECT_EQ(ReadTable(p), "Arial Black 12\nArial 1\nend\n");
  o = Run("FONTS", 13, FontSubstitutionDlgProc, "ok\n");
  EXPECT_EQ(ReadTable(p), "Arial Black 12\nArial 1\nend\n") << "kept as stored";
}

// The custom paper dialog as a person reaches it: the paper page's
// custom-paper entry in the document sheet of `spool properties`.
TEST_F(FontDialogPrint, CustomPaperThroughTheDocumentSheet) {
  const std::string script = root_ + "/paper.txt", shown = root_ + "/properties.txt";
  std::ofstream(script) << "page 2\nchoose 240 User Defined\ndialog 12\n"
                        << Set(251, "Ticket") << Set(260, "150") << "click 264\nok\nok\n";
  std::string out;
  ASSERT_EQ(RunCommand(Spool("properties KOLVM6Z --document --script " + script), &out, shown), 0) << out;
  EXPECT_NE(out.find("devmode paperCode: 651 -> 700"), std::string::npos) << out;
  EXPECT_NE(out.find("dmFormName: \"Roll Paper 80 x 297 mm\" -> \"Ticket\""), std::string::npos) << out;
  EXPECT_NE(out.find("printer data CustomPaper: written (104 bytes)"), std::string::npos) << out;
  // A paper added in a sheet that is then cancelled stays stored.
  std::ofstream(script) << "page 2\nchoose 240 User Defined\ndialog 12\n" << Set(251, "Other") << "click 264\ncancel\ncancel\n";
  ASSERT_EQ(RunCommand(Spool("properties KOLVM6Z --document --script " + script), &out, shown), 0) << out;
  EXPECT_NE(out.find("result cancel"), std::string::npos) << out;
  const std::vector<BYTE> stored = GetData(Open("KOLVM6Z"), u"CustomPaper");
  ASSERT_EQ(stored.size(), 208u);
  EXPECT_EQ(stored[88] | stored[89] << 8, 700);
  EXPECT_EQ(stored[104 + 88] | stored[104 + 89] << 8, 701);
}

}  // namespace
