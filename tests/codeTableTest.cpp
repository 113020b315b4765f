/*
 * Checks a table from index codes to their tallies against std::map, which serves as the plain
 * model of contents and order. at() enters a code it does not know and finds one it does, so tests
 * both fill and query through it. inOrder() may be called, followed by more codes, and called
 * again, and must then show old and new ones in one sorted sequence.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "codeTable.h"
#include "index.h"

namespace {
// The ordered view as code -> count, checked for order on the way.
std::map<std::string, int64_t> viewOf(CodeTable& table) {
  std::map<std::string, int64_t> view;
  const std::string* previous = nullptr;
  for (const CodeTable::Entry& entry : table.inOrder()) {
    if (previous != nullptr) {
      // Strictly less, so a code listed twice fails as well.
      EXPECT_LT(*previous, *entry.code) << "out of code order";
    }
    previous = entry.code;
    view[*entry.code] = entry.count;
  }
  return view;
}
}  // namespace

TEST(CodeTable, KeepsEveryCodeAndTallyThroughGrowth) {
  // short codes kept in the slot, long ones kept apart, and long ones that differ only at the end
  std::mt19937 random(3);
  CodeTable table;
  std::map<std::string, int64_t> want;
  for (int i = 0; i < 20000; i++) {
    std::string code(static_cast<size_t>(1 + random() % 60), 'A');
    for (char& base : code) base = "ACGT"[random() % 4];
    if (i % 7 == 0) code = std::string(40, 'G') + std::to_string(i);
    // Zero is a possible tally: a code entered without any reads must still be counted by size()
    // and shown in the view.
    int64_t reads = static_cast<int64_t>(random() % 3);
    table.at(code).count += reads;
    want[code] += reads;
  }
  EXPECT_EQ(want.size(), table.size());
  EXPECT_EQ(want, viewOf(table));
  for (const auto& entry : want) ASSERT_EQ(entry.second, table.at(entry.first).count);
  EXPECT_EQ(want.size(), table.size()) << "looking codes up entered none";
}

TEST(CodeTable, MergesNewCodesIntoTheOrderAlreadyRead) {
  CodeTable table;
  for (const char* code : {"TTGG", "ACGT", "ACGTA"}) table.at(code).count = 1;
  EXPECT_EQ((std::map<std::string, int64_t>{{"ACGT", 1}, {"ACGTA", 1}, {"TTGG", 1}}),
            viewOf(table));
  // Three codes are new, falling before, between and after those already sorted, while ACGT is
  // known and only goes from 1 to 3.
  for (const char* code : {"AAAA", "ACGTAA", "ZZ", "ACGT"}) table.at(code).count += 2;
  std::vector<std::string> order;
  for (const CodeTable::Entry& entry : table.inOrder()) order.push_back(*entry.code);
  EXPECT_EQ((std::vector<std::string>{"AAAA", "ACGT", "ACGTA", "ACGTAA", "TTGG", "ZZ"}), order);
  EXPECT_EQ(3, table.at("ACGT").count);
}

TEST(CodeTable, JoinsPartsWithACommaForDualCodes) {
  CodeTable table;
  Index index("ACGT", "TTGG");
  // The flag decides the key: true joins the parts as "ACGT,TTGG", false makes a different entry,
  // whose index is still null.
  table.at("ACGT", "TTGG", true).index = &index;
  EXPECT_EQ(&index, table.at("ACGT,TTGG").index);
  EXPECT_EQ(nullptr, table.at("ACGT", "TTGG", false).index) << "a single code is another code";
  table.at("ACGT", "", true).count = 5;
  EXPECT_EQ(5, table.at("ACGT,").count) << "an empty second part keeps its comma";
}

TEST(CodeTable, ZeroingKeepsCodesAndClearingForgetsThem) {
  CodeTable table;
  table.at("ACGT").count = 4;
  table.at("GGGG").count = 2;
  table.zeroCounts();
  EXPECT_EQ((std::map<std::string, int64_t>{{"ACGT", 0}, {"GGGG", 0}}), viewOf(table));
  table.clear();
  EXPECT_EQ(0u, table.size());
  EXPECT_TRUE(table.inOrder().empty());
  table.at("CCCC").count = 1;
  EXPECT_EQ((std::map<std::string, int64_t>{{"CCCC", 1}}), viewOf(table));
}
