/*
 * Drives Target, the output file of the program, through its life: construct, choose compression
 * and sharing, open, write, finish, close, takeName. Text goes to a temporary file beside the
 * destination until takeName, so the tests read getPath() only after close() and takeName() have
 * both succeeded. Several tests write one text in different ways, such as by the calling thread
 * and by a CompressionPool, and require identical bytes. The tests of a process share the folder
 * from tempDir, so each uses file names or a subfolder of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "target.h"
#include "testSupport.h"

static std::string tempDir() {
  // tests run in parallel processes: each makes a folder of its own, never one that an earlier
  // process of the same number left behind
  static const std::string dir = [] {
    // mkdtemp replaces the X's in place, so pattern holds the name of the folder made when it is
    // returned.
    std::string pattern = testing::TempDir() + "targetTest.XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(&pattern[0]));
    return pattern;
  }();
  return dir;
}

// A file that cannot be opened reads as "", the same as an empty one; where the difference
// matters, a test needs access() or a size check as well.
static std::string readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Target, NamesFilesByTheSuffixRule) {
  std::string dir = tempDir();
  // The folder must exist before the "sub/s1.fq" case, because constructing a Target with a
  // missing directory ends the process.
  mkdir((dir + "/sub").c_str(), 0755);
  // The suffix is added only when compressing, without noSuffix, and when the name does not
  // already end in ".gz". That match is case-sensitive, so "s1.FQ.GZ" gains a second suffix. A
  // dest of "." adds nothing, any other is joined with a slash and not tidied ("./" gives
  // ".//s1.fq"), and an absolute name ignores dest, which is why "elsewhere" need not exist.
  struct Case {
    std::string name;
    std::string dest;
    bool compress;
    bool noSuffix;
    std::string path;
  };
  // clang-format off
  const Case cases[] = {
      {"s1.fq", ".", false, false, "s1.fq"},
      {"s1.fq", ".", true, false, "s1.fq.gz"},
      {"s1.fq", ".", true, true, "s1.fq"},
      {"s1.fq.gz", ".", true, false, "s1.fq.gz"},
      {"s1.fq.gz", ".", false, false, "s1.fq.gz"},
      {"s1.FQ.GZ", ".", true, false, "s1.FQ.GZ.gz"},
      {"ab", ".", true, false, "ab.gz"},
      {".gz", ".", true, false, ".gz"},
      {"s1.fq", dir, false, false, dir + "/s1.fq"},
      {"s1.fq", dir + "/", false, false, dir + "//s1.fq"},
      {"s1.fq", "./", false, false, ".//s1.fq"},
      {dir + "/abs.fq", "elsewhere", true, false, dir + "/abs.fq.gz"},
      {"sub/s1.fq", dir, false, false, dir + "/sub/s1.fq"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.dest);
    Target target(c.name, c.dest, c.compress, c.noSuffix);
    EXPECT_EQ(c.path, target.getPath());
  }
}

TEST(Target, DirectoryCheckNamesPathAndDirectory) {
  // A name without a slash has no directory part to look up. Unlike the constructor, destOK
  // returns false on a bad directory and lets the caller go on.
  EXPECT_TRUE(destOK("plain.fq"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(destOK("/nonexistent/dir/s1.fq"));
  EXPECT_EQ(
      "Unmatched reads output '/nonexistent/dir/s1.fq': Destination dir '/nonexistent/dir' not "
      "found or not a directory.  Quitting.\n",
      testing::internal::GetCapturedStderr());
}

TEST(TargetDeathTest, AMissingDirectoryEndsTheProcessWith255) {
  // EXPECT_EXIT runs the constructor in a child process, so its exit does not end the test run.
  EXPECT_EXIT(Target("s1.fq", "/nonexistent/out", false, false), testing::ExitedWithCode(255),
              "Destination dir '/nonexistent/out' not found or not a directory");
  // A path that exists but is a plain file must be refused just like a missing one.
  std::string file = tempDir() + "/aFile";
  std::ofstream(file) << "x";
  EXPECT_EXIT(Target("s1.fq", file, false, false), testing::ExitedWithCode(255),
              "not found or not a directory");
}

TEST(Target, WritesExactBytesPlainAndCompressed) {
  std::string dir = tempDir();
  std::string longLine(100000, 'G');
  // Holds what text handling could spoil: a line of 100000 characters, a carriage return, printf
  // directives and a NUL. The length 6 keeps the NUL and the 'x' after it in the string.
  std::string text = "@r1 1:N:0:ACGT\n" + longLine + "\n+\r\n" + std::string("%s%n\0x", 6) + "\n";
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Target target("exact.fq", dir, compress, false);
    ASSERT_TRUE(target.open());
    ASSERT_TRUE(target.open());  // a second open changes nothing
    // The first 15 characters go through the overload for C strings, the rest through the one with
    // a length, which must carry the NUL.
    EXPECT_TRUE(target.write("@r1 1:N:0:ACGT\n"));
    EXPECT_TRUE(target.write(text.data() + 15, text.size() - 15));
    EXPECT_TRUE(target.close() && target.takeName());
    EXPECT_TRUE(target.close());
    if (compress) {
      std::string raw = readRaw(target.getPath());
      ASSERT_GE(raw.size(), 2u);
      // The gzip magic bytes are checked separately because readThroughZlib would also accept a
      // file left uncompressed.
      EXPECT_EQ('\x1f', raw[0]);
      EXPECT_EQ('\x8b', raw[1]);
      EXPECT_EQ(text, readThroughZlib(target.getPath()));
    } else {
      EXPECT_EQ(text, readRaw(target.getPath()));
    }
  }
}

TEST(Target, ManyTargetsOpenAtOnceKeepTheirOwnText) {
  // hundreds of open targets share their buffers' memory; every file must still get exactly
  // its own records, also when the targets are opened again after all were closed
  std::string dir = tempDir();
  const int kTargets = 300;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<Target>> targets;
    std::vector<std::string> want(kTargets);
    for (int t = 0; t < kTargets; t++) {
      targets.emplace_back(new Target("many" + std::to_string(t) + ".fq", dir, t % 3 == 0, false));
      ASSERT_TRUE(targets.back()->open());
    }
    for (int n = 0; n < 60000; n++) {
      // 7919 shares no factor with 300, so the records jump from target to target and each target
      // gets exactly 200 of the 60000. The round shifts which record goes where.
      size_t t = static_cast<size_t>((n * 7919 + round) % kTargets);
      std::string record = "@r" + std::to_string(n) + "\n" +
                           std::string(static_cast<size_t>(n % 200), 'A') + "\n+\n" +
                           std::string(static_cast<size_t>(n % 200), 'I') + "\n";
      ASSERT_TRUE(targets[t]->write(record.data(), record.size()));
      want[t] += record;
    }
    for (int t = 0; t < kTargets; t++) {
      Target& target = *targets[static_cast<size_t>(t)];
      ASSERT_TRUE(target.close() && target.takeName());
      EXPECT_EQ(want[static_cast<size_t>(t)],
                t % 3 == 0 ? readThroughZlib(target.getPath()) : readRaw(target.getPath()))
          << target.getPath();
    }
  }
}

TEST(Target, ReopeningEmptiesTheFile) {
  Target target("again.fq", tempDir(), false, false);
  ASSERT_TRUE(target.open());
  target.write("first\n");
  ASSERT_TRUE(target.close() && target.takeName());
  EXPECT_EQ("first\n", readRaw(target.getPath()));
  // Opened again and closed without a write, the target puts an empty file in place of the one
  // holding "first".
  ASSERT_TRUE(target.open());
  ASSERT_TRUE(target.close() && target.takeName());
  EXPECT_EQ("", readRaw(target.getPath()));
}

TEST(Target, FailuresAreReportedNotSwallowed) {
  Target closed("never.fq", tempDir(), false, false);
  // Writing to a target that was never opened fails, while closing it succeeds, as there is
  // nothing left to write.
  EXPECT_FALSE(closed.write("x\n"));
  EXPECT_TRUE(closed.close());

  std::string folder = tempDir();
  // Splits the folder's path into parent and last part, so that the target's own path is an
  // existing directory. The parent exists, so the constructor accepts it and the failure comes
  // from open.
  Target isDirectory(folder.substr(folder.rfind('/') + 1), folder.substr(0, folder.rfind('/')),
                     false, false);
  EXPECT_FALSE(isDirectory.open());

  CompressionPool pool(3, 6, kGzipMemberText);
  for (int kind = 0; kind < 3; kind++) {
    bool compress = kind > 0;
    CompressionPool* workers = kind == 2 ? &pool : nullptr;
    SCOPED_TRACE(compress ? workers != nullptr ? "compressed by the pool" : "compressed" : "plain");
    // /dev/full is a Linux device that refuses every write with ENOSPC. The last argument keeps
    // ".gz" off the name when compressing, which would otherwise lead away from the device.
    Target full("full", "/dev", compress, true);
    full.compressWith(6, workers);
    ASSERT_TRUE(full.open());
    std::string block(1 << 20, 'A');
    bool ok = true;
    for (int i = 0; i < 4 && ok; i++) ok = full.write(block.data(), block.size());
    // The error may show in a write or only at close, so either counts. close() stands first in
    // the expression so that it runs even after a failed write.
    ok = full.close() && ok;
    EXPECT_FALSE(ok);

    // a little text fails only when it is finally written; closing must still say so
    Target small("full", "/dev", compress, true);
    small.compressWith(6, workers);
    ASSERT_TRUE(small.open());
    EXPECT_TRUE(small.write("@r1#ACGT/1\n"));
    bool finished = small.finish();
    // the pool's workers may tell only at close
    EXPECT_TRUE(!finished || workers != nullptr);
    EXPECT_FALSE(small.close());
    // close must leave the cause in errno for the caller, also when a pool's worker met the error.
    EXPECT_EQ(ENOSPC, errno);
  }
}

// FASTQ-like text of several members: random bases, binned qualities
static std::string fastqLikeText() {
  std::string text;
  // The fixed seed makes every call return the same text, so sizes and bytes are repeatable
  // between runs.
  unsigned seed = 7;
  // Steps a linear congruential generator, whose unsigned arithmetic wraps, and returns bits 16 to
  // 30, since the low bits of such a generator repeat after short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int r = 0; text.size() < 3u * 1024 * 1024; r++) {
    text += "@A00123:42:HWKT2DRXY:1:1101:" + std::to_string(1000 + r % 30000) +
            " 1:N:0:ACGTACGT+TTGGCCAA\n";
    for (int i = 0; i < 150; i++) text += "ACGT"[next() % 4];
    text += "\n+\n";
    for (int i = 0; i < 150; i++) text += next() % 10 < 8 ? 'F' : ":,"[next() % 2];
    text += "\n";
  }
  return text;
}

TEST(Target, CompressedOutputSpansMembersAndStaysSmall) {
  std::string text = fastqLikeText();
  Target target("members.fq", tempDir(), true, false);
  ASSERT_TRUE(target.open());
  // Pieces of 1000 bytes pay no heed to where records end; the last piece is cut to what remains.
  for (size_t at = 0; at < text.size(); at += 1000) {
    ASSERT_TRUE(target.write(text.data() + at, std::min<size_t>(1000, text.size() - at)));
  }
  ASSERT_TRUE(target.close() && target.takeName());
  EXPECT_EQ(text, readThroughZlib(target.getPath()));

  // Goes in as the room available in zlibOut and comes back from compress2 as the compressed size,
  // which is what the ratio divides by.
  uLongf zlibSize = compressBound(static_cast<uLong>(text.size()));
  std::string zlibOut(zlibSize, '\0');
  compress2(reinterpret_cast<Bytef*>(zlibOut.data()), &zlibSize,
            reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6);
  double ratio =
      static_cast<double>(readRaw(target.getPath()).size()) / static_cast<double>(zlibSize);
  EXPECT_LT(ratio, 1.03) << "gzip members against one zlib stream at level 6";
}

TEST(Target, AnEmptyCompressedFileIsValidGzip) {
  Target target("empty.fq", tempDir(), true, false);
  ASSERT_TRUE(target.open());
  ASSERT_TRUE(target.close() && target.takeName());
  std::string raw = readRaw(target.getPath());
  // An empty gzip member still has a 10-byte header and an 8-byte trailer. The size check is
  // needed because a file of zero bytes would also read back as "".
  ASSERT_GE(raw.size(), 18u);
  EXPECT_EQ("", readThroughZlib(target.getPath()));
}

TEST(Target, ThePoolWritesTheSameBytesAtEachLevel) {
  // the workers' members are the ones the calling thread would make, in the same order
  std::string text = fastqLikeText();
  std::string dir = tempDir();
  CompressionPool pool(3, 1, kGzipMemberText);
  CompressionPool strongest(2, 12, kGzipMemberText);
  std::map<int, size_t> sizes;
  for (int level : {1, 12}) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::string bytes[2];
    for (int pooled = 0; pooled < 2; pooled++) {
      Target target("level" + std::to_string(pooled) + ".fq", dir, true, false);
      // The pool must have been built for the same level as the target, hence one pool for level 1
      // and another for level 12.
      target.compressWith(level, pooled == 0 ? nullptr : level == 1 ? &pool : &strongest);
      ASSERT_TRUE(target.open());
      for (size_t at = 0; at < text.size(); at += 3000) {
        ASSERT_TRUE(target.write(text.data() + at, std::min<size_t>(3000, text.size() - at)));
      }
      ASSERT_TRUE(target.close() && target.takeName());
      bytes[pooled] = readRaw(target.getPath());
      EXPECT_EQ(text, readThroughZlib(target.getPath()));
    }
    // Compared inside EXPECT_TRUE so that a difference does not print megabytes of binary data.
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the pool's file differs";
    sizes[level] = bytes[0].size();
  }
  // Shows that the level really reaches the compressor: if it were ignored, both sizes would be
  // equal.
  EXPECT_LT(sizes[12], sizes[1]);
}

TEST(Target, TakingTurnsForOpenFilesChangesNoByte) {
  // three targets written in turn with a place for one open file: each write reopens its file
  // for appending, and every file ends with the bytes it has when all stay open
  std::string text = fastqLikeText();
  std::string dir = tempDir();
  const size_t gather = 64 * 1024;  // several buffers, and gzip members, per file
  CompressionPool pool(3, 6, gather);
  for (bool compressed : {false, true}) {
    // The cast gives both list elements the same type; nullptr beside &pool would leave the list's
    // type undeducible.
    for (CompressionPool* workers : {static_cast<CompressionPool*>(nullptr), &pool}) {
      if (workers != nullptr && !compressed) continue;
      SCOPED_TRACE(std::string(compressed ? "gzip" : "plain") + (workers ? ", pool" : ""));
      std::string bytes[2][3];
      uint64_t reopened = 0;
      for (int turns = 0; turns < 2; turns++) {
        // Declared before the targets, so it is destroyed after them and their pointers to it stay
        // valid for their whole life.
        OpenFiles oneAtATime(1);
        std::vector<std::unique_ptr<Target>> targets;
        for (int t = 0; t < 3; t++) {
          std::string name = "turn" + std::to_string(turns) + "." + std::to_string(t) + ".fq";
          targets.emplace_back(new Target(name, dir, compressed, false));
          targets.back()->compressWith(6, workers);
          targets.back()->gatherText(gather);
          // Only the second run shares the single place; the first keeps all three files open and
          // supplies the bytes to compare with.
          if (turns == 1) targets.back()->shareFiles(&oneAtATime);
          ASSERT_TRUE(targets.back()->open());
        }
        size_t piece = 5000;
        // Deals the text out in turn: about 630 pieces of 5000 bytes, some 210 for each target, so
        // each file gets about 1 MiB, or 16 buffers of 64 KiB.
        for (size_t at = 0, t = 0; at < text.size(); at += piece, t = (t + 1) % 3) {
          ASSERT_TRUE(targets[t]->write(text.data() + at, std::min(piece, text.size() - at)));
        }
        for (auto& target : targets) ASSERT_TRUE(target->finish());
        for (int t = 0; t < 3; t++) {
          ASSERT_TRUE(targets[t]->close() && targets[t]->takeName());
          bytes[turns][t] = readRaw(targets[t]->getPath());
        }
        // The value kept is that of the second run, the only one whose targets use oneAtATime.
        reopened = oneAtATime.reopened();
      }
      for (int t = 0; t < 3; t++) EXPECT_TRUE(bytes[0][t] == bytes[1][t]) << "file " << t;
      // Guards the comparison above: without real reopening, equal bytes would prove nothing about
      // taking turns.
      EXPECT_GT(reopened, 3u);
    }
  }
}

TEST(Target, BgzfIsTheSameWithTheCallerOrThePoolAndEndsOnlyAtClose) {
  std::string text = fastqLikeText();
  std::string dir = tempDir();
  CompressionPool pool(3, 6, kBgzfMemberText, true);
  std::string bytes[2];
  for (int pooled = 0; pooled < 2; pooled++) {
    SCOPED_TRACE(pooled ? "compressed by the pool" : "compressed by the caller");
    Target target("blocked" + std::to_string(pooled) + ".fq", dir, true, false);
    // The target's block format flag and the pool's last constructor argument must agree, as must
    // the level.
    target.compressWith(6, pooled == 0 ? nullptr : &pool, true);
    ASSERT_TRUE(target.open());
    for (size_t at = 0; at < text.size(); at += 3000) {
      ASSERT_TRUE(target.write(text.data() + at, std::min<size_t>(3000, text.size() - at)));
    }
    // finishing writes the last block of text but does not end the file
    ASSERT_TRUE(target.finish());
    ASSERT_TRUE(target.close() && target.takeName());
    bytes[pooled] = readRaw(target.getPath());
    EXPECT_EQ(text, readThroughZlib(target.getPath()));
    // every block full of text but the last one and the empty block, which comes once, at the end
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes[pooled].data());
    std::vector<size_t> texts;
    for (size_t at = 0; at < bytes[pooled].size();) {
      BgzfMember member = parseBgzfMember(raw + at, bytes[pooled].size() - at);
      // Stops the walk at anything that is not a whole block, before its blockSize is used to move
      // on.
      ASSERT_EQ(BgzfMember::BLOCK, member.kind) << "at " << at;
      texts.push_back(bgzfTextSize(raw + at, member.blockSize));
      at += member.blockSize;
    }
    // The division rounds up and one is added for the empty block: text of two and a half blocks
    // gives 3 + 1 = 4.
    ASSERT_EQ((text.size() + kBgzfBlockText - 1) / kBgzfBlockText + 1, texts.size());
    // Needs a text whose length is not a multiple of kBgzfBlockText; for an exact multiple the
    // remainder is 0 although the last block of text is full. Keep this in mind when changing
    // fastqLikeText.
    EXPECT_EQ(text.size() % kBgzfBlockText, texts[texts.size() - 2]);
    EXPECT_EQ(0u, texts.back());
    EXPECT_EQ(std::vector<size_t>(texts.size() - 2, kBgzfBlockText),
              std::vector<size_t>(texts.begin(), texts.end() - 2));
  }
  EXPECT_TRUE(bytes[0] == bytes[1]) << "the pool's file differs";
}

TEST(Target, ReplacesItsFileOnlyWhenItTakesItsName) {
  std::string dir = tempDir() + "/replace";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/real").c_str(), 0755);
  auto put = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
  put(dir + "/s1.fq", "old\n");
  put(dir + "/s1.fq.fai", "index\n");
  put(dir + "/s1.fq.gzi", "index\n");
  put(dir + "/real/s2.fq", "old\n");
  // A relative link is resolved from the folder it lies in, so "real/s2.fq" means the file under
  // dir, whatever the working directory is.
  ASSERT_EQ(0, symlink("real/s2.fq", (dir + "/link.fq").c_str()));
  struct Case {
    const char* name;
    std::string replaced;   // the file the output takes the place of
    std::string temporary;  // where it is written until then
  };
  // The temporary file lies beside the file to be replaced, with a leading dot and a suffix. For
  // link.fq that is the folder real/, next to the file the link names, not next to the link.
  const Case cases[] = {{"s1.fq", dir + "/s1.fq", dir + "/.s1.fq.quillsplit-partial"},
                        {"link.fq", dir + "/real/s2.fq", dir + "/real/.s2.fq.quillsplit-partial"},
                        {"new.fq", dir + "/new.fq", dir + "/.new.fq.quillsplit-partial"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = readRaw(c.replaced);
    Target target(c.name, dir, false, false);
    ASSERT_TRUE(target.open());
    ASSERT_TRUE(target.write("@r1\nACGT\n+\nIIII\n"));
    ASSERT_TRUE(target.close());
    // Closing alone must not touch the earlier file: the complete new text still stands under the
    // temporary name. For new.fq both reads give "", as there is no file yet.
    EXPECT_EQ(before, readRaw(c.replaced));
    EXPECT_EQ("@r1\nACGT\n+\nIIII\n", readRaw(c.temporary));
    ASSERT_TRUE(target.takeName());
    EXPECT_EQ("@r1\nACGT\n+\nIIII\n", readRaw(c.replaced));
    EXPECT_NE(0, access(c.temporary.c_str(), F_OK));
  }
  // the index of the file replaced went with it; the link still names its file
  EXPECT_NE(0, access((dir + "/s1.fq.fai").c_str(), F_OK));
  EXPECT_NE(0, access((dir + "/s1.fq.gzi").c_str(), F_OK));
  struct stat link;
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(0, lstat((dir + "/link.fq").c_str(), &link));
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST(Target, AFailedRunLeavesEarlierFilesAsTheyWere) {
  std::string dir = tempDir() + "/failed";
  mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "/s1.fq") << "old\n";
  // Compressing without the suffix aims at s1.fq itself, the file that already holds "old".
  Target target("s1.fq", dir, true, true);
  ASSERT_TRUE(target.open());
  ASSERT_TRUE(target.write("@r1\nACGT\n+\nIIII\n"));
  ASSERT_TRUE(target.close());
  // The target was closed but never took its name, so its temporary file is still pending and is
  // removed here.
  Staging::discardAll();
  EXPECT_EQ("old\n", readRaw(dir + "/s1.fq"));
  EXPECT_NE(0, access((dir + "/.s1.fq.quillsplit-partial").c_str(), F_OK));
}

TEST(Target, AParkedFileThatWasRemovedIsNotMadeAnew) {
  std::string dir = tempDir() + "/parked";
  mkdir(dir.c_str(), 0755);
  OpenFiles oneAtATime(1);
  Target first("a.fq", dir, false, false);
  Target second("b.fq", dir, false, false);
  // The gathered size equals the block written below, so each write fills the buffer and has to
  // reach the file instead of waiting in memory.
  first.gatherText(4096);
  second.gatherText(4096);
  for (Target* target : {&first, &second}) {
    target->shareFiles(&oneAtATime);
    ASSERT_TRUE(target->open());
  }
  std::string block(4096, 'A');
  ASSERT_TRUE(first.write(block.data(), block.size()));
  ASSERT_TRUE(second.write(block.data(), block.size()));  // parks the first
  std::string temporary = dir + "/.a.fq.quillsplit-partial";
  ASSERT_EQ(0, unlink(temporary.c_str()));
  testing::internal::CaptureStderr();
  // The file has to be reopened for appending. Creating it afresh would silently lose the first
  // 4096 bytes, so the write must fail instead.
  EXPECT_FALSE(first.write(block.data(), block.size()));
  EXPECT_FALSE(first.close());
  // The capture spans the failed write and the failed close, so the exact match also shows that
  // the message is printed once, not twice.
  EXPECT_EQ("failed to write '" + dir + "/a.fq': its temporary file '" + temporary +
                "' was removed or replaced\n",
            testing::internal::GetCapturedStderr());
  EXPECT_NE(0, access(temporary.c_str(), F_OK));
  // The loss of one file must not affect the other target sharing the same place.
  EXPECT_TRUE(second.close());
}
