// The dialog templates of the resource library and of the test program, read
// back with the window manager's template reader: every template and control
// id the pages use, of the class and styles their use needs, in both model
// libraries; the test program's main dialog as its layout table gives it;
// and the layout: controls inside their dialog, tree children inside their
// page and below its tree, no visible siblings overlapping (group boxes
// excepted; a drop-down combo box counts closed; controls shown one set at a
// time are checked per set).
#include <commctrl.h>
#include <gtest/gtest.h>
#include <kroot.h>
#include <kuser.h>
#include <libloaderapi.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" const KOLV_RESOURCE_TABLE* WINAPI KolvResourceTable(void);  // the test program's, linked in

namespace {

namespace fs = std::filesystem;
using kolv::user::DialogTemplate;
using kolv::user::TemplateItem;

// What a control's use needs: its class and the style bits that must be set.
struct Need {
  // Returns the test program's own resource table, which is linked into this test binary; the two
  // TestProgramDialogs tests walk its entries instead of loading a library.
  int id;
  // Compared for equality with the class name the template reader reports for the item.
  const char16_t* cls;
  // Every bit here must be set in the item's style, and extra bits are allowed; 0 asks for nothing
  // beyond the class.
  DWORD styles;
};
// Shorthands for the style needs below; a radio that opens a group also carries WS_GROUP.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON, kCheck = BS_AUTOCHECKBOX, kOwnerStatic = SS_OWNERDRAW;
constexpr DWORD kBuddy = UDS_AUTOBUDDY | UDS_SETBUDDYINT;
constexpr DWORD kNotify = LBS_NOTIFY;

// Dialog id to the controls its page uses. Ids are visited in ascending order, and the map's size
// is also the least number of dialogs EveryTextFitsItsControl must find in each library.
const std::map<int, std::vector<Need>> kTemplates = {
    {1, {{383, u"Static", 0}, {210, u"SysTreeView32", 0}}},
    {2, {{373, u"ListBox", LBS_USETABSTOPS}, {333, u"Edit", 0}, {334, u"Button", 0}, {371, u"Button", kRadio | WS_GROUP},
         {372, u"Button", kRadio}, {355, u"Button", 0}, {383, u"Static", 0}, {384, u"Static", 0}, {385, u"Static", 0},
         {386, u"Static", 0}, {387, u"Static", 0}, {388, u"Static", 0}}},
    {3, {{223, u"Button", 0}, {224, u"Button", 0}, {383, u"Static", 0}, {384, u"Static", 0}, {385, u"Static", 0},
         {386, u"Static", 0}, {387, u"Static", 0}, {388, u"Static", 0}}},
    {4, {{365, u"Static", 0}, {379, u"Static", 0}}},
    {5, {{206, u"Edit", 0}, {275, u"msctls_updown32", kBuddy}, {207, u"Button", kCheck}, {276, u"Static", kOwnerStatic},
         {212, u"Button", kRadio | WS_GROUP}, {213, u"Button", kRadio}, {218, u"Button", kRadio | WS_GROUP},
         {219, u"Button", kRadio}, {220, u"Button", kRadio}, {221, u"Button", kRadio}, {208, u"Button", kCheck},
         {413, u"Button", kCheck}, {211, u"Button", kRadio}, {394, u"Button", kRadio}, {355, u"Button", 0}}},
    {6, {{240, u"ComboBox", CBS_OWNERDRAWFIXED | CBS_HASSTRINGS}, {243, u"Button", kRadio | WS_GROUP},
         {244, u"Button", kRadio}, {245, u"Button", kRadio}, {246, u"Button", kRadio}, {353, u"Static", kOwnerStatic},
         {1470, u"Button", kCheck}}},
    {8, {{278, u"SysTreeView32", 0}}},
    {9, {{368, u"ComboBox", 0}, {315, u"Static", kOwnerStatic}, {355, u"Button", 0}}},
    {10, {{323, u"ComboBox", 0}, {324, u"Static", 0}, {319, u"Edit", 0}, {320, u"ComboBox", 0}, {321, u"Button", 0},
          {322, u"SysListView32", LVS_REPORT}, {318, u"Static", 0}, {1418, u"Static", 0}}},
    {11, {{346, u"ComboBox", 0}, {349, u"Static", 0}, {348, u"Edit", 0}, {350, u"ComboBox", 0}, {351, u"Button", 0},
          {352, u"SysListView32", LVS_REPORT}, {347, u"Static", 0}, {1418, u"Static", 0}}},
    {12, {{249, u"ListBox", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | kNotify}, {251, u"Edit", 0}, {256, u"ComboBox", 0},
          {258, u"Static", 0}, {260, u"Edit", 0}, {261, u"msctls_updown32", 0}, {262, u"Static", 0},
          {263, u"Button", 0}, {264, u"Button", 0}, {396, u"Button", kRadio | WS_GROUP}, {397, u"Button", kRadio},
          {399, u"Edit", 0}, {400, u"Static", 0}, {401, u"Static", 0}, {403, u"Edit", 0}, {404, u"Static", 0},
          {405, u"Static", 0}, {406, u"Static", 0}, {407, u"Static", 0}, {IDOK, u"Button", 0}, {IDCANCEL, u"Button", 0}}},
    {13, {{294, u"ListBox", LBS_USETABSTOPS | kNotify}, {295, u"Button", kCheck}, {305, u"Static", 0},
          {308, u"ComboBox", 0}, {IDOK, u"Button", 0}, {IDCANCEL, u"Button", 0}}},
    {14, {{383, u"Static", 0}, {212, u"Button", kRadio | WS_GROUP}, {213, u"Button", kRadio}}},
    {15, {{214, u"Button", kRadio | WS_GROUP}, {215, u"Button", kRadio}}},
    {16, {{216, u"Button", kRadio | WS_GROUP}, {217, u"Button", kRadio}, {221, u"Button", 0}}},
    {17, {{228, u"ComboBox", 0}, {229, u"Edit", 0}, {230, u"Button", 0}, {375, u"Button", kRadio | WS_GROUP},
          {376, u"Button", kRadio}, {377, u"Button", kRadio}, {225, u"Button", 0}, {IDOK, u"Button", 0},
          {IDCANCEL, u"Button", 0}}},
    {18, {{233, u"ListBox", kNotify}, {231, u"Button", 0}, {232, u"Button", 0}, {334, u"Button", 0},
          {IDOK, u"Button", 0}, {IDCANCEL, u"Button", 0}}},
    {19, {{235, u"Static", 0}, {236, u"Static", 0}, {237, u"Edit", 0}, {IDOK, u"Button", 0}, {IDCANCEL, u"Button", 0}}},
    {21, {{279, u"ListBox", kNotify}, {412, u"ListBox", kNotify}}},
    {22, {{280, u"Button", kRadio | WS_GROUP}, {281, u"Button", kRadio}}},
    {23, {{282, u"Button", kRadio | WS_GROUP}, {283, u"Button", kRadio}}},
    {25, {{286, u"Button", kCheck}, {287, u"Edit", 0}, {410, u"Button", kCheck}, {411, u"Edit", 0}}},
    {26, {{288, u"ComboBox", 0}, {289, u"Edit", 0}, {291, u"msctls_updown32", kBuddy}, {389, u"Edit", 0},
          {390, u"msctls_updown32", kBuddy}, {391, u"ComboBox", WS_DISABLED}, {392, u"Button", kCheck},
          {393, u"Button", kCheck}, {374, u"Static", kOwnerStatic}}},
    {27, {{296, u"ListBox", kNotify}, {298, u"Static", kOwnerStatic}}},
    {28, {{300, u"Button", 0}, {302, u"Button", 0}, {304, u"Button", 0}, {306, u"Button", 0}, {IDOK, u"Button", 0},
          {IDCANCEL, u"Button", 0}}},
    {29, {{310, u"Button", kCheck}, {311, u"ComboBox", 0}, {312, u"Edit", 0}, {313, u"msctls_updown32", 0},
          {366, u"Static", 0}, {IDOK, u"Button", 0}, {IDCANCEL, u"Button", 0}}},
    {30, {{336, u"Static", 0}, {326, u"Edit", 0}, {327, u"msctls_updown32", kBuddy}, {328, u"Edit", 0},
          {329, u"msctls_updown32", kBuddy}, {330, u"Static", 0}, {382, u"Static", 0}, {335, u"ComboBox", 0},
          {316, u"ComboBox", 0}, {317, u"ComboBox", 0}, {331, u"Button", kCheck}, {332, u"Button", kCheck},
          {333, u"Edit", 0}, {334, u"Button", 0}, {IDOK, u"Button", 0}, {IDCANCEL, u"Button", 0}}},
    {31, {{337, u"Static", 0}, {338, u"ComboBox", 0}, {339, u"Edit", 0}, {340, u"msctls_updown32", kBuddy},
          {380, u"Static", 0}, {381, u"Static", 0}, {1416, u"Static", 0}, {1421, u"ComboBox", 0},
          {1419, u"Static", 0}, {1420, u"Static", 0}, {1411, u"Edit", 0}, {1413, u"ComboBox", 0},
          {1415, u"ComboBox", 0}, {1410, u"Static", 0}, {1412, u"Static", 0}, {1414, u"Static", 0},
          {1417, u"Static", 0}, {1423, u"ComboBox", 0}, {1425, u"Edit", 0}, {1428, u"ComboBox", 0},
          {1422, u"Static", 0}, {1424, u"Static", 0}, {1426, u"Static", 0}, {1427, u"Static", 0},
          {1429, u"Static", 0}, {341, u"ComboBox", 0}, {342, u"Button", kCheck}, {343, u"Button", kCheck},
          {344, u"Edit", 0}, {345, u"Button", 0}, {IDOK, u"Button", 0}, {IDCANCEL, u"Button", 0}}},
    {32, {{389, u"Button", kRadio | WS_GROUP}, {390, u"Button", kRadio}}},
};

// An up-down's buddy is the control created just before it.
const std::map<int, int> kBuddies = {{275, 206}, {291, 289}, {390, 389}, {327, 326}, {329, 328}, {340, 339}};

// Group boxes frame other controls and so are left out of the overlap check, though they must
// still fit inside the dialog.
bool IsGroupBox(const TemplateItem& it) {
  return kolv::user::ItemClass(it) == u"Button" && (it.style & BS_TYPEMASK) == BS_GROUPBOX;
}

// Rectangle of an item in dialog units, with a combo box cut to its closed height. For example,
// the main dialog's combo 1001 at y 14 with cy 30 gives a bottom of 14 + 14 = 28, not 44.
RECT Closed(const TemplateItem& it) {
  const bool combo = kolv::user::ItemClass(it) == u"ComboBox";
  return RECT{it.x, it.y, it.x + it.cx, it.y + (combo ? std::min<short>(it.cy, 14) : it.cy)};
}

// Strict comparisons, so rectangles that only share an edge do not count: a right edge at 50 and a
// left edge at 50 pass.
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// dialog id -> the alternative set of each item in template order (-1 none).
std::map<int, std::vector<int>> ReadLayout(const char* path) {
  // Each line of the file is three integers. The control column is read and dropped, so the order
  // of lines alone must match the template's item order. Reading stops at the first token that is
  // not an integer.
  std::map<int, std::vector<int>> out;
  std::ifstream f(path);
  int dialog, control, alt;
  while (f >> dialog >> control >> alt) out[dialog].push_back(alt);
  return out;
}

// The layout rules of one template; failures name the dialog and controls.
void CheckLayout(int id, const DialogTemplate& t, const std::vector<int>& alts) {
  // The layout file must list exactly one line per item; this ASSERT ends only CheckLayout, and
  // the calling test goes on.
  ASSERT_EQ(alts.size(), t.items.size()) << "dialog " << id;
  // The distinct alternative sets. With none, the single value -1 gives one pass in which every
  // item is checked against every other.
  std::set<int> sets;
  for (int a : alts)
    if (a >= 0) sets.insert(a);
  if (sets.empty()) sets.insert(-1);
  // The bounds check uses the closed rectangle too, so an open combo list may reach past the
  // dialog's bottom.
  for (size_t i = 0; i < t.items.size(); ++i) {
    const RECT r = Closed(t.items[i]);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= t.cx && r.bottom <= t.cy)
        << "dialog " << id << " control " << int(t.items[i].id) << " lies outside the dialog";
  }
  // An item with set -1 is shown in every pass; an item of another set is skipped, so controls
  // that are never shown together may share space. Each pair is compared once, because k starts
  // after i.
  for (int set : sets) {
    for (size_t i = 0; i < t.items.size(); ++i) {
      if ((alts[i] >= 0 && alts[i] != set) || IsGroupBox(t.items[i])) continue;
      for (size_t k = i + 1; k < t.items.size(); ++k) {
        if ((alts[k] >= 0 && alts[k] != set) || IsGroupBox(t.items[k])) continue;
        EXPECT_FALSE(Overlap(Closed(t.items[i]), Closed(t.items[k])))
            << "dialog " << id << ": controls " << int(t.items[i].id) << " and " << int(t.items[k].id) << " overlap";
      }
    }
  }
}

// Parameterised by the library name. Each test gets a fresh root that holds only the loaded
// library, and TearDown removes that root.
class DialogTemplates : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X's in place, so pattern then holds the real directory name.
    char pattern[] = "/tmp/kolv-dlg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    // The root must be set before the library is copied and loaded, because the drive-letter path
    // below is resolved under it.
    ASSERT_TRUE(KolvSetRoot(root_.c_str()));
    const fs::path dir = root_ + "/C/Windows/System32/spool/drivers/x64/3";
    fs::create_directories(dir);
    const std::string model = GetParam();
    // KOLVM4Z takes the URES4 build; any other parameter takes the URES6 build. The copy is named
    // after the model.
    fs::copy_file(model == "KOLVM4Z" ? KOLV_URES4_DLL : KOLV_URES6_DLL, dir / (model + "URES.DLL"));
    const std::string path = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\" + model + "URES.DLL";
    // Widened one char at a time, which holds because the path is plain ASCII.
    module_ = LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    fs::remove_all(root_);
  }
  // A missing dialog returns false without a failure, so each caller decides whether absence
  // fails. A template that is present but will not parse records a failure naming the reader's
  // reason.
  bool Read(int id, DialogTemplate* t) {
    HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!r) return false;
    std::string why;
    const bool ok = kolv::user::ParseDialogTemplate(LockResource(LoadResource(module_, r)), SizeofResource(module_, r), t, &why);
    EXPECT_TRUE(ok) << "dialog " << id << ": " << why;
    return ok;
  }
  std::string root_;
  HMODULE module_ = nullptr;
};

// For each need, the item is found by id. Its class must match, and its style must hold every
// required bit.
TEST_P(DialogTemplates, EveryControlThePagesUseIsThereWithItsClassAndStyles) {
  for (const auto& [id, needs] : kTemplates) {
    DialogTemplate t;
    ASSERT_TRUE(Read(id, &t)) << "dialog " << id << " is missing";
    for (const Need& n : needs) {
      const auto it = std::find_if(t.items.begin(), t.items.end(), [&](const TemplateItem& i) { return int(i.id) == n.id; });
      ASSERT_NE(it, t.items.end()) << "dialog " << id << " has no control " << n.id;
      EXPECT_EQ(kolv::user::ItemClass(*it), n.cls) << "dialog " << id << " control " << n.id;
      EXPECT_EQ(it->style & n.styles, n.styles) << "dialog " << id << " control " << n.id;
      // An up-down's buddy must be the item just before it in template order; the ASSERT keeps it
      // - 1 from reaching before the first item.
      if (auto b = kBuddies.find(n.id); b != kBuddies.end()) {
        ASSERT_NE(it, t.items.begin());
        EXPECT_EQ(int((it - 1)->id), b->second) << "the buddy of up-down " << n.id;
      }
    }
  }
  // The version page's statics are formats: 365 of the model's text, 379 of
  // the model's and the version's, and of nothing else. Button 221 edits
  // printer-wide data, so it sits in the device sheet's child only.
  DialogTemplate version;
  ASSERT_TRUE(Read(4, &version));
  for (const TemplateItem& i : version.items) {
    // Counts every '%' and, of those, the ones followed by 's'. Equal counts mean no other
    // directive is present, so "%d" or "%%" fails. For example, "%s %s" gives 2 and 2 and passes
    // only for static 379.
    size_t conversions = 0, percents = 0;
    for (size_t at = i.title.find(u'%'); at != std::u16string::npos; at = i.title.find(u'%', at + 1)) {
      ++percents;
      if (at + 1 < i.title.size() && i.title[at + 1] == u's') ++conversions;
    }
    EXPECT_EQ(conversions, i.id == 379 ? 2u : 1u) << "static " << i.id;
    EXPECT_EQ(percents, conversions) << "static " << i.id;
  }
  // These are the device tree's children (page 8), which must not carry button 221.
  for (int id : {21, 22, 23, 25, 26, 27}) {
    DialogTemplate t;
    ASSERT_TRUE(Read(id, &t));
    for (const TemplateItem& i : t.items) EXPECT_NE(int(i.id), 221) << "dialog " << id;
  }
}

// at() throws if the layout file has no entry for a listed dialog, and gtest reports that as a
// failure of this test.
TEST_P(DialogTemplates, LayoutsHoldTogether) {
  const auto layouts = ReadLayout(KOLV_DIALOG_LAYOUT);
  for (const auto& [id, _] : kTemplates) {
    DialogTemplate t;
    ASSERT_TRUE(Read(id, &t));
    CheckLayout(id, t, layouts.at(id));
  }
  // Tree children sit inside their page and below its tree, where the pages
  // place them: y = h/2 -/+ h x 5/100 of the page's height in pixels.
  struct Tree {
    // A page that holds a tree view, with that tree's id, the child dialogs shown below it, and
    // the direction of the offset from the page's middle.
    int page, tree;
    std::vector<int> children;
    int sign;
  } const trees[] = {{1, 210, {14, 15, 16, 32}, -1}, {8, 278, {21, 22, 23, 25, 26, 27}, +1}};
  for (const Tree& tr : trees) {
    DialogTemplate page;
    ASSERT_TRUE(Read(tr.page, &page));
    // Template units are scaled by 13/8 for height and 6/4 for width. For example, a page cy of
    // 200 gives h = 325 and y = 162 - 16 = 146 when sign is -1, or 178 when sign is +1.
    const int h = page.cy * 13 / 8, w = page.cx * 6 / 4;
    const int y = h / 2 + tr.sign * (h * 5 / 100);
    const auto tree = std::find_if(page.items.begin(), page.items.end(), [&](auto& i) { return int(i.id) == tr.tree; });
    ASSERT_NE(tree, page.items.end());
    // The tree's bottom edge, scaled the same way, must sit at or above the line where children
    // start.
    EXPECT_LE((tree->y + tree->cy) * 13 / 8, y) << "the tree of page " << tr.page << " reaches its children";
    for (int c : tr.children) {
      DialogTemplate child;
      ASSERT_TRUE(Read(c, &child));
      // A child placed at y must end within the page's scaled height and be no wider than its
      // scaled width.
      EXPECT_LE(y + child.cy * 13 / 8, h) << "child " << c << " runs past the bottom of page " << tr.page;
      EXPECT_LE(child.cx * 6 / 4, w) << "child " << c << " is wider than page " << tr.page;
    }
  }
}

// Answers FALSE to every message, so each dialog is created and drawn with default handling only.
INT_PTR CALLBACK Quiet(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Each text of a dialog as the renderer draws it, measured in the font it is
// drawn in against its control's rectangle: the texts cut, one line each.
std::string CutTexts(HWND dialog, const std::string& png) {
  // Shown before rendering, so its controls are drawn.
  ShowWindow(dialog, SW_SHOW);
  std::string why, cuts;
  EXPECT_TRUE(kolv::user::RenderWindow(dialog, png, &why)) << why;
  // Each entry names one cut text. An empty result means every text fit.
  for (const std::string& c : kolv::user::RenderCuts()) cuts += c + "\n";
  // Destroyed here so that each dialog a caller loops over is gone before the next is made.
  DestroyWindow(dialog);
  return cuts;
}

TEST_P(DialogTemplates, EveryTextFitsItsControl) {
  int dialogs = 0;
  // Scans ids 1 to 63 rather than only kTemplates, so dialogs the pages do not list are checked
  // too.
  for (int id = 1; id < 64; ++id) {
    if (!FindResourceW(module_, MAKEINTRESOURCEW(id), RT_DIALOG)) continue;
    ++dialogs;
    HWND dialog = CreateDialogParamW(module_, MAKEINTRESOURCEW(id), nullptr, Quiet, 0);
    ASSERT_NE(dialog, nullptr) << "dialog " << id;
    EXPECT_EQ(CutTexts(dialog, root_ + "/dialog.png"), "") << "dialog " << id;
  }
  // The count keeps the scan from passing when it finds no dialogs at all.
  EXPECT_GE(dialogs, int(kTemplates.size()));
}

// Every TEST_P above runs twice, once for each library name.
INSTANTIATE_TEST_SUITE_P(BothModels, DialogTemplates, ::testing::Values("KOLVM4Z", "KOLVM6Z"));

TEST(TestProgramDialogs, EveryTextFitsItsControl) {
  const KOLV_RESOURCE_TABLE* table = KolvResourceTable();
  // Only dialog entries are built, each from its in-memory template with no module handle.
  for (DWORD i = 0; i < table->count; ++i) {
    const KOLV_RESOURCE& e = table->entries[i];
    if (e.type != RT_DIALOG) continue;
    HWND dialog = CreateDialogIndirectParamW(nullptr, static_cast<LPCDLGTEMPLATEW>(e.data), nullptr, Quiet, 0);
    ASSERT_NE(dialog, nullptr);
    // The entry name is an integer resource id, so its low word names the failing dialog.
    EXPECT_EQ(CutTexts(dialog, fs::temp_directory_path().string() + "/kolv-testapp-dialog.png"), "")
        << "dialog " << LOWORD(reinterpret_cast<ULONG_PTR>(e.name));
  }
}

// The test program's main dialog, control by control as its table lays it out.
TEST(TestProgramDialogs, MainDialogFollowsItsTable) {
  const KOLV_RESOURCE_TABLE* table = KolvResourceTable();
  const KOLV_RESOURCE* e = nullptr;
  for (DWORD i = 0; i < table->count; ++i)
    if (table->entries[i].type == RT_DIALOG && table->entries[i].name == MAKEINTRESOURCEW(102)) e = &table->entries[i];
  ASSERT_NE(e, nullptr);
  DialogTemplate t;
  std::string why;
  ASSERT_TRUE(kolv::user::ParseDialogTemplate(e->data, e->size, &t, &why)) << why;
  EXPECT_EQ(t.title, u"Quaver");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.face, u"MS Shell Dlg");
  EXPECT_EQ(t.cx, 305);
  EXPECT_EQ(t.cy, 226);
  struct Row {
    int id;
    const char16_t* cls;
    const char16_t* text;
    short x, y, cx, cy;
  } const rows[] = {
      {1002, u"Static", u"Model:", 31, 17, 22, 8},         {1001, u"ComboBox", u"", 61, 14, 101, 30},
      {1004, u"Button", u"Open", 25, 36, 60, 18},          {1005, u"Button", u"Close", 103, 36, 60, 18},
      {1016, u"Button", u"Get Status", 20, 62, 156, 34},   {1011, u"Button", u"Get Status", 24, 74, 60, 18},
      {1003, u"Static", u"Status", 103, 78, 57, 8},        {1017, u"Button", u"Command", 19, 98, 156, 58},
      {1007, u"Button", u"Send", 23, 107, 60, 18},         {1008, u"Edit", u"", 88, 107, 81, 17},
      {1009, u"Static", u"Expected Printer Response:", 23, 138, 92, 8},
      {1020, u"Edit", u"", 117, 135, 27, 17},              {-1, u"Static", u"byte (s)", 148, 138, 25, 8},
      {1018, u"Button", u"Control Command (USB Only)", 19, 158, 156, 58},
      {1012, u"Button", u"Send", 23, 168, 60, 18},         {1013, u"Edit", u"", 88, 168, 81, 17},
      {1014, u"Static", u"Expected Printer Response:", 23, 196, 92, 8},
      {1015, u"Edit", u"", 117, 194, 28, 17},              {-1, u"Static", u"byte (s)", 148, 197, 25, 8},
      {1019, u"Button", u"Clear All", 190, 194, 107, 18},  {1021, u"Edit", u"", 190, 15, 107, 38},
      {1000, u"Edit", u"", 190, 56, 107, 136},
  };
  // Checking the count first keeps the fixed indexes used below, 1 to 20, within range; the rows
  // follow template order.
  ASSERT_EQ(t.items.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TemplateItem& it = t.items[i];
    // Read as a signed 16-bit value, so an item id stored as 0xFFFF compares equal to -1 in the
    // rows.
    EXPECT_EQ(int(SHORT(LOWORD(it.id))), rows[i].id) << i;
    EXPECT_EQ(kolv::user::ItemClass(it), rows[i].cls) << rows[i].id;
    EXPECT_EQ(it.title, rows[i].text) << rows[i].id;
    EXPECT_EQ(std::vector<short>({it.x, it.y, it.cx, it.cy}),
              std::vector<short>({rows[i].x, rows[i].y, rows[i].cx, rows[i].cy}))
        << rows[i].id;
  }
  // The low word holds the control-specific style bits, so WS_ bits in the high word do not affect
  // the match. Index 1 is combo 1001 and index 20 is edit 1021.
  EXPECT_EQ(t.items[1].style & 0xFFFF, 0x142u) << "drop-down with edit field, sorted, auto-scroll";
  EXPECT_EQ(t.items[20].style & 0xFFFF, 0x8C5u) << "multi-line, read-only, centred";
  // Index 4 is 1016, the "Get Status" frame; 11 and 17 are the two byte-count edits, 1020 and
  // 1015.
  EXPECT_EQ(t.items[4].style & BS_TYPEMASK, DWORD(BS_GROUPBOX));
  EXPECT_EQ(t.items[11].style & ES_NUMBER, DWORD(ES_NUMBER)) << "digits only";
  EXPECT_EQ(t.items[17].style & ES_NUMBER, DWORD(ES_NUMBER)) << "digits only";
  // The same layout rules as the libraries' dialogs, driven by the test program's own layout file.
  CheckLayout(102, t, ReadLayout(KOLV_TESTAPP_DIALOG_LAYOUT).at(102));
}

}  // namespace
