#include <gtest/gtest.h>

#include <string>

#include "outputSet.h"

TEST(OutputSet, NamesEachSegmentsFile) {
  struct Case {
    const char* name;
    OutputSet::Segment segment;
    bool marked;
    const char* expected;
  };
  const Case cases[] = {
      // the mark goes before the FASTQ ending, the longest that fits
      {"liver.fq", OutputSet::READ1, true, "liver_R1.fq"},
      {"liver.fq", OutputSet::READ2, true, "liver_R2.fq"},
      {"liver.fq.gz", OutputSet::READ2, true, "liver_R2.fq.gz"},
      {"liver.fastq", OutputSet::INDEX1, true, "liver_I1.fastq"},
      {"liver.fastq.gz", OutputSet::INDEX2, true, "liver_I2.fastq.gz"},
      {"out/liver.fastq.gz", OutputSet::READ2, true, "out/liver_R2.fastq.gz"},
      // no FASTQ ending: at the end
      {"liver", OutputSet::READ2, true, "liver_R2"},
      {"liver.txt", OutputSet::READ2, true, "liver.txt_R2"},
      {"liver.FQ", OutputSet::READ2, true, "liver.FQ_R2"},
      {".fq", OutputSet::READ2, true, "_R2.fq"},
      {"liver.gz", OutputSet::READ2, true, "liver.gz_R2"},
      // {read} says where, every time it stands, marked or not
      {"liver_{read}_001.fastq.gz", OutputSet::READ2, true, "liver_R2_001.fastq.gz"},
      {"{read}/liver_{read}.fq", OutputSet::INDEX1, true, "I1/liver_I1.fq"},
      {"liver_{read}.fq", OutputSet::READ1, false, "liver_R1.fq"},
      {"{read}{read}", OutputSet::READ2, true, "R2R2"},
      {"liver_{rea}.fq", OutputSet::READ2, true, "liver_{rea}_R2.fq"},
      // unmarked names stay as they are
      {"liver.fq", OutputSet::READ1, false, "liver.fq"},
      {"liver", OutputSet::READ1, false, "liver"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, OutputSet::nameFor(c.name, c.segment, c.marked))
        << c.name << " segment " << c.segment << (c.marked ? " marked" : "");
  }
}
