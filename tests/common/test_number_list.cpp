// Number lists and LIST values of the data file, as case tables.
#include <gtest/gtest.h>

#include <vector>

#include "number_list.h"

namespace {

struct ListCase {
  const char16_t* text;
  int count;
  bool good;
  std::vector<LONG> numbers;
};

TEST(CommonNumberList, ParsesFieldsByTheFormatRules) {
  const ListCase cases[] = {
      {u"1, 2 ,3", 3, true, {1, 2, 3}},
      {u"1 2,3", 3, true, {12, 3, 0}},        // blanks inside a field are ignored
      {u"1,x,3", 3, true, {1, 0, 3}},         // a bad field is not stored; only the last decides
      {u"1,2,x", 3, false, {1, 2, 0}},
      {u"-5", 1, true, {-5}},
      {u"7", 3, true, {7, 0, 0}},
      {u"  +8,- 9", 2, true, {8, -9}},
      {u",,4", 3, true, {0, 0, 4}},           // empty fields leave 0
      {u"", 2, true, {0, 0}},
      {u"1,2,3,x", 3, true, {1, 2, 3}},       // fields beyond the count are not parsed
      {u"list,1", 2, true, {0, 1}},
      {u"5-", 1, false, {0}},
      {u"4294967295", 1, true, {-1}},         // wraps like a 32-bit value
  };
  for (const auto& c : cases) {
    std::vector<LONG> numbers(static_cast<size_t>(c.count), 0);
    EXPECT_EQ(ParseNumberList(numbers.data(), c.count, c.text) != FALSE, c.good)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(numbers, c.numbers);
  }
}

TEST(CommonNumberList, ListDefaultNeedsTheExactPrefix) {
  const struct {
    const char16_t* value;
    int expected;
  } cases[] = {
      {u"LIST,0", 0},  {u"LIST,3", 3},  {u"LIST,", 0},  {u"LIST, 2", 2},  {u"list,1", -1},
      {u"LIST", -1},   {u"LIST,x", -1}, {u"LISTS,1", -1}, {u"1,2,3", -1}, {u"LIST,-2", -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListDefault(c.value), c.expected)
        << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
  }
  // A negative default still names a list (the compiler then takes item 0).
  LONG n = 0;
  EXPECT_TRUE(ParseListValue(u"LIST,-1", &n));
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(ParseListValue(u"LIST,x", &n));
  EXPECT_FALSE(ParseListValue(nullptr, &n));
}

}  // namespace
