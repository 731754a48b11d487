// Device items to printer bytes: the text state carried between items, each
// slot type's commands and limits, the control fonts, and the Code 128 data
// forms checked against the standard's symbol values.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "items_fixture.h"

namespace cmndtest {
namespace {

TEST_F(DeviceItemsTest, TextStateIsSentOnlyWhenItChanges) {
  Model(5);
  EXPECT_EQ(Item(1, B("ab")), Cat({{0x1B, 0x74, 0x00, 0x1B, 0x4D, 0x00, 0x1D, 0x21, 0x00}, B("ab")}));
  // Type 5 in code page 850, bold, after the plain type-1 item.
  EXPECT_EQ(Item(5, B("cd"), 0, ITEM_STYLE_BOLD, 850),
            Cat({{0x1B, 0x74, 0x02, 0x1D, 0x21, 0x13, 0x1B, 0x45, 0x01}, B("cd")}));
  EXPECT_EQ(Item(5, B("ef"), 0, ITEM_STYLE_BOLD, 850), B("ef"));
  // Family 2 on a two-station model: ESC 16; the position first.
  Model(8);
  EXPECT_EQ(Item(13, B("g"), 64),
            Cat({{0x1B, 0x24, 64, 0, 0x1B, 0x74, 0x00, 0x1B, 0x16, 0x01, 0x1D, 0x21, 0x10, 0x1B, 0x45, 0x00}, B("g")}));
  // Model 8 on the slip station keeps its size command to itself.
  ext_->devmode.dm.dmYResolution = 72;
  EXPECT_EQ(Item(14, B("h")), B("h"));
}

TEST_F(DeviceItemsTest, ItemsOutsideThePrintableAreaOrWithoutDataPrintNothing) {
  BarcodeSlot(0, 0, 2, 50, 2, 0);
  WORD r = 9;
  EXPECT_TRUE(Item(100, B("0123456789"), 0, 0, 0, &r).empty());  // UPC-A below its minimum
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(Item(100, B(" "), 0, 0, 0, &r).empty());
  EXPECT_TRUE(Item(1, B("x"), 500, 0, 437, &r).empty());  // 500 + 100 beyond 576
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(Item(99, B("x"), 0, 0, 437, &r).empty());
  EXPECT_EQ(r, 0);
}

TEST_F(DeviceItemsTest, TrailingBlankUnderADoubleByteCodePage) {
  // A code item's last blank is the font's padding unless it ends a
  // double-byte character (the byte before it a lead byte that does not
  // itself end one).
  Code2DSlot(0, 9, 50, 4, 48, 0);
  struct Case {
    std::string data;
    bool doubleByte;
    std::string sent;
  };
  const Case cases[] = {
      {"AB ", false, "AB"},          {"A\x82 ", false, "A\x82"},    {"A\x82 ", true, "A\x82 "},
      {"\x82\x82 ", true, "\x82\x82"}, {"\xE0 ", true, "\xE0 "},      {"\xFD ", true, "\xFD"},
      {"A\x7F ", true, "A\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data) + (c.doubleByte ? " in 932" : " in 1252"));
    ASSERT_TRUE(kolv::SetAnsiLeadBytes(c.doubleByte ? 932 : 0));
    const Bytes sent = Item(150, B(c.data));
    const Bytes store = Cat({{0x1D, 0x28, 0x6B}, {static_cast<BYTE>(c.sent.size() + 3), 0, 0x31, 0x50, 0x30}, B(c.sent)});
    EXPECT_NE(std::search(sent.begin(), sent.end(), store.begin(), store.end()), sent.end());
  }
  ASSERT_TRUE(kolv::SetAnsiLeadBytes(0));
  EXPECT_FALSE(kolv::SetAnsiLeadBytes(936));
  EXPECT_FALSE(IsDBCSLeadByte(0x82));
  EXPECT_TRUE(IsDBCSLeadByteEx(932, 0x82));
}

TEST_F(DeviceItemsTest, LinearCodesCutToTheirMaximum) {
  Model(5);
  BarcodeSlot(0, 0, 2, 50, 2, 0);
  EXPECT_EQ(Item(100, B("0123456789012")),
            Cat({{0x1D, 0x77, 2, 0x1D, 0x68, 50, 0x1D, 0x48, 2, 0x1D, 0x66, 0, 0x1D, 0x6B, 0x41, 12}, B("012345678901")}));
  // A trailing blank is the font's padding.
  BarcodeSlot(1, 4, 3, 60, 0, 1);
  EXPECT_EQ(Item(101, B("CODE39 ")),
            Cat({{0x1D, 0x77, 3, 0x1D, 0x68, 60, 0x1D, 0x48, 0, 0x1D, 0x66, 1, 0x1D, 0x6B, 0x45, 6}, B("CODE39")}));
}

TEST_F(DeviceItemsTest, Code128TakesTheModelsDataForm) {
  BarcodeSlot(0, 8, 2, 50, 0, 0);
  const Bytes head = {0x1D, 0x77, 2, 0x1D, 0x68, 50, 0x1D, 0x48, 0, 0x1D, 0x66, 0};
  struct Case {
    int model;
    std::string data;
    Bytes sent;  // after GS k 49 n
  };
  const Case cases[] = {
      {5, "12345", B("{A12345")},
      {5, "abc", B("{Babc")},
      {4, "hello", B("{Bhello")},                // data beginning with h gets its set too
      {7, "AB\tcd", B("{BAB{A\t{Bcd")},         // a control character, then lower case
      {7, "\tAB", B("{A\tAB")},
      {8, "x{y", B("{Bx{{y")},
      {5, "{C\x0c\x22", B("{C\x0c\x22")},        // the application's own code-set text
      {9, "ABC", {103, 33, 34, 35}},
      {10, "{C123456", {105, 12, 34, 56}},       // set C pairs as symbol values
      {9, "{Babc{4d", {104, 65, 66, 67, 100, 68}},
      {9, "{1\\x41", {103, 102, 33}},            // no start chosen: Start A; an escaped byte
      {9, "{A\\x09{Sa", {103, 73, 98, 65}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Model(c.model);
    Bytes expected = head;
    expected.insert(expected.end(), {0x1D, 0x6B, 0x49, static_cast<uint8_t>(c.sent.size())});
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(Item(100, B(c.data)), expected);
  }
  // No Code 128 form: nothing is sent at all, not even the position.
  for (LONG x : {0, 64}) {
    SCOPED_TRACE(x);
    WORD r = 9;
    Model(5);
    EXPECT_TRUE(Item(100, B("caf\xE9"), x, 0, 0, &r).empty());
    EXPECT_EQ(r, 0);
    Model(9);
    EXPECT_TRUE(Item(100, B("{C123"), x, 0, 0, &r).empty());
    EXPECT_EQ(r, 0);
  }
  // A code that prints is positioned first.
  Model(5);
  const Bytes placed = Item(100, B("12345"), 64);
  ASSERT_GE(placed.size(), 4u);
  EXPECT_EQ(Bytes(placed.begin(), placed.begin() + 4), (Bytes{0x1B, 0x24, 64, 0}));
}

TEST_F(DeviceItemsTest, LongCode128IsCutToTheLengthByteBetweenCharacters) {
  BarcodeSlot(0, 8, 1, 50, 0, 0);
  for (int model : {5, 9}) {
    SCOPED_TRACE(model);
    Model(model);
    // Longer than the length byte holds: in set C, and with set changes.
    std::string digits = "{C";
    for (int i = 0; i < 600; ++i) digits += static_cast<char>('0' + i % 10);
    Bytes sent = Item(100, B(digits));
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(sent.size(), 16 + size_t(sent[15]));
    EXPECT_EQ(sent[15], 255);
    std::string mixed = model == 9 ? "{B" : "";
    for (int i = 0; i < 300; ++i) mixed += model == 9 ? 'a' : i % 2 ? 'a' : '\t';
    sent = Item(100, B(mixed));
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(sent.size(), 16 + size_t(sent[15]));
    if (model == 5) {
      // Never inside a pair: the text ends on a character.
      EXPECT_NE(sent.back(), '{');
      EXPECT_NE(sent[sent.size() - 2], '{');
    }
    if (model == 5) {
      // The application's code-set text is cut before a pair that would not fit.
      std::string braces = "{B" + std::string(252, 'a') + "{{";
      sent = Item(100, B(braces));
      ASSERT_GE(sent.size(), 16u);
      EXPECT_EQ(sent[15], 254);
    }
    Reading reading = Read(Bytes(sent.begin() + 12, sent.end()), model);
    EXPECT_TRUE(reading.errors.empty() || reading.errors[0].message.find("wider") != std::string::npos)
        << reading.errors[0].message;
  }
}

TEST_F(DeviceItemsTest, TwoDimensionalCodes) {
  Model(4);
  Code2DSlot(0, 9, 50, 4, 49, 0);
  std::string hundred(100, 'Q');
  Bytes qr = Item(150, B(hundred));
  const Bytes store = {0x1D, 0x28, 0x6B, 0x67, 0x00, 0x31, 0x50, 0x30};
  EXPECT_EQ(Bytes(qr.begin(), qr.begin() + 27),
            Cat({{0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 50, 0}, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 4},
                 {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 49}, Bytes(store.begin(), store.begin() + 2)}));
  EXPECT_TRUE(std::search(qr.begin(), qr.end(), store.begin(), store.end()) != qr.end());
  // Data Matrix: shape, columns, rows in that order.
  Code2DSlot(1, 12, 1, 5, 18, 8);
  Bytes dm = Item(151, B("A1B2C3"));
  EXPECT_EQ(Bytes(dm.begin(), dm.begin() + 10), (Bytes{0x1D, 0x28, 0x6B, 0x05, 0x00, 0x36, 0x42, 1, 18, 8}));
  // PDF417: GS k 4B on model codes 9 and 10, GS ( k on the others.
  Code2DSlot(2, 10, 2, 60, 0, 0);
  Bytes pdf = Item(152, B("PDF"));
  EXPECT_EQ(Bytes(pdf.begin(), pdf.begin() + 11), (Bytes{0x1D, 0x77, 2, 0x1D, 0x28, 0x6B, 6, 0, 0x30, 0x50, 0x30}));
  Model(10);
  pdf = Item(152, B("PDF"));
  EXPECT_EQ(pdf, Cat({{0x1D, 0x77, 2, 0x1D, 0x68, 60, 0x1D, 0x48, 0, 0x1D, 0x66, 0, 0x1D, 0x6B, 0x4B, 3}, B("PDF")}));
}

TEST_F(DeviceItemsTest, EveryCodeReadsCleanlyInTheSimulator) {
  struct Case {
    int model;
    int item;
    std::string data;
  };
  BarcodeSlot(0, 8, 2, 60, 2, 0);
  BarcodeSlot(1, 2, 2, 60, 2, 0);
  Code2DSlot(0, 9, 200, 4, 48, 0);  // Micro QR
  Code2DSlot(1, 11, 76, 2, 0, 0);   // GS1 DataBar Expanded Stacked
  Code2DSlot(2, 12, 0, 4, 0, 0);
  Code2DSlot(3, 10, 2, 40, 0, 0);
  const Case cases[] = {{4, 100, "RCPT-0042"}, {9, 100, "{Breceipt{C0042"}, {5, 101, "400638133393"},
                        {7, 150, "12345"},     {8, 151, "(01)12345678901231"}, {4, 152, "0042-20261216"},
                        {4, 153, "PDF417 receipt"}, {10, 153, "PDF417 receipt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Model(c.model);
    Bytes sent = Item(c.item, B(c.data));
    ASSERT_FALSE(sent.empty());
    Reading reading = Read(sent, c.model);
    EXPECT_TRUE(reading.errors.empty()) << reading.errors[0].message;
  }
}

TEST_F(DeviceItemsTest, ControlFonts) {
  EXPECT_EQ(Item(ITEM_CONTROL, B("Ag7")), (Bytes{0x1B, 0x70, 0x00, 0x19, 0xFF, 0x1D, 0x56, 0x01, 0x0D}));
  EXPECT_EQ(Item(ITEM_CONTROL, B("h[yzP")),
            (Bytes{0x1F, 0x30, 0, 0x1D, 0x2F, 0, 0x1F, 0x30, 5, 0x1D, 0x2F, 3, 0x1B, 0x61, 2, 0x1D, 0x56, 0x42, 0x00}));
  std::strcpy(ext_->settings.charCommands['A' - 0x20], "1b4");
  std::strcpy(ext_->settings.charCommands['B' - 0x20], "1D5601");
  EXPECT_EQ(Item(ITEM_CONTROL_A, B("AxB\x01")), (Bytes{0x1B, 0x40, 0x1D, 0x56, 0x01}));
  // A command string of the table's full length.
  std::string longest(256, 'f');
  std::memcpy(ext_->settings.charCommands['C' - 0x20], longest.c_str(), 257);
  EXPECT_EQ(Item(ITEM_CONTROL_A, B("C")), Bytes(128, 0xFF));
}

TEST_F(DeviceItemsTest, ControlFontsFollowTheirTables) {
  // "Control": every byte value, one command each, or nothing.
  std::map<int, Bytes> control = {{'5', {0x09}}, {'6', {0x0A}}, {'7', {0x0D}},
                                  {'g', {0x1D, 0x56, 0x01}}, {'P', {0x1D, 0x56, 0x42, 0x00}}};
  const BYTE pulse[] = {0x19, 0x32, 0x4B, 0x64, 0x7D};
  for (int i = 0; i < 5; ++i) {
    control['A' + i] = control['a' + i] = {0x1B, 0x70, 0x00, pulse[i], 0xFF};
    control["hijkl"[i]] = {0x1F, 0x30, static_cast<BYTE>(i), 0x1D, 0x2F, 0x00};
    control["GHIJK"[i]] = {0x1F, 0x30, static_cast<BYTE>(5 + i), 0x1D, 0x2F, 0x00};
    control["[]^_`"[i]] = {0x1F, 0x30, static_cast<BYTE>(5 + i), 0x1D, 0x2F, 0x03};
  }
  for (int i = 0; i < 3; ++i) control["wxy"[i]] = {0x1B, 0x61, static_cast<BYTE>(i)};
  for (int b = 0; b < 256; ++b) {
    const auto it = control.find(b);
    EXPECT_EQ(Item(ITEM_CONTROL, Bytes{static_cast<BYTE>(b)}), it == control.end() ? Bytes{} : it->second) << b;
  }

  // "Control A": each character's table string as hexadecimal pairs.
  struct Case {
    std::string command;
    Bytes sent;
  };
  const Case cases[] = {
      {"1b40", {0x1B, 0x40}}, {"1B4", {0x1B, 0x40}},  // an odd last digit pairs with 0
      {"1G", {0x10}},         {"zz", {0x00}},         // other characters count as 0
      {"aBcD", {0xAB, 0xCD}}, {"", {}},
  };
  for (const Case& c : cases) {
    std::memset(ext_->settings.charCommands['Q' - 0x20], 0, sizeof ext_->settings.charCommands[0]);
    std::memcpy(ext_->settings.charCommands['Q' - 0x20], c.command.data(), c.command.size());
    EXPECT_EQ(Item(ITEM_CONTROL_A, B("Q")), c.sent) << c.command;
  }
  // Characters 0x20-0x7F only: others have no table string.
  std::strcpy(ext_->settings.charCommands[0x7F - 0x20], "0a");
  EXPECT_EQ(Item(ITEM_CONTROL_A, Bytes{0x7F, 0x80, 0x1F, 0xFF}), Bytes{0x0A});
}

TEST(Code128Data, EscapesAndSymbolValues) {
  struct Escape {
    std::string in, out;
  };
  const Escape escapes[] = {{"A\\x41", "AA"}, {"\\q", "q"}, {"\\xZ1B", "B"}, {"ab\\x4", "ab"}, {"\\\\", "\\"},
                            {"\\\\x41", "\\A"}, {"x\\", "x"}};
  for (const Escape& e : escapes) {
    BYTE out[16];
    DWORD n = 0;
    EscapeDecode(reinterpret_cast<const BYTE*>(e.in.data()), static_cast<DWORD>(e.in.size()), out, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), e.out) << e.in;
  }
  BYTE b = 0;
  EXPECT_EQ(HexPair(reinterpret_cast<const BYTE*>("fF"), &b), 1);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(HexPair(reinterpret_cast<const BYTE*>("g0"), &b), 0);
  // Symbol values from the standard's table: set A controls, set B lower
  // case, set C pairs, shifts and the function characters.
  struct Values {
    std::string in;
    Bytes out;  // empty: refused
  };
  const Values values[] = {
      {"{B{1" "AB", {104, 102, 33, 34}},     {"{C99{B~", {105, 99, 100, 94}},
      {"\\x00\\x1F_", {103, 64, 95, 63}},    {"{Bx{S\\x0Dy", {104, 88, 98, 77, 89}},
      {"{A{4A{Ba{4b", {103, 101, 33, 100, 65, 100, 66}},
      {"{Ba", {104, 65}},                      {"{Aa", {}},
      {"{A{A", {}},                            {"{C1", {}},
      {"{C{S", {}},                            {"{A{{", {}},
  };
  for (const Values& v : values) {
    BYTE out[255];
    DWORD n = 0;
    const WORD ok = Code128Convert(reinterpret_cast<const BYTE*>(v.in.data()), static_cast<DWORD>(v.in.size()), out,
                                   sizeof out, &n);
    EXPECT_EQ(ok, v.out.empty() ? 0 : 1) << v.in;
    if (ok) {
      EXPECT_EQ(Bytes(out, out + n), v.out) << v.in;
    }
  }
}

}  // namespace
}  // namespace cmndtest
