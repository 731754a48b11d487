// Compiling data files: the image size, missing keys and sections, LIST
// defaults, empty lists, and files whose short lines outnumber a fixed share
// of their size.
#include <string>

#include "ini_image.h"
#include "model_desc.h"
#include "support.h"

namespace {

using testsupport::RootTest;
using testsupport::WithKey;

class CommonCompile : public RootTest {
 protected:
  ModelDesc* Compile(const std::string& text) { return CompileDescription(Put("model.ini", text).c_str()); }
};

TEST_F(CommonCompile, PlainNumberListsGiveTheDocumentedSize) {
  ModelDesc* desc = Compile(testsupport::PlainPrinterSection());
  ASSERT_NE(desc, nullptr);
  // 552 + 22 x 32 + 704 bytes of items + 376 bytes of names + 4.
  EXPECT_EQ(desc->totalSize, 2340u);
  EXPECT_EQ(desc->sectionCount, 22u);
  EXPECT_EQ(desc->magic, MODEL_DESC_MAGIC);
  EXPECT_EQ(desc->formatVersion, 1u);
  auto* paper = reinterpret_cast<PaperRecord*>(FindSection(desc, SECTION_MORVEN_PAPER));
  ASSERT_NE(paper, nullptr);
  EXPECT_EQ(paper->paperCode, 650);
  EXPECT_EQ(paper->flags, 3u);
  EXPECT_EQ(paper->slip, 0);
  // A number-list item is named by its section's own string.
  EXPECT_EQ(std::u16string(ModelItemName(&paper->item)), u"morvenpaper");
  GlobalFree(desc);
  EXPECT_TRUE(CheckModelDesc(u"C:\\drv\\model.ini"));
  EXPECT_EQ(std::filesystem::file_size(Host("model.XPB")), 2340u);
}

TEST_F(CommonCompile, EveryKeyOfPrinterIsRequired) {
  for (const auto& row : xpb::Rows()) {
    std::string key(row.name, row.name + std::char_traits<char16_t>::length(row.name));
    EXPECT_EQ(Compile(WithKey(key, "")), nullptr) << key;
  }
}

TEST_F(CommonCompile, FailuresOfFileSectionsAndLists) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"list without its section", WithKey("paper", "LIST,0")},
      {"list section in other case", WithKey("paper", "LIST,0", "[Paper]\nA=1\n")},
      {"bad last field", WithKey("device", "5,1,x")},
      {"bad list item", WithKey("paper", "LIST,0", "[paper]\nA=0,651,z\n")},
      {"no printer section", "[device]\nx=1\n"},
      {"no sections", "; nothing\n"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compile(c.text), nullptr) << c.what;
  }
  EXPECT_EQ(CompileDescription(u"C:\\drv\\missing.ini"), nullptr);
  EXPECT_EQ(CompileDescription(nullptr), nullptr);
}

TEST_F(CommonCompile, ListDefaultsAndLowerCaseList) {
  const std::string three = "[paper]\nA=0,650\nB=0,651\nC=0,652\n";
  const struct {
    const char* value;
    int defaultCode;
  } cases[] = {
      {"LIST,2", 652}, {"LIST,3", 650}, {"LIST,", 650}, {"LIST,-2", 650}, {"LIST,-1", 650}, {"LIST,0", 650},
  };
  for (const auto& c : cases) {
    ModelDesc* desc = Compile(WithKey("paper", c.value, three));
    ASSERT_NE(desc, nullptr) << c.value;
    EXPECT_EQ(SectionItemCount(desc, SECTION_PAPER), 3) << c.value;
    auto* item = reinterpret_cast<PaperRecord*>(DefaultSectionItem(desc, SECTION_PAPER));
    ASSERT_NE(item, nullptr) << c.value;
    EXPECT_EQ(item->paperCode, c.defaultCode) << c.value;
    GlobalFree(desc);
  }
  // "list,1" is no list: one item whose numbers are 0, 1.
  ModelDesc* desc = Compile(WithKey("paper", "list,1", three));
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(SectionItemCount(desc, SECTION_PAPER), 1);
  auto* item = reinterpret_cast<PaperRecord*>(FindSection(desc, SECTION_PAPER));
  EXPECT_EQ(item->value1, 0);
  EXPECT_EQ(item->paperCode, 1);
  GlobalFree(desc);
}

TEST_F(CommonCompile, ListItemsKeepFileOrderAndNames) {
  Put("model.ini", WithKey("paper", "LIST,1", "[paper]\nRoll 80=0,651\nRoll 58=0,650\n"));
  ModelDesc* desc = LoadOrBuildXpb(u"C:\\drv\\model.ini");
  ASSERT_NE(desc, nullptr);
  ModelItem* first = FindSection(desc, SECTION_PAPER);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(ModelItemName(first)), u"Roll 80");
  ModelItem* second = ModelNextItem(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::u16string(ModelItemName(second)), u"Roll 58");
  EXPECT_EQ(ModelNextItem(second), nullptr);
  EXPECT_EQ(DefaultSectionItem(desc, SECTION_PAPER), second);
  GlobalFree(desc);
}

TEST_F(CommonCompile, EmptyListSectionHasNoItems) {
  Put("model.ini", WithKey("morvenpaper", "LIST,0", "[morvenpaper]\n"));
  ModelDesc* desc = LoadOrBuildXpb(u"C:\\drv\\model.ini");
  ASSERT_NE(desc, nullptr);
  const ModelSection* node = nullptr;
  for (const ModelSection* s = ModelFirstSection(desc); s != nullptr; s = ModelNextSection(s)) {
    if (s->id == SECTION_MORVEN_PAPER) node = s;
  }
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->itemCount, 0);
  EXPECT_EQ(node->firstItem, 0u);
  EXPECT_EQ(FindSection(desc, SECTION_MORVEN_PAPER), nullptr);
  EXPECT_EQ(SectionItemCount(desc, SECTION_MORVEN_PAPER), 0);
  EXPECT_EQ(DefaultSectionItem(desc, SECTION_MORVEN_PAPER), nullptr);
  GlobalFree(desc);
}

TEST_F(CommonCompile, LookupsAnswerNoneWithoutADescription) {
  auto* none = MODEL_DESC_NONE;
  EXPECT_EQ(FindSection(nullptr, SECTION_DEVICE), nullptr);
  EXPECT_EQ(FindSection(none, SECTION_DEVICE), nullptr);
  EXPECT_EQ(SectionItemCount(none, SECTION_DEVICE), 0);
  EXPECT_EQ(DefaultSectionItem(none, SECTION_DEVICE), nullptr);
  ModelDesc* desc = Compile(testsupport::PlainPrinterSection());
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(FindSection(desc, 5), nullptr);  // no section has the ids 5 and 6
  EXPECT_EQ(FindSection(desc, 6), nullptr);
  GlobalFree(desc);
}

// Three-byte lines give one key node per three bytes of file, more than a
// quarter of the file size in nodes.
TEST_F(CommonCompile, ShortLinesDoNotOverflowTheNodes) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "1=\n";
  ModelDesc* desc = Compile(WithKey("responsecmd", "LIST,0", "[responsecmd]\n" + lines));
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(SectionItemCount(desc, SECTION_RESPONSE_CMD), 3000);
  GlobalFree(desc);

  // Repeated sections read the first one's keys again: more names than the
  // file holds bytes; the reader must refuse, not overrun.
  std::string repeated = "[responsecmd]\n" + lines;
  for (int i = 0; i < 200; ++i) repeated += "[responsecmd]\n";
  IniImage* ini = ReadIniFile(Put("many.ini", testsupport::PlainPrinterSection() + repeated).c_str());
  EXPECT_EQ(ini, nullptr);
  FreeIniImage(ini);
}

TEST_F(CommonCompile, IniImageCursor) {
  IniImage* ini = ReadIniFile(Put("cursor.ini", "[a]\nx=1\ny= 2 \nz=\n[b]\n").c_str());
  ASSERT_NE(ini, nullptr);
  EXPECT_FALSE(SelectSection(ini, u"A"));  // exact names
  ASSERT_TRUE(SelectSection(ini, u"a"));
  EXPECT_EQ(std::u16string(ini->currentKey->name), u"x");
  LPCWSTR value = nullptr;
  ASSERT_TRUE(FindKey(ini, u"y", &value));
  EXPECT_EQ(std::u16string(value), u"2");
  EXPECT_EQ(std::u16string(ini->currentKey->name), u"z");
  ASSERT_TRUE(FindKey(ini, u"z", &value));
  EXPECT_EQ(std::u16string(value), u"");
  EXPECT_EQ(ini->currentKey, nullptr);
  EXPECT_FALSE(FindKey(ini, u"Y", &value));
  ASSERT_TRUE(SelectSection(ini, u"b"));
  EXPECT_EQ(ini->currentKey, nullptr);
  FreeIniImage(ini);
}

}  // namespace
