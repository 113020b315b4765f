#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rowSearch.h"

TEST(RowSearch, FindsTheFirstRowThatIsMatchWouldFind) {
  // parts from empty to 20 positions, around the 16 compared at once, reads as long or longer,
  // some with an N (a mismatch here), stringencies from none allowed to several, and searches
  // that start past the first rows
  std::mt19937 random(7);
  auto randomTag = [&](size_t length) {
    std::string tag;
    for (size_t i = 0; i < length; i++) tag += "ACGTN"[random() % (i % 7 == 3 ? 5 : 4)];
    return tag;
  };
  for (int sheet = 0; sheet < 200; sheet++) {
    std::vector<Index> rows;
    size_t firstLength = random() % 21;
    size_t secondLength = random() % 3 == 0 ? 0 : random() % 21;
    for (int r = 0; r < 12; r++) {
      size_t a = random() % 4 == 0 ? random() % 21 : firstLength;
      rows.emplace_back(randomTag(a), randomTag(secondLength));
    }
    RowSearch search(rows);
    ASSERT_EQ(rows.size(), search.size());
    for (int n = 0; n < 100; n++) {
      const Index& row = rows[random() % rows.size()];
      // a row's index with a few changes, or longer, or shorter
      std::string first = row.firstPart();
      std::string second = row.secondPart();
      for (int change = random() % 4; change > 0 && !first.empty(); change--) {
        first[random() % first.size()] = "ACGTN"[random() % 5];
      }
      if (random() % 5 == 0) first += randomTag(random() % 4);
      if (random() % 5 == 0 && !second.empty()) second.pop_back();
      if (!second.empty() && random() % 2 == 0) second[random() % second.size()] = 'N';
      Index read(first, second);
      int32_t stringency = static_cast<int32_t>(random() % 5) - 1;
      size_t from = random() % 3 == 0 ? random() % (rows.size() + 1) : 0;
      int want = -1;
      for (size_t r = from; r < rows.size() && want < 0; r++) {
        if (rows[r].isMatch(read, stringency, false)) want = static_cast<int>(r);
      }
      ASSERT_EQ(want, search.firstMatch(read, stringency, from))
          << "read " << read.repr() << " stringency " << stringency << " from " << from << " sheet "
          << sheet;
    }
  }
}

TEST(RowSearch, KeepsItsOwnCopyOfLongRows) {
  // a row longer than sixteen positions is checked by isMatch on the search's own copy
  RowSearch search;
  {
    Index row("ACGTACGTACGTACGTACGT");
    search.add(row);
  }
  EXPECT_EQ(0, search.firstMatch(Index("ACGTACGTACGTACGTACGA"), 1));
  EXPECT_EQ(-1, search.firstMatch(Index("ACGTACGTACGTACGTACGA"), 0));
  EXPECT_EQ(-1, search.firstMatch(Index("ACGTACGTACGTACGTACGA"), 1, 1));
}
