/*
 * Checks how a run description in XML becomes a RunInfo: which texts are accepted, which values
 * come out, and the exact message for a refusal. Texts built here go straight to RunInfo::parse,
 * which hands its message back in a string. Files on disk go through RunInfo::load, which prints
 * its message to stderr, where stderrOf catches it. Parsed reads and tiles are flattened to short
 * strings, so one comparison covers both their values and their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runFolderSupport.h"
#include "runInfo.h"

namespace {

// The reads as "name:cycles@firstCycle", joined by spaces.
std::string readsOf(const RunInfo& info) {
  std::string text;
  for (const RunRead& read : info.reads) {
    if (!text.empty()) text += ' ';
    // Cycles count from 1, so a read R1 of 151 cycles and a read I1 of 10 after it give "R1:151@1
    // I1:10@152": I1 starts at 1 + 151.
    text += read.name + ":" + std::to_string(read.cycles) + "@" + std::to_string(read.firstCycle);
  }
  return text;
}

// Joins the tiles as lane_tile in the order info holds them, without sorting, so a changed order
// shows. No tiles give an empty string.
std::string tilesOf(const RunInfo& info) {
  std::string text;
  for (const RunTile& tile : info.tiles) {
    if (!text.empty()) text += ' ';
    text += std::to_string(tile.lane) + "_" + std::to_string(tile.tile);
  }
  return text;
}

// Holds no line break, so a layout appended to it in a body stays on the same line of the
// description.
const std::string kReads =
    "<Reads><Read Number=\"1\" NumCycles=\"151\" IsIndexedRead=\"N\"/>"
    "<Read Number=\"2\" NumCycles=\"10\" IsIndexedRead=\"Y\"/></Reads>";

// A description with run, flow cell, instrument and reads, body in place of the reads.
std::string describe(const std::string& body = kReads,
                     const std::string& run = "Id=\"run7\" Number=\"7\"") {
  return "<?xml version=\"1.0\"?>\n<RunInfo Version=\"2\">\n<Run " + run +
         ">\n<Flowcell>HFLOW</Flowcell>\n<Instrument>M1</Instrument>\n" + body +
         "\n</Run>\n</RunInfo>\n";
}

}  // namespace

TEST(RunInfo, ReadsTheRealDescriptions) {
  SKIP_WITHOUT_RUN_FOLDERS();
  // cycles is the sum over the reads, index reads included: 151 + 8 + 8 + 151 = 318 for the second
  // folder, whose last read starts at 1 + 151 + 8 + 8 = 168.
  struct Case {
    const char* folder;
    const char* reads;
    int laneCount;
    int cycles;
  };
  const Case cases[] = {
      {"125T125T", "R1:125@1 R2:125@126", 2, 250},
      {"151T8B8B151T_cbcl", "R1:151@1 I1:8@152 I2:8@160 R2:151@168", 1, 318},
      {"25T8B25T", "R1:25@1 I1:8@26 R2:25@34", 1, 58},
      {"25T8B8B25T", "R1:25@1 I1:8@26 I2:8@34 R2:25@42", 2, 66},
      {"25T8B8B25T_hiseqx", "R1:25@1 I1:8@26 I2:8@34 R2:25@42", 1, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    RunInfo info;
    // load reports to stderr, so its output is caught to show that a good file prints nothing. The
    // check in the lambda is an EXPECT because an ASSERT would return from the lambda alone and
    // the test would go on.
    std::string messages =
        stderrOf([&] { EXPECT_TRUE(RunInfo::load(realFolder(c.folder) + "/RunInfo.xml", info)); });
    EXPECT_EQ("", messages);
    EXPECT_EQ(c.reads, readsOf(info));
    EXPECT_EQ(c.laneCount, info.laneCount);
    EXPECT_EQ(c.cycles, info.totalCycles());
    EXPECT_EQ("machine1", info.instrument);
    EXPECT_EQ("abcdeACXX", info.flowcell);
    EXPECT_EQ(1u, info.runNumber);
    EXPECT_EQ("181218_machine1_0001_abcdeACXX", info.runId);
    EXPECT_EQ("", tilesOf(info));
  }
}

TEST(RunInfo, ReadsWhatARunNeedsFromAnyWellFormedText) {
  struct Case {
    const char* name;
    std::string text;
    const char* reads;
    const char* instrument;
    const char* flowcell;
    unsigned run;
    int laneCount;
    const char* tiles;
  };
  // The reads stand in the order 2, 4, 1, 3 but are expected by Number, with first cycles 1, 101,
  // 109 and 117. The text also mixes attribute orders, an extra attribute and both ways to close
  // an empty element.
  const std::string twoIndexes =
      "<Reads>\r\n <Read IsIndexedRead='Y' NumCycles='8' Number='2'/>\r\n"
      " <Read Number=\"4\" NumCycles=\"100\" IsIndexedRead=\"N\" IsReverseComplement=\"N\"/>\r\n"
      " <Read Number=\"1\" NumCycles=\"100\" IsIndexedRead=\"N\"></Read>\r\n"
      " <Read Number=\"3\" NumCycles=\"8\" IsIndexedRead=\"Y\" />\r\n</Reads>";
  // Without a FlowcellLayout the lane count is 0 and there are no tiles. In the third case the
  // flow cell is pieced together from "H2" in CDATA, &#x41; for A and a plain Y, giving H2AY.
  // &#49; is the digit 1, and blanks around the instrument and the run number are dropped.
  const Case cases[] = {
      {"the usual", describe(), "R1:151@1 I1:10@152", "M1", "HFLOW", 7, 0, ""},
      {"reads in any order, CR LF, single quotes", describe(twoIndexes),
       "R1:100@1 I1:8@101 I2:8@109 R2:100@117", "M1", "HFLOW", 7, 0, ""},
      {"comments, CDATA, references and unknown elements",
       "<!-- written by hand -->\n<!DOCTYPE RunInfo>\n<RunInfo><Run Number=\" 12 \">"
       "<Flowcell><![CDATA[H2]]>&#x41;Y</Flowcell><Date>x &lt; y</Date>"
       "<Instrument> A&amp;B&#49; </Instrument><Extra a=\"&quot;\"><Deeper/></Extra>" +
           kReads + "</Run></RunInfo>",
       "R1:151@1 I1:10@152", "A&B1", "H2AY", 12, 0, ""},
      {"lanes and tiles",
       describe(kReads + "<FlowcellLayout LaneCount=\"2\" SurfaceCount=\"2\"><TileSet "
                         "TileNamingConvention=\"FourDigit\"><Tiles><Tile>2_1101</Tile>"
                         "<Tile>1_2102</Tile>\n<Tile> 1_1101 </Tile></Tiles></TileSet>"
                         "</FlowcellLayout>"),
       "R1:151@1 I1:10@152", "M1", "HFLOW", 7, 2, "2_1101 1_2102 1_1101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunInfo info;
    std::string error;
    ASSERT_TRUE(RunInfo::parse(c.text, "RunInfo.xml", info, error)) << error;
    EXPECT_EQ(c.reads, readsOf(info));
    EXPECT_EQ(c.instrument, info.instrument);
    EXPECT_EQ(c.flowcell, info.flowcell);
    EXPECT_EQ(c.run, info.runNumber);
    EXPECT_EQ(c.laneCount, info.laneCount);
    EXPECT_EQ(c.tiles, tilesOf(info));
  }
  RunInfo info;
  std::string error;
  // Index 3 is the case with lanes and tiles; a case put before it means changing this number.
  ASSERT_TRUE(RunInfo::parse(cases[3].text, "RunInfo.xml", info, error));
  // The tiles come back in the order of the text, 2102 before 1101. A lane without tiles gives an
  // empty vector, even lane 3, which lies beyond the LaneCount of 2.
  EXPECT_EQ((std::vector<unsigned>{2102, 1101}), info.tilesOfLane(1));
  EXPECT_EQ((std::vector<unsigned>{1101}), info.tilesOfLane(2));
  EXPECT_EQ((std::vector<unsigned>{}), info.tilesOfLane(3));
}

TEST(RunInfo, RefusesTextsARunCannotBeReadBy) {
  struct Case {
    std::string text;
    // The whole message, not a part. A fault tied to one element carries its line; one that
    // concerns the description as a whole, such as gaps in the read numbers, names just the file.
    const char* error;
  };
  // The cases with several reads derive theirs from this one: replacing "1" with its quotes
  // changes Number but leaves NumCycles at 20, and replacing "N" makes an index read.
  const std::string read1 = "<Read Number=\"1\" NumCycles=\"20\" IsIndexedRead=\"N\"/>";
  auto reads = [](const std::string& inside) { return "<Reads>" + inside + "</Reads>"; };
  // clang-format off
  const Case cases[] = {
    {"", "run info 'r.xml', line 1: no root element"},
    {"<RunInfo>", "run info 'r.xml', line 1: <RunInfo> is not closed"},
    {"<Other/>", "run info 'r.xml', line 1: the root element is <Other>, not <RunInfo>"},
    {"<RunInfo></Run>", "run info 'r.xml', line 1: </Run> closes <RunInfo>"},
    {"<RunInfo/><RunInfo/>", "run info 'r.xml', line 1: a second root element"},
    {"<RunInfo/>\ntext", "run info 'r.xml', line 2: text outside the root element"},
    {"<RunInfo a=1/>", "run info 'r.xml', line 1: attribute a of <RunInfo> is not quoted"},
    {"<RunInfo a=\"1\" a=\"2\"/>", "run info 'r.xml', line 1: attribute a stands twice in <RunInfo>"},
    {"<RunInfo>&nbsp;</RunInfo>", "run info 'r.xml', line 1: an unknown reference &nbsp;"},
    {"<RunInfo>\n<!-- open", "run info 'r.xml', line 2: a comment is not closed"},
    {"<!DOCTYPE RunInfo [<!ENTITY x \"y\">]><RunInfo/>",
     "run info 'r.xml', line 1: a DOCTYPE with an internal subset"},
    {"<RunInfo/>", "run info 'r.xml': no <Run> in <RunInfo>"},
    {"<RunInfo><Run/></RunInfo>",
     "run info 'r.xml', line 1: <Run> has no run number (a Number of digits)"},
    {"<RunInfo><Run Number=\"-1\"/></RunInfo>",
     "run info 'r.xml', line 1: <Run> has no run number (a Number of digits)"},
    {"<RunInfo><Run Number=\"1\"/><Run Number=\"2\"/></RunInfo>",
     "run info 'r.xml', line 1: a second <Run>"},
    {replaceAll(describe(), "<Flowcell>HFLOW</Flowcell>", ""),
     "run info 'r.xml': no <Flowcell> of printable characters without ':' or space"},
    {replaceAll(describe(), "<Instrument>M1", "<Instrument>M:1"),
     "run info 'r.xml': no <Instrument> of printable characters without ':' or space"},
    {replaceAll(describe(), "<Instrument>M1", "<Instrument>M 1"),
     "run info 'r.xml': no <Instrument> of printable characters without ':' or space"},
    {describe("<Reads/>"), "run info 'r.xml': no <Read> in <Reads>"},
    {describe(reads("<Read NumCycles=\"20\" IsIndexedRead=\"N\"/>")),
     "run info 'r.xml', line 6: a <Read> without a Number from 1 to 100"},
    {describe(reads(read1 + read1)), "run info 'r.xml', line 6: read 1 stands twice"},
    {describe(reads("<Read Number=\"1\" NumCycles=\"0\" IsIndexedRead=\"N\"/>")),
     "run info 'r.xml', line 6: read 1 has no NumCycles from 1 to 100000"},
    {describe(reads("<Read Number=\"1\" NumCycles=\"20x\" IsIndexedRead=\"N\"/>")),
     "run info 'r.xml', line 6: read 1 has no NumCycles from 1 to 100000"},
    {describe(reads("<Read Number=\"1\" NumCycles=\"20\" IsIndexedRead=\"yes\"/>")),
     "run info 'r.xml', line 6: read 1 has no IsIndexedRead of Y or N"},
    {describe(reads(read1 + "<Read Number=\"3\" NumCycles=\"8\" IsIndexedRead=\"Y\"/>")),
     "run info 'r.xml': the reads are numbered 1 to 3 with gaps"},
    {describe(reads("<Read Number=\"1\" NumCycles=\"8\" IsIndexedRead=\"Y\"/>")),
     "run info 'r.xml': every read is an index read"},
    {describe(reads(read1 + replaceAll(read1, "\"1\"", "\"2\"") +
                    replaceAll(read1, "\"1\"", "\"3\""))),
     "run info 'r.xml': more than two reads that are not index reads"},
    {describe(reads(read1 + replaceAll(replaceAll(read1, "\"1\"", "\"2\""), "\"N\"", "\"Y\"") +
                    replaceAll(replaceAll(read1, "\"1\"", "\"3\""), "\"N\"", "\"Y\"") +
                    replaceAll(replaceAll(read1, "\"1\"", "\"4\""), "\"N\"", "\"Y\""))),
     "run info 'r.xml': more than two index reads"},
    {describe(kReads + "<FlowcellLayout LaneCount=\"0\"/>"),
     "run info 'r.xml', line 6: LaneCount is not from 1 to 99"},
    {describe(kReads + "<FlowcellLayout><TileSet><Tiles><Tile>1101</Tile></Tiles></TileSet>"
                       "</FlowcellLayout>"),
     "run info 'r.xml', line 6: a <Tile> that is not <lane>_<tile>: '1101'"},
    {describe(kReads + "<FlowcellLayout><TileSet><Tiles><Tile>1_1101</Tile><Tile>1_1101</Tile>"
                       "</Tiles></TileSet></FlowcellLayout>"),
     "run info 'r.xml', line 6: tile 1_1101 stands twice"},
    {describe(kReads + "<FlowcellLayout LaneCount=\"1\"><TileSet><Tiles><Tile>2_1101</Tile>"
                       "</Tiles></TileSet></FlowcellLayout>"),
     "run info 'r.xml': tile 2_1101 lies beyond LaneCount 1"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RunInfo info;
    std::string error;
    EXPECT_FALSE(RunInfo::parse(c.text, "r.xml", info, error));
    EXPECT_EQ(c.error, error);
  }
}

TEST(RunInfo, LoadSaysWhyAFileCannotBeRead) {
  ScratchFolder scratch;
  struct Case {
    std::string path;
    std::string message;
  };
  writeBytes(scratch.path() + "/bad.xml", "<RunInfo>");
  // Opening, reading and parsing fail in turn. On Linux errno 2 means a missing file and 21 a
  // directory, which can be opened for reading but not read. The messages end with a line break
  // because load prints them, while parse returns its message without one.
  const Case cases[] = {
      {scratch.path() + "/none.xml",
       "failed to open run info '" + scratch.path() + "/none.xml', errno=2\n"},
      {scratch.path(), "failed to read run info '" + scratch.path() + "', errno=21\n"},
      {scratch.path() + "/bad.xml",
       "run info '" + scratch.path() + "/bad.xml', line 1: <RunInfo> is not closed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunInfo info;
    std::string messages = stderrOf([&] { EXPECT_FALSE(RunInfo::load(c.path, info)); });
    EXPECT_EQ(c.message, messages);
  }
}
