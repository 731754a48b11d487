// The job and page sequences of one-page jobs, read back by the printer
// simulator. Each row names the DEVMODE and settings it changes and the
// commands the printer must log, written out from the command tables: job
// start, page start, page end, job end.
#include <cstdlib>

#include "cmnd_fixture.h"

namespace {

using namespace cmndtest;

using Events = std::vector<std::string>;

struct Row {
  const char* name;
  WORD printerType;
  std::function<void(PrivateDevmode&, SettingsBlock&)> edit;
  Events expected;
  const char* power = "ac";
  std::vector<uint16_t> nvKeys = {};
};

void Quiet(PrivateDevmode& dm, SettingsBlock& s) {
  s.flags &= ~SETTINGS_PAPER_MODES;
  dm.paperMode = 1;
  dm.dm.u.s.dmDefaultSource = 257;
  dm.dm.dmYResolution = 203;
  dm.cutFeedCode = 0;
  dm.drawer1Events = dm.drawer2Events = 0;
  dm.userCommandMask = 0;
  std::memset(dm.userCommands, 0, sizeof dm.userCommands);
  std::memset(dm.logoAlign, 0, sizeof dm.logoAlign);
  dm.flagsB &= ~(DMB_PARTIAL_CUT | DMB_KEEP_PAGES);
  dm.dm.u.s.dmCopies = 1;
}

const Events kPlain = {"ESC @", "ESC 2", "ESC S", "ESC @"};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (WORD type : {1, 2, 4, 5, 6, 7, 9, 10}) rows.push_back({"plain", type, nullptr, kPlain});
  rows.push_back({"power on AC", 3, nullptr, {"ESC @", "US 37 0", "ESC 2", "ESC S", "ESC @"}, "ac"});
  rows.push_back({"power on battery", 3, nullptr, {"ESC @", "US 37 1", "ESC 2", "ESC S", "ESC @"}, "battery"});
  rows.push_back({"power unknown", 3, nullptr, kPlain, "unknown"});
  rows.push_back({"power unreadable", 3, nullptr, kPlain, "fail"});
  rows.push_back({"receipt station of the dual-station printer", 8, nullptr,
                  {"ESC @", "ESC c 0 1", "ESC 2", "ESC S", "ESC @"}});
  // 180 dpi selects the slip station like a slip job, but only 72 dpi is one.
  rows.push_back({"type 8 at 180 dpi", 8,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.dm.dmYResolution = 180;
                    dm.userCommandMask = EVENT_SLIP_JOB_START | EVENT_JOB_START;
                    std::strcpy(dm.userCommands[4], "1b4a05");
                    std::strcpy(dm.userCommands[0], "1b4a07");
                    dm.drawer1Events = EVENT_PAGE_END;
                  },
                  {"ESC @", "ESC c 0 4", "ESC c 4 48", "ESC J 5", "ESC J 0", "ESC S", "ESC p 0 10 100", "ESC @"}});
  rows.push_back({"slip job: own user strings, no cut or feed, FF at the end", 8,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.dm.dmYResolution = 72;
                    dm.cutFeedCode = 0x0F0F;
                    dm.userCommandMask = 0xFF;
                    std::strcpy(dm.userCommands[0], "0a");        // job start (not this job's)
                    std::strcpy(dm.userCommands[4], "1b4a01");    // slip job start
                    std::strcpy(dm.userCommands[6], "1b4a02");    // slip page start
                    std::strcpy(dm.userCommands[7], "1b4a03");    // slip page end
                    std::strcpy(dm.userCommands[5], "1b4a04");    // slip job end
                    dm.logoAlign[0] = 1, dm.logoKey1[0] = 0x20, dm.logoKey2[0] = 0x41;
                  },
                  {"ESC @", "ESC c 0 4", "ESC c 4 48", "ESC J 1", "ESC J 0", "ESC J 2", "ESC J 0", "ESC S",
                   "ESC J 3", "ESC J 0", "ESC J 4", "ESC J 0", "FF", "ESC @"}});
  rows.push_back({"paper mode 1 on a paper-mode printer", 4,
                  [](PrivateDevmode&, SettingsBlock& s) { s.flags |= SETTINGS_PAPER_MODES; },
                  {"ESC @", "ESC 2", "US 60 0", "ESC S", "ESC @"}});
  rows.push_back({"paper mode 3", 4,
                  [](PrivateDevmode& dm, SettingsBlock& s) {
                    s.flags |= SETTINGS_PAPER_MODES;
                    dm.paperMode = 3;
                  },
                  {"ESC @", "ESC 2", "US 60 3", "ESC S", "ESC @"}});
  rows.push_back({"paper mode 4", 4,
                  [](PrivateDevmode& dm, SettingsBlock& s) {
                    s.flags |= SETTINGS_PAPER_MODES;
                    dm.paperMode = 4;
                  },
                  {"ESC @", "ESC 2", "US 60 1", "ESC S", "ESC J 140", "ESC @"}});
  // A lone page of paper mode 2 is the front of the last sheet.
  rows.push_back({"paper mode 2, one page", 4,
                  [](PrivateDevmode& dm, SettingsBlock& s) {
                    s.flags |= SETTINGS_PAPER_MODES;
                    dm.paperMode = 2;
                  },
                  {"ESC @", "ESC 2", "US 60 2", "US 61 0", "ESC S", "US 62", "ESC J 140", "ESC @"}});
  rows.push_back({"drawers", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.drawer1Events = 0xF;
                    dm.drawer2Events = EVENT_PAGE_END;
                  },
                  {"ESC @", "ESC 2", "ESC p 0 10 100", "ESC p 0 10 100", "ESC S", "ESC p 0 10 100",
                   "ESC p 1 10 100", "ESC p 0 10 100", "ESC @"}});
  rows.push_back({"cut and feed at every event, standard lengths", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) { dm.cutFeedCode = 0x0F0F; },
                  {"ESC @", "ESC 2", "GS V 0", "GS V 0", "ESC S", "ESC J 180", "GS V 0", "ESC J 180", "GS V 0",
                   "ESC @"}});
  rows.push_back({"feeds of paper mode 4 on a paper-mode printer", 4,
                  [](PrivateDevmode& dm, SettingsBlock& s) {
                    s.flags |= SETTINGS_PAPER_MODES;
                    dm.paperMode = 4;
                    dm.cutFeedCode = 0x0400;
                  },
                  {"ESC @", "ESC 2", "US 60 1", "ESC S", "ESC J 140", "US 60 0", "ESC J 40", "US 60 2", "ESC @"}});
  rows.push_back({"user feed lengths", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.dm.u.s.dmDefaultSource = USER_FEED_SOURCE;
                    dm.cutFeedCode = 0x0F00;
                    dm.feedLength[0] = 10;   // 8 dots
                    dm.feedLength[1] = 21;   // 16.8: 16
                    dm.feedLength[2] = 125;  // 100
                    dm.feedLength[3] = 750;  // 600: 255 + 255 + 90
                  },
                  {"ESC @", "ESC 2", "ESC J 8", "ESC J 16", "ESC S", "ESC J 100", "ESC J 255", "ESC J 255",
                   "ESC J 90", "ESC @"}});
  rows.push_back({"partial cut", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.flagsB |= DMB_PARTIAL_CUT;
                    dm.cutFeedCode = 0x0008;
                  },
                  {"ESC @", "ESC 2", "ESC S", "GS V 1", "ESC @"}});
  rows.push_back({"partial cut, type 9", 9,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.flagsB |= DMB_PARTIAL_CUT;
                    dm.cutFeedCode = 0x0008;
                  },
                  {"ESC @", "ESC 2", "ESC S", "GS V 66 0", "ESC @"}});
  rows.push_back({"full cut, type 10", 10, [](PrivateDevmode& dm, SettingsBlock&) { dm.cutFeedCode = 0x0008; },
                  {"ESC @", "ESC 2", "ESC S", "GS V 67 255", "ESC @"}});
  rows.push_back({"user strings", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.userCommandMask = 0xF;
                    std::strcpy(dm.userCommands[0], "1b4");         // odd: 1B 40
                    std::strcpy(dm.userCommands[2], "1B4A05");
                    std::strcpy(dm.userCommands[3], "1b70000a64");
                    std::strcpy(dm.userCommands[1], "1d5600");
                  },
                  {"ESC @", "ESC 2", "ESC @", "ESC J 0", "ESC J 5", "ESC J 0", "ESC S", "ESC p 0 10 100",
                   "ESC J 0", "GS V 0", "ESC J 0", "ESC @"}});
  rows.push_back({"user string outside the mask", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.userCommandMask = EVENT_JOB_END;
                    std::strcpy(dm.userCommands[2], "1b4a05");
                  },
                  kPlain});
  rows.push_back({"NV logos of the first page", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.logoAlign[0] = 2, dm.logoKey1[0] = 0x20, dm.logoKey2[0] = 0x41, dm.logoDoubleWidth[0] = 1;
                    dm.logoAlign[1] = 3, dm.logoKey1[1] = 0x30, dm.logoKey2[1] = 0x31, dm.logoDoubleHeight[1] = 1;
                  },
                  {"ESC @", "ESC 2", "ESC S", "ESC J 0", "ESC a 1", "GS ( L 69 32 65 2 1", "ESC a 0", "ESC J 0",
                   "ESC a 2", "GS ( L 69 48 49 1 2", "ESC a 0", "ESC @"},
                  "ac", {0x2041, 0x3031}});
  rows.push_back({"NV logo entries that print nothing", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.logoAlign[0] = 1, dm.logoKey1[0] = 31, dm.logoKey2[0] = 0x41;  // key below the range
                    dm.logoAlign[1] = 1, dm.logoKey1[1] = 0x41, dm.logoKey2[1] = 0x41, dm.logoOff[1] = 1;
                  },
                  kPlain});
  // The page is held for its last-page entry and replayed as first and last
  // page at once, so the first-page entries apply.
  rows.push_back({"a single page with a last-page logo", 4,
                  [](PrivateDevmode& dm, SettingsBlock&) {
                    dm.logoAlign[1] = 1, dm.logoKey1[1] = 0x20, dm.logoKey2[1] = 0x20;
                    dm.logoAlign[5] = 1, dm.logoKey1[5] = 0x41, dm.logoKey2[5] = 0x41;
                  },
                  {"ESC @", "ESC 2", "ESC S", "ESC J 0", "ESC a 0", "GS ( L 69 32 32 1 1", "ESC @"},
                  "ac", {0x2020}});
  return rows;
}

class JobSequenceTest : public CmndTest {};

TEST_F(JobSequenceTest, EventsOfEachRow) {
  const std::vector<uint8_t> base = devmode_;
  const SettingsBlock baseSettings = *settings_;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(std::string(row.name) + ", printer type " + std::to_string(row.printerType));
    devmode_ = base;
    *settings_ = baseSettings;
    port_ = Port{};
    Quiet(Dm(), *settings_);
    settings_->printerType = row.printerType;
    if (row.edit) row.edit(Dm(), *settings_);
    setenv("KOLV_POWER", row.power, 1);
    ASSERT_TRUE(Job({Page{}}));
    unsetenv("KOLV_POWER");
    const Reading reading = Read(port_.bytes, row.printerType, row.nvKeys);
    for (const auto& e : reading.errors) ADD_FAILURE() << "offset " << e.offset << ": " << e.message;
    EXPECT_EQ(Names(reading.events), row.expected) << Join(Names(reading.events));
  }
}

// Feeds counted on the page skip what the trimming settings of the station
// leave out: the top before anything printed, the bottom past the page.
TEST_F(JobSequenceTest, TrackedFeedsHonourTheTrimming) {
  struct Case {
    SHORT yResolution;
    WORD trim, trimSlip;
    LONG before, dots;
    Bytes expected;
  } cases[] = {
      {203, 0, 0, 0, 600, {0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0xFF, 0x1B, 0x4A, 0x5A}},
      {203, 1, 0, 0, 30, {}},                  // nothing printed yet
      {203, 1, 0, 10, 30, {0x1B, 0x4A, 30}},   // something printed
      {203, 2, 0, 100, 120, {}},               // past the page (height 200)
      {203, 2, 0, 10, 30, {0x1B, 0x4A, 30}},
      {72, 1, 0, 0, 30, {0x1B, 0x4A, 30}},     // the slip station has its own value
      {72, 0, 1, 0, 30, {}},
      {203, 3, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    port_ = Port{};
    CmndExtPdev* ext = Enable();
    ASSERT_NE(ext, nullptr);
    ext->devmode.dm.dmYResolution = c.yResolution;
    ext->devmode.trimBlankRows = c.trim;
    ext->devmode.trimBlankRowsSlip = c.trimSlip;
    ext->pageHeight = 200;
    ext->verticalPos = c.before;
    FeedDots(ext, c.dots, TRUE);
    EXPECT_EQ(ext->verticalPos, c.before + c.dots);
    FlushOutput(ext);
    EXPECT_EQ(port_.bytes, c.expected) << c.yResolution << " " << c.trim << " " << c.before << " " << c.dots;
    CmndDisableExtPDEV(ext);
  }
}

// A DEVMODE that fails its checks writes no sequence, yet the job's end
// still flushes what was gathered.
TEST_F(JobSequenceTest, AnUnusableDevmodeWritesNoSequence) {
  CmndExtPdev* ext = Enable();
  ASSERT_NE(ext, nullptr);
  ASSERT_EQ(CmndStartDoc(ext, nullptr, nullptr, 1), 1);
  PrivateDevmode bad = Dm();
  bad.dm.dmSpecVersion = 0x300;
  EXPECT_EQ(CmndStartPage(ext, &bad.dm, SIZEL{576, 200}, nullptr, 0), 0);
  ASSERT_EQ(WriteOutput(ext, "\x1b\x40", 2), 1);
  CmndEndPage(ext);
  CmndEndDoc(ext);
  CmndDisableExtPDEV(ext);
  EXPECT_EQ(port_.bytes, (Bytes{0x1B, 0x40}));
}

}  // namespace
