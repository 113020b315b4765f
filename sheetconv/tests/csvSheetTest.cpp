/*
 * Checks the reader of the vendor's CSV sample sheets, from text in memory and from files on disk,
 * with the test for such a sheet and the naming of lane files beside it. The larger tests walk a
 * table of cases and parse each text into a new sheet, then compare the rows, flattened to one
 * string, or the whole error message with its line number. A change to the wording of a message
 * therefore fails here too. Some tests open files under data/ by a relative path, so the program
 * has to run in the folder that holds data/.
 */
#include <gtest/gtest.h>

#include <string>

#include "csvSheet.h"

namespace {

// Every row as "lane id n index index2", rows joined by "; "
std::string summary(const std::vector<CsvSampleRow>& rows) {
  std::string out;
  for (const CsvSampleRow& r : rows) {
    // The separator goes before a row and not after it, so no rows give "", which the lane 3 case
    // below expects.
    if (!out.empty()) out += "; ";
    // A row without a second index still gets the blank before it: lane 0, sample A, number 1 and
    // index ACGT give "0 A 1 ACGT " with a blank at its end. The expected strings need that blank,
    // so an editor that trims them breaks the tests.
    out += std::to_string(r.lane) + " " + r.sampleId + " " + std::to_string(r.samplePosition) +
           " " + r.index + " " + r.index2;
  }
  return out;
}

}  // namespace

// Lane 0 stands for a table without a Lane column. The sample number counts distinct samples, not
// rows: in lanes 1, 1, 2, 2 the samples A, B, B, C get 1, 2, 2, 3, so C on the fourth row is
// number 3. In the last case the two empty names at the end of the header do not count, so a row
// of four cells is long enough.
TEST(CsvSheet, ReadsTheSampleTableOfGoodSheets) {
  struct Case {
    const char* text;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      // column names in any case, extra columns, trailing commas
      {"[Data]\nSAMPLE_ID,Extra,INDEX\nA,x,ACGT\nB,y,TTGN\n", "0 A 1 ACGT ; 0 B 2 TTGN "},
      {"[data],,\nlane,sample_id,index,index2,\n2,A,ACGT,GGCC,\n1,B,TTTT,AAAA,\n",
       "2 A 1 ACGT GGCC; 1 B 2 TTTT AAAA"},
      // the same sample in two lanes keeps its number; numbers follow first appearance
      {"[Data]\nLane,Sample_ID,index\n1,A,ACGT\n1,B,CCCC\n2,B,ACGT\n2,C,GGGG\n",
       "1 A 1 ACGT ; 1 B 2 CCCC ; 2 B 2 ACGT ; 2 C 3 GGGG "},
      // CR LF, lone CR, blank and all-comma lines, a BOM, blanks around fields
      {"\xEF\xBB\xBF[Data]\r\nSample_ID,index\r\n,\r\n A , ACGT \r\n\r\n", "0 A 1 ACGT "},
      {"[Data]\rSample_ID,index\rA,ACGT\rB,CCCC", "0 A 1 ACGT ; 0 B 2 CCCC "},
      // rows after the table's section ends are not samples
      {"[BCLConvert_Data]\nSample_ID,Index\nA,ACGT\n[Cloud_Data]\nSample_ID,Other\nZ,q\n",
       "0 A 1 ACGT "},
      // a quoted field may hold commas
      {"[Data]\nSample_ID,Description,index\nA,\"liver, day 2\",ACGT\n", "0 A 1 ACGT "},
      // bases in lower case are upper-cased
      {"[Data]\nSample_ID,index,index2\nA,acgt,ggcN\nB,AcCa,nnnn\n", "0 A 1 ACGT GGCN; 0 B 2 ACCA NNNN"},
      // one lane single, another dual; trailing empty column names are no columns
      {"[Data],,,\nLane,Sample_ID,index,index2,,\n1,A,ACGT,\n2,B,ACGT,GGCC\n1,C,TTTT,\n",
       "1 A 1 ACGT ; 2 B 2 ACGT GGCC; 1 C 3 TTTT "},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The cases share the assertions below, so a failure's line number alone does not tell which
    // sheet failed; the trace adds its text.
    SCOPED_TRACE(c.text);
    CsvSheet sheet;
    std::string error;
    // A sheet that does not parse ends the whole test here, with its message printed, and the
    // cases after it do not run.
    ASSERT_TRUE(CsvSheet::parse(c.text, "s.csv", sheet, error)) << error;
    EXPECT_EQ(c.want, summary(sheet.rows));
  }
}

TEST(CsvSheet, NamesTheLineOfABadSheet) {
  struct Case {
    const char* text;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {"[Header]\nA,1\n", "sample sheet 's.csv': no [Data] or [BCLConvert_Data] section"},
      {"Sample_ID,index\nA,ACGT\n", "sample sheet 's.csv': no [Data] or [BCLConvert_Data] section"},
      {"[Header]\n\n[Data]\nSample_ID,index2\nA,ACGT\n", "sample sheet 's.csv', line 4: no index column"},
      {"[Data]\nLane,index\n1,ACGT\n", "sample sheet 's.csv', line 2: no Sample_ID column"},
      {"[Data]\n\n[Settings]\nx,1\n", "sample sheet 's.csv', line 1: the [Data] section has no column names"},
      {"[Data]\nSample_ID,index\n", "sample sheet 's.csv', line 1: the [Data] section has no sample"},
      {"[Data]\nLane,Sample_ID,index\n1,A,ACGT\n2,A,CCCC\n1,A,GGGG\n",
       "sample sheet 's.csv', line 5: sample 'A' appears twice in lane 1 (first on line 3)"},
      {"[Data]\nSample_ID,index\nA,ACGT\nA,CCCC\n",
       "sample sheet 's.csv', line 4: sample 'A' appears twice (first on line 3)"},
      {"[Data]\nSample_ID,index\nA,ACGU\n",
       "sample sheet 's.csv', line 3: index 'ACGU' holds 'U'; only A, C, G, T and N are allowed"},
      {"[Data]\nSample_ID,index,index2\nA,ACGT,acgu\n",
       "sample sheet 's.csv', line 3: index 'acgu' holds 'u'; only A, C, G, T and N are allowed"},
      {"[Data]\nSample_ID,index\nA,ACGT\nB,acgt\n",
       "sample sheet 's.csv', line 4: sample 'B' has the index ACGT of sample 'A'"},
      // a lane mixing single and dual rows, in either order, with and without a Lane column
      {"[BCLConvert_Data]\nLane,Sample_ID,Index,Index2\n1,S2,ACGTACGT,\n1,S1,ACGTACGT,TTGGCCAA\n",
       "sample sheet 's.csv', line 4: sample 'S1' has a second index and sample 'S2' on line 3 has none: every sample in lane 1 needs the same index columns"},
      {"[Data]\nLane,Sample_ID,index,index2\n2,A,ACGT,GGCC\n1,B,TTTT,\n2,C,CCCC,\n",
       "sample sheet 's.csv', line 5: sample 'C' has no second index and sample 'A' on line 3 has one: every sample in lane 2 needs the same index columns"},
      {"[Data]\nSample_ID,index,index2\nA,ACGT,GGCC\nB,TTTT,\n",
       "sample sheet 's.csv', line 4: sample 'B' has no second index and sample 'A' on line 3 has one: every sample needs the same index columns"},
      // a row with fewer cells than the header
      {"[Data]\nLane,Sample_ID,index,index2\n1,A,ACGT,GGCC\n1,B,ACGA\n",
       "sample sheet 's.csv', line 4: sample 'B' has 3 cells, fewer than the 4 columns of line 2"},
      {"[Data]\nSample_ID,index,index2,Description,,\nA,ACGT,GGCC\n",
       "sample sheet 's.csv', line 3: sample 'A' has 3 cells, fewer than the 4 columns of line 2"},
      {"[Data]\nLane,Sample_ID,index\n7\n",
       "sample sheet 's.csv', line 3: the row has 1 cell, fewer than the 3 columns of line 2"},
      {"[Data]\nSample_ID,index\nA,\n", "sample sheet 's.csv', line 3: sample 'A' has no index"},
      {"[Data]\nSample_ID,index\n,ACGT\n", "sample sheet 's.csv', line 3: the Sample_ID is empty"},
      {"[Data]\nSample_ID,index\nA b,ACGT\n",
       "sample sheet 's.csv', line 3: Sample_ID 'A b' may hold only letters, digits, '-' and '_'"},
      {"[Data]\nLane,Sample_ID,index\n9,A,ACGT\n",
       "sample sheet 's.csv', line 3: lane '9' is not a number from 1 to 8"},
      {"[Data]\nLane,Sample_ID,index\n,A,ACGT\n",
       "sample sheet 's.csv', line 3: lane '' is not a number from 1 to 8"},
      {"[Data]\nSample_ID,index,index2\nA,ACGT,GG\nB,ACGT,GG\n",
       "sample sheet 's.csv', line 4: sample 'B' has the index ACGT,GG of sample 'A'"},
      {"[Data]\nSample_ID,Description,index\nA,\"open,ACGT\n",
       "sample sheet 's.csv', line 3: a quote is not closed"},
      {"[Data]\nSample_ID,index\nA,ACGT\n[BCLConvert_Data]\nSample_ID,Index\nB,CCCC\n",
       "sample sheet 's.csv', line 4: a second sample table [BCLConvert_Data]; the first is [Data] on line 1"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CsvSheet sheet;
    // Declared inside the loop, so a message from the sheet before cannot satisfy the comparison
    // for this one.
    std::string error;
    // This check does not stop the test: a sheet wrongly accepted is reported, and the remaining
    // cases still run.
    EXPECT_FALSE(CsvSheet::parse(c.text, "s.csv", sheet, error));
    EXPECT_EQ(c.want, error);
  }
}

// Sample numbers run over the whole sheet, not over one lane: Blood_ctl is the second row of lane
// 2 but has number 3, because Liver-D9 of lane 1 took 2. Rows of a sheet without lanes keep lane 0
// and are returned for whichever lane is asked, here 5.
TEST(CsvSheet, ReadsRealWorldSheetsWithOtherSections) {
  struct Case {
    const char* path;
    int lane;
    const char* want;
  };
  const Case cases[] = {
      {"data/iemDualLanes.csv", 1,
       "1 Liver-D2 1 ATTACTCG TATAGCCT; 1 Liver-D9 2 TCCGGAGA TATAGCCT"},
      {"data/iemDualLanes.csv", 2,
       "2 Liver-D2 1 ATTACTCG TATAGCCT; 2 Blood_ctl 3 CGCTCATT ATAGAGGC"},
      {"data/iemDualLanes.csv", 3, ""},
      {"data/bclConvertNoLane.csv", 5,
       "0 Tumour_01 1 GAACTGAGCG CGCTCCACGA; 0 Normal_01 2 AGGTCAGATA TATCTTGTAG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " lane " + std::to_string(c.lane));
    CsvSheet sheet;
    std::string error;
    ASSERT_TRUE(CsvSheet::load(c.path, sheet, error)) << error;
    EXPECT_EQ(c.want, summary(sheet.rowsForLane(c.lane)));
  }
}

// The bounds are tried from both sides: 1000 is read, while 1001 and -1 are refused. The message
// repeats the key as the sheet spells it, although keys match in any case.
TEST(CsvSheet, ReadsTheMismatchesAllowedPerIndexFromTheSettings) {
  struct Case {
    const char* settings;
    int first, second;  // -1: none given
    const char* error;  // nullptr: read
  };
  // clang-format off
  const Case cases[] = {
      {"", -1, -1, nullptr},
      {"[Settings]\nBarcodeMismatchesIndex1,1\nBarcodeMismatchesIndex2,0\n", 1, 0, nullptr},
      {"[BCLConvert_Settings],,\nbarcodemismatchesindex2,2,,\n", -1, 2, nullptr},
      // an empty value gives none, as a missing line does; the last line of a key wins
      {"[Settings]\nBarcodeMismatchesIndex1,\nBarcodeMismatchesIndex2\n", -1, -1, nullptr},
      {"[Settings]\nBarcodeMismatchesIndex1,2\nBarcodeMismatchesIndex1,0\n", 0, -1, nullptr},
      {"[Settings]\nBarcodeMismatchesIndex1,1000\n", 1000, -1, nullptr},
      // only the settings' sections say it
      {"[Header]\nBarcodeMismatchesIndex1,x\n", -1, -1, nullptr},
      {"[Settings]\nBarcodeMismatchesIndex1,one\n", -1, -1,
       "sample sheet 's.csv', line 2: BarcodeMismatchesIndex1 'one' is not a number from 0 to 1000"},
      {"[Settings]\nBarcodeMismatchesIndex2,1001\n", -1, -1,
       "sample sheet 's.csv', line 2: BarcodeMismatchesIndex2 '1001' is not a number from 0 to 1000"},
      {"[Settings]\n\nbarcodeMismatchesIndex2,-1\n", -1, -1,
       "sample sheet 's.csv', line 3: barcodeMismatchesIndex2 '-1' is not a number from 0 to 1000"},
      {"[Settings]\nBarcodeMismatchesIndex1,1 0\n", -1, -1,
       "sample sheet 's.csv', line 2: BarcodeMismatchesIndex1 '1 0' is not a number from 0 to 1000"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Both orders below parse into this same sheet, so the second parse starts from an object
    // already used.
    CsvSheet sheet;
    std::string error;
    // the settings may stand before the table or after it
    for (bool after : {false, true}) {
      std::string table = "[Data]\nSample_ID,index,index2\nA,ACGT,GGCC\n";
      std::string text = after ? table + c.settings : std::string(c.settings) + table;
      // One check covers both outcomes: a case without an expected error has to parse, and one
      // with an error has to fail.
      ASSERT_EQ(c.error == nullptr, CsvSheet::parse(text, "s.csv", sheet, error)) << error;
      if (c.error != nullptr) {
        // the line number is that of the settings before the table
        if (!after) {
          EXPECT_EQ(c.error, error);
        }
        // After a refused sheet the counts are not compared, so the -1 values in those cases play
        // no part.
        continue;
      }
      EXPECT_EQ(c.first, sheet.barcodeMismatches[0]);
      EXPECT_EQ(c.second, sheet.barcodeMismatches[1]);
    }
  }
}

TEST(CsvSheet, NamesTheRunAfterItsHeader) {
  struct Case {
    const char* header;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {"", ""},
      {"[Header]\nRunName,Run214\n", "Run214"},
      {"[Header],,\nIEMFileVersion,4\nExperiment Name,exp 7,,\n", "exp 7"},
      // a sheet's RunName wins over its experiment, wherever each stands
      {"[Header]\nExperiment Name,exp 7\nRunName,Run214\n", "Run214"},
      {"[Header]\nrunname,Run214\nexperiment name,exp 7\n", "Run214"},
      // an empty name gives none; only the header says it
      {"[Header]\nRunName,\nExperiment Name,exp 7\n", "exp 7"},
      {"[Settings]\nRunName,Run214\n", ""},
      {"[Header]\n\"RunName\",\"a, b\"\n", "a, b"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    CsvSheet sheet;
    std::string error;
    // A sheet without a sample table is refused, so each header gets the smallest valid one. The
    // headers end in a line end, which puts [Data] on a line of its own.
    std::string text = std::string(c.header) + "[Data]\nSample_ID,index\nA,ACGT\n";
    ASSERT_TRUE(CsvSheet::parse(text, "s.csv", sheet, error)) << error;
    EXPECT_EQ(c.want, sheet.runName);
  }
}

TEST(CsvSheet, KeepsTheDescriptiveColumns) {
  CsvSheet sheet;
  std::string error;
  ASSERT_TRUE(CsvSheet::load("data/iemDualLanes.csv", sheet, error)) << error;
  // Stops the test before rows[3] is read from a shorter list.
  ASSERT_EQ(4u, sheet.rows.size());
  EXPECT_EQ("Data", sheet.section);
  EXPECT_TRUE(sheet.hasLaneColumn);
  EXPECT_EQ("Liver day 2", sheet.rows[0].sampleName);
  EXPECT_EQ("Hepato", sheet.rows[0].project);
  EXPECT_EQ("Biopsy, day 2", sheet.rows[0].description);
  EXPECT_EQ("said \"control\"", sheet.rows[3].description);
  // This is the row's line in the file itself, so adding or removing lines above it in
  // data/iemDualLanes.csv changes the number.
  EXPECT_EQ(26, sheet.rows[3].line);
}

TEST(CsvSheet, TellsVendorSheetsFromOwnSheets) {
  struct Case {
    const char* text;
    bool csv;
  };
  // The section line need not come first, and blanks or quotes may stand before its bracket. A
  // bracket that is not closed, as in "[Data", or one in the middle of a line, as in Liver [left],
  // does not count.
  const Case cases[] = {{"[Header]\n", true},
                        {"\xEF\xBB\xBF[Data]\r\n", true},
                        {"# own sheet\n  [BCLConvert_Data]\n", true},
                        {"\"[Header]\",,\n", true},
                        {"\"\"[Data]\n", true},
                        {"\"[Data\"\n", false},
                        {"ACGT s1.fq\n", false},
                        {"ACGT CCGG s1.fq\tLiver [left]\n", false},
                        {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.csv, CsvSheet::looksLikeCsv(c.text));
  }
}

TEST(CsvSheet, NamesFilesAsPipelinesExpect) {
  // The lane is padded to three digits, so 1 gives L001 and 8 gives L008.
  EXPECT_EQ("Liver-D2_S1_L001_R1_001.fastq.gz", laneFileName("Liver-D2_S1", 1, 1));
  EXPECT_EQ("B_S12_L008_R3_001.fastq.gz", laneFileName("B_S12", 8, 3));
  // Given as text, the read takes the place of the whole "R3", so a caller that wants the R has to
  // pass it.
  EXPECT_EQ("B_S12_L008_{read}_001.fastq.gz", laneFileName("B_S12", 8, "{read}"));
}

// The two calls fail at different steps: the missing file cannot be opened, while a folder opens
// but cannot be read. The numbers are Linux's ENOENT (2) and EISDIR (21). Both calls share one
// string, so the second message has to replace the first and not follow it.
TEST(CsvSheet, FailsOnAFileItCannotRead) {
  CsvSheet sheet;
  std::string error;
  EXPECT_FALSE(CsvSheet::load("data/absent.csv", sheet, error));
  EXPECT_EQ("failed to open sample sheet 'data/absent.csv', errno=2", error);
  EXPECT_FALSE(CsvSheet::load("data", sheet, error));
  EXPECT_EQ("failed to read sample sheet 'data', errno=21", error);
}
