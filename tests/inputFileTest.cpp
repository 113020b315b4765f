#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "inputFile.h"

namespace {
// Ends the test program when a wait never ends, instead of leaving it hanging
struct HangLimit {
  explicit HangLimit(unsigned seconds) { alarm(seconds); }
  ~HangLimit() { alarm(0); }
};

void writeAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
}

// Everything a file gives until its end, size bytes asked at a time.
std::string readToEnd(InputFile& file, size_t size) {
  std::string all;
  std::string piece(size, '\0');
  ssize_t got;
  while ((got = file.read(piece.data(), size)) > 0) all.append(piece, 0, static_cast<size_t>(got));
  EXPECT_EQ(0, got);
  return all;
}
}  // namespace

TEST(InputGroup, StoresWhatTheOtherPipesBringWhileOneIsAwaited) {
  HangLimit limit(60);
  struct Case {
    const char* what;
    size_t ahead;      // bytes the writer puts in the first pipe before the awaited one
    bool closedFirst;  // the writer closes the first pipe before it writes the awaited one
    size_t readSize;   // bytes asked of the first file at a time
  };
  const Case cases[] = {
      {"nothing ahead", 0, false, 4096},
      {"less than a pipe holds", 1000, false, 4096},
      {"four pipes' worth", 256 << 10, false, 4096},
      {"four pipes' worth, then its end", 256 << 10, true, 100000},
      {"an ended empty pipe", 0, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int first[2], awaited[2];
    ASSERT_EQ(0, pipe(first));
    ASSERT_EQ(0, pipe(awaited));
    std::string bytes;
    for (size_t i = 0; i < c.ahead; i++) bytes += static_cast<char>('a' + i % 23);
    // one writer, as a producer in step: the awaited byte only after all of the first pipe's
    std::thread writer([&] {
      writeAll(first[1], bytes);
      if (c.closedFirst) close(first[1]);
      writeAll(awaited[1], "x");
      close(awaited[1]);
      if (!c.closedFirst) close(first[1]);
    });
    InputFile firstFile, awaitedFile;
    firstFile.start(first[0]);
    awaitedFile.start(awaited[0]);
    EXPECT_TRUE(firstFile.mayWait());
    InputGroup group;
    group.add(&firstFile);
    group.add(&awaitedFile);
    char byte = 0;
    EXPECT_EQ(1, awaitedFile.read(&byte, 1));
    EXPECT_EQ('x', byte);
    writer.join();  // done: every byte of the first pipe was taken in while the other was awaited
    EXPECT_EQ(bytes, readToEnd(firstFile, c.readSize));
    EXPECT_EQ(0, awaitedFile.read(&byte, 1));
    group.clear();
    close(first[0]);
    close(awaited[0]);
  }
}

TEST(InputGroup, LeavesRegularFilesAndFilesOfOwnThreadsAlone) {
  HangLimit limit(60);
  // a regular file never waits, so it is read when it is needed, never stored
  char path[] = "/tmp/inputFileXXXXXX";
  int regular = mkstemp(path);
  ASSERT_GE(regular, 0);
  writeAll(regular, "text");
  lseek(regular, 0, SEEK_SET);
  int owned[2], awaited[2];
  ASSERT_EQ(0, pipe(owned));
  ASSERT_EQ(0, pipe(awaited));
  InputFile regularFile, ownedFile, awaitedFile;
  regularFile.start(regular);
  ownedFile.start(owned[0]);
  awaitedFile.start(awaited[0]);
  EXPECT_FALSE(regularFile.mayWait());
  // a file that its own thread reads is that thread's to store
  ownedFile.readOnOwnThread(true);
  InputGroup group;
  group.add(&regularFile);
  group.add(&ownedFile);
  group.add(&awaitedFile);
  writeAll(owned[1], "early");
  writeAll(awaited[1], "x");
  char byte;
  EXPECT_EQ(1, awaitedFile.read(&byte, 1));
  EXPECT_EQ(0, lseek(regular, 0, SEEK_CUR));
  // still in the pipe: a thread of its own reading it now would find it there
  char early[8] = {};
  EXPECT_EQ(5, ::read(owned[0], early, sizeof early));
  EXPECT_STREQ("early", early);
  EXPECT_EQ("text", readToEnd(regularFile, 100));
  group.clear();
  for (int fd : {regular, owned[0], owned[1], awaited[0], awaited[1]}) close(fd);
  unlink(path);
}
