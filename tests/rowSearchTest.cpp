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

// Whether row takes read by the per-part rule, worked out here on its own: in each part the row
// has, the read's part is at least as long and differs in at most that part's number of positions.
static bool takesPerPart(const Index& row, const Index& read, Threshold t) {
  auto within = [](const std::string& want, const std::string& got, int32_t allowed) {
    if (got.size() < want.size() || allowed < 0) return false;
    int32_t mismatches = 0;
    for (size_t i = 0; i < want.size(); i++) mismatches += want[i] != got[i];
    return mismatches <= allowed;
  };
  // a negative number lets nothing match, a single row's second number included
  if (t.first < 0 || t.second < 0) return false;
  return within(row.firstPart(), read.firstPart(), t.first) &&
         (!row.isDual() || within(row.secondPart(), read.secondPart(), t.second));
}

TEST(RowSearch, FollowsThePerPartRuleOnRandomCodes) {
  // random sheets (single, dual, mixed, parts up to 20 positions around the 16 packed at once)
  // and codes near their rows, against the rule counted position by position: the first row that
  // takes the code, and the closest one with a margin, at every pair of numbers from -1 to 3
  std::mt19937 random(23);
  auto randomTag = [&](size_t length) {
    std::string tag;
    for (size_t i = 0; i < length; i++) tag += "ACGT"[random() % 4];
    return tag;
  };
  int matched = 0;
  int differsFromOneNumber = 0;
  for (int sheet = 0; sheet < 300; sheet++) {
    std::vector<Index> rows;
    size_t firstLength = sheet % 7 == 0 ? 17 + random() % 4 : 3 + random() % 6;
    size_t secondLength = sheet % 5 == 0 ? 18 : 3 + random() % 6;
    int kind = static_cast<int>(random() % 3);  // single, dual, mixed
    for (int r = 0; r < 10; r++) {
      bool dual = kind == 1 || (kind == 2 && random() % 2 == 0);
      rows.emplace_back(randomTag(firstLength), dual ? randomTag(secondLength) : "");
    }
    RowSearch search(rows);
    for (int n = 0; n < 100; n++) {
      const Index& row = rows[random() % rows.size()];
      std::string first = row.firstPart();
      std::string second = row.isDual() ? row.secondPart() : randomTag(secondLength);
      for (int change = random() % 4; change > 0; change--) {
        first[random() % first.size()] = "ACGTN"[random() % 5];
      }
      for (int change = random() % 4; change > 0; change--) {
        second[random() % second.size()] = "ACGTN"[random() % 5];
      }
      if (random() % 8 == 0) second.pop_back();
      Index read(first, second);
      Threshold t = Threshold::ofParts(static_cast<int32_t>(random() % 5) - 1,
                                       static_cast<int32_t>(random() % 5) - 1);
      int32_t margin = static_cast<int32_t>(random() % 3) - 1;
      int want = -1;
      int closest = -1;
      int32_t closestDistance = 0;
      for (size_t r = 0; r < rows.size(); r++) {
        bool takes = takesPerPart(rows[r], read, t);
        ASSERT_EQ(takes, rows[r].isMatch(read, t, false))
            << "row " << rows[r].repr() << " read " << read.repr() << " at " << t.text();
        if (!takes) continue;
        if (want < 0) want = static_cast<int>(r);
        if (closest < 0 || rows[r].hammingDistance(read) < closestDistance) {
          closest = static_cast<int>(r);
          closestDistance = rows[r].hammingDistance(read);
        }
      }
      ASSERT_EQ(want, search.firstMatch(read, t))
          << "read " << read.repr() << " at " << t.text() << " sheet " << sheet;
      // the closest-row rule on the same matches: every row a file of its own
      int wantClaim = margin < 0 ? want : closest;
      for (size_t r = 0; r < rows.size() && margin >= 0 && closest >= 0; r++) {
        if (static_cast<int>(r) != closest && takesPerPart(rows[r], read, t) &&
            rows[r].hammingDistance(read) - closestDistance < margin) {
          wantClaim = -1;
        }
      }
      EXPECT_EQ(wantClaim, search.claim(read, t, margin, {}).row)
          << "read " << read.repr() << " at " << t.text() << " margin " << margin;
      matched += want >= 0;
      differsFromOneNumber += want != search.firstMatch(read, t.first);
    }
  }
  // the codes reach both outcomes, and the second number decides some of them
  EXPECT_GT(matched, 3000);
  EXPECT_GT(differsFromOneNumber, 1000);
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

TEST(RowSearch, ClaimsAsTheClosestRowRuleDecides) {
  // random sheets, some rows sharing a file and some longer than sixteen positions, against the
  // rule worked out over every row: the closest matching row (the first of equals), unless a
  // matching row of another file is fewer than margin mismatches further away
  std::mt19937 random(11);
  auto randomTag = [&](size_t length) {
    std::string tag;
    for (size_t i = 0; i < length; i++) tag += "ACGT"[random() % 4];
    return tag;
  };
  for (int sheet = 0; sheet < 200; sheet++) {
    std::vector<Index> rows;
    std::vector<int> files;
    size_t firstLength = sheet % 5 == 0 ? 18 : 4 + random() % 5;
    size_t secondLength = random() % 2 == 0 ? 0 : 4 + random() % 5;
    for (int r = 0; r < 10; r++) {
      rows.emplace_back(randomTag(firstLength), randomTag(secondLength));
      files.push_back(r > 0 && random() % 4 == 0 ? files[random() % files.size()] : r);
    }
    RowSearch search(rows);
    for (int n = 0; n < 100; n++) {
      const Index& row = rows[random() % rows.size()];
      std::string first = row.firstPart(), second = row.secondPart();
      for (int change = random() % 4; change > 0; change--) {
        first[random() % first.size()] = "ACGTN"[random() % 5];
      }
      if (!second.empty() && random() % 2 == 0)
        second[random() % second.size()] = "ACGT"[random() % 4];
      Index read(first, second);
      int32_t stringency = static_cast<int32_t>(random() % 4);
      int32_t margin = static_cast<int32_t>(random() % 4) - 1;
      std::vector<int> fileOfRow = random() % 3 == 0 ? std::vector<int>() : files;
      auto fileOf = [&](size_t r) {
        return fileOfRow.empty() ? static_cast<int>(r) : fileOfRow[r];
      };
      int closest = -1;
      int32_t closestDistance = 0;
      for (size_t r = 0; r < rows.size(); r++) {
        if (!rows[r].isMatch(read, stringency, false)) continue;
        if (closest < 0 || (margin >= 0 && rows[r].hammingDistance(read) < closestDistance)) {
          closest = static_cast<int>(r);
          closestDistance = rows[r].hammingDistance(read);
        }
      }
      int want = closest;
      for (size_t r = 0; r < rows.size() && closest >= 0 && margin >= 0; r++) {
        if (rows[r].isMatch(read, stringency, false) &&
            fileOf(r) != fileOf(static_cast<size_t>(closest)) &&
            rows[r].hammingDistance(read) - closestDistance < margin) {
          want = -1;
        }
      }
      RowSearch::Claim claim = search.claim(read, stringency, margin, fileOfRow);
      ASSERT_EQ(want, claim.row) << "read " << read.repr() << " stringency " << stringency
                                 << " margin " << margin << " sheet " << sheet;
      EXPECT_EQ(closest, claim.closest);
      if (closest >= 0) {
        EXPECT_EQ(closestDistance, claim.distance);
      }
      EXPECT_EQ(want < 0 && closest >= 0, claim.rival >= 0);
    }
  }
}

TEST(RowSearch, PairsRowsThatCanBothClaimOneRead) {
  struct Case {
    std::vector<Index> rows;
    Threshold threshold;
    std::vector<std::vector<int32_t>> want;  // row, row, then the distance of each part
  };
  const Case cases[] = {
      // 2 and 1 apart: within 2 x 1 in both parts
      {{Index("CTGGCTCT", "TGTATGCT"), Index("CTCGCCCT", "TGTATGTT")}, 1, {{0, 1, 2, 1}}},
      {{Index("CTGGCTCT", "TGTATGCT"), Index("CTCGCCCT", "TGTATGTT")}, 0, {}},
      // one part 3 apart keeps the pair apart at -t 1
      {{Index("AAAAAAAA", "CCCCCCCC"), Index("AAAAAAAT", "CCCCCTTT")}, 1, {}},
      // a single row does not look at the second part
      {{Index("AAAAAAAA"), Index("AAAAAATT", "GGGG"), Index("TTTTTTTT")}, 1, {{0, 1, 2}}},
      // parts of different lengths are compared over their common length
      {{Index("ACGT"), Index("ACGTTT")}, 0, {{0, 1, 0}}},
      {{Index("ACGT"), Index("ACGA")}, -1, {}},
      // a number per part: 2 apart in the first part is within 2 x 1, 1 apart in the second is
      // not within 2 x 0
      {{Index("CTGGCTCT", "TGTATGCT"), Index("CTCGCCCT", "TGTATGTT")},
       Threshold::ofParts(1, 0),
       {}},
      {{Index("CTGGCTCT", "TGTATGCT"), Index("CTCGCCCT", "TGTATGTT")},
       Threshold::ofParts(0, 1),
       {}},
      {{Index("CTGGCTCT", "TGTATGCT"), Index("CTCGCCCT", "TGTATGTT")},
       Threshold::ofParts(1, 1),
       {{0, 1, 2, 1}}},
      {{Index("CTGGCTCT", "TGTATGCT"), Index("CTCGCCCA", "TGTATGCT")},
       Threshold::ofParts(2, 0),
       {{0, 1, 3, 0}}},
      // a single row is judged by the first number alone
      {{Index("AAAAAAAA"), Index("AAAAAATT", "GGGG")}, Threshold::ofParts(1, 0), {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.front().repr() + " -t " + c.threshold.text());
    std::vector<std::vector<int32_t>> got;
    for (const ClashingPair& pair : clashingPairs(c.rows, c.threshold)) {
      got.push_back({pair.first, pair.second});
      got.back().insert(got.back().end(), pair.partDistances.begin(), pair.partDistances.end());
    }
    EXPECT_EQ(c.want, got);
  }
}
