#include "fastqReader.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

static const size_t kReadBlock = 1 << 20;  // compressed bytes read at a time
// Text added at a time: small enough that a block's records are still in the processor's cache
// when the read loop comes to them, after the line ends were found
static const size_t kTextBlock = 256 << 10;
// Text read ahead at a time, and blocks of it waiting at most
static const size_t kAheadBlock = 4 * kTextBlock;
static const size_t kAheadDepth = 4;

FastqReader::FastqReader(bool readAhead, int blockThreads)
    : buffer(2 * kReadBlock),
      inflater(new inflate_state),
      wantReadAhead(readAhead),
      blockWorkers(blockThreads > 1 ? blockThreads - 1 : 0) {
  // the read-ahead thread resizes it within this, never beyond: it allocates nothing
  packed.reserve(kReadBlock + 2);
}

FastqReader::~FastqReader() { close(); }

bool FastqReader::open(const char* fileName, InputGroup* inputGroup) {
  close();
  // a pipe opens at once, writer or not: the files read together are all opened before any is
  // read, since their producer may open each of them before it writes to one
  int file = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  struct stat st;
  if (fstat(file, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(file);
    errno = EISDIR;
    return false;
  }
  int flags = fcntl(file, F_GETFL);
  if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
  fd = file;
  input.start(fd);
  group = inputGroup;
  if (group != nullptr) group->add(&input);
  waitForWriter = S_ISFIFO(st.st_mode);
  started = false;
  begin = end = 0;
  firstLine = 0;
  atEnd = false;
  compressed = false;
  packed.clear();
  packedEnded = false;
  errorText.clear();
  failed = false;
  return true;
}

// How many bytes at the start of a file tell its format: the gzip magic, then a gzip header's
// flags and, with an extra field, all of it (a BGZF block's size is there).
static size_t formatBytes(const uint8_t* bytes, size_t size) {
  if (size < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) return 2;
  if (size < 12) return 12;
  if ((bytes[3] & 0x04) == 0) return 10;
  return 12 + (bytes[10] | (static_cast<size_t>(bytes[11]) << 8));
}

// Reads the start of the file until its format is known (a read may return a single byte) and
// sets up its reading; false on a read error (errorText set).
bool FastqReader::start() {
  started = true;
  // a pipe without a writer yet reads as ended: wait until one has written or come and gone
  if (waitForWriter) input.awaitReadable();
  packed.resize(kReadBlock);
  size_t have = 0;
  while (have < formatBytes(packed.data(), have)) {
    ssize_t got = readFile(packed.data() + have, kReadBlock - have);
    if (got < 0) {
      packed.clear();
      return fail(strerror(errno));
    }
    if (got == 0) {
      packedEnded = true;
      break;
    }
    have += static_cast<size_t>(got);
  }
  packed.resize(have);
  blocked = startsBgzfBlock(packed.data(), packed.size());
  if (blocked) {
    // the blocks' own workers read ahead; with none to be had, the caller inflates them
    if (!blocks.start(&input, packed.data(), packed.size(), blockWorkers)) {
      blocks.start(&input, packed.data(), packed.size(), 0);
    }
    packed.clear();
    return true;
  }
  if (packed.size() >= 2 && packed[0] == 0x1f && packed[1] == 0x8b) {
    compressed = true;
    isal_inflate_init(inflater.get());
    inflater->crc_flag = ISAL_GZIP;
    inflater->next_in = packed.data();
    inflater->avail_in = static_cast<uint32_t>(packed.size());
  } else {
    memcpy(buffer.data(), packed.data(), packed.size());
    end = packed.size();
    packed.clear();
  }
  if (wantReadAhead) {
    BlockReader::Wait whileFull = nullptr;
    BlockReader::Wait whileEmpty = nullptr;
    if (input.mayWait()) {
      // a pipe's writer may write far ahead in this file before it writes the record of another
      // that the routing waits for: the thread keeps taking in the pipe's bytes while its blocks
      // are full, and the routing, while it waits for a block, takes in the other files' pipes
      whileFull = [this](int freed) { input.storeUntil(freed); };
      if (group != nullptr) whileEmpty = [this](int handed) { group->await(handed, &input); };
    }
    // from here the thread reads the file; without a thread the text comes all the same, only later
    input.readOnOwnThread(true);
    if (!ahead.start(
            [this](char* out, size_t space, size_t& got) { return produce(out, space, got); },
            kAheadBlock, kAheadDepth, whileFull, whileEmpty)) {
      input.readOnOwnThread(false);
    }
  }
  return true;
}

void FastqReader::close() {
  ahead.stop();
  blocks.stop();
  blocked = false;
  input.finish();
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool FastqReader::fail(const std::string& why) {
  errorText = why;
  return false;
}

// Reads up to size bytes of the file, as read(2) does. On the read-ahead thread a read waits for
// the file's bytes or for the thread's stop, whichever comes first (then -1, ECANCELED): a pipe
// whose writer went quiet must not keep a run that ended from ending.
ssize_t FastqReader::readFile(void* out, size_t size) {
  return input.read(out, size, ahead.stopSignal());
}

// Keeps the compressed bytes not yet inflated and appends up to one block from the file; false
// on a read error (errorText set). packedEnded tells when the file has no more.
bool FastqReader::readPacked() {
  size_t kept = 0;
  if (compressed) {
    kept = inflater->avail_in;
    memmove(packed.data(), inflater->next_in, kept);
  }
  packed.resize(kept + kReadBlock);
  ssize_t got = readFile(packed.data() + kept, kReadBlock);
  if (got < 0) {
    packed.resize(kept);
    return fail(strerror(errno));
  }
  if (got == 0) packedEnded = true;
  packed.resize(kept + static_cast<size_t>(got));
  if (compressed) {
    inflater->next_in = packed.data();
    inflater->avail_in = static_cast<uint32_t>(packed.size());
  }
  return true;
}

// Inflates into out until some text comes or the input ends; members follow one another until
// the file ends. False at the end of the data or on damage (errorText set).
bool FastqReader::inflateMore(char* out, size_t space, size_t& produced) {
  produced = 0;
  for (;;) {
    if (inflater->block_state == ISAL_BLOCK_FINISH) {
      // a member ended: the file ends here too, or another member starts
      if (inflater->avail_in < 2 && !packedEnded) {
        if (!readPacked()) return false;
        continue;
      }
      if (inflater->avail_in == 0) return false;
      if (inflater->avail_in < 2 || inflater->next_in[0] != 0x1f || inflater->next_in[1] != 0x8b) {
        return fail("trailing garbage after compressed data");
      }
      uint8_t* next = inflater->next_in;
      uint32_t avail = inflater->avail_in;
      isal_inflate_reset(inflater.get());
      inflater->crc_flag = ISAL_GZIP;
      inflater->next_in = next;
      inflater->avail_in = avail;
    }
    if (inflater->avail_in == 0) {
      if (packedEnded) return fail("unexpected end of file");
      if (!readPacked()) return false;
      continue;
    }
    inflater->next_out = reinterpret_cast<uint8_t*>(out);
    inflater->avail_out = static_cast<uint32_t>(space);
    int status = isal_inflate(inflater.get());
    produced = space - inflater->avail_out;
    switch (status) {
      case ISAL_DECOMP_OK:
      case ISAL_END_INPUT:
      case ISAL_OUT_OVERFLOW:
        break;
      case ISAL_INVALID_WRAPPER:
      case ISAL_UNSUPPORTED_METHOD:
        return fail("invalid gzip header");
      case ISAL_INCORRECT_CHECKSUM:
        return fail("incorrect data check");
      default:
        return fail("invalid compressed data");
    }
    if (produced > 0) return true;
  }
}

// The next text of a BGZF file; false at its end or on damage (errorText set). A plain gzip
// member after the blocks makes the rest of the file one gzip stream.
bool FastqReader::inflateBlocks(char* out, size_t space, size_t& got) {
  switch (blocks.take(out, space, got)) {
    case BlockInflater::TEXT:
      return true;
    case BlockInflater::END:
      return false;
    case BlockInflater::FAILED:
      return fail(blocks.error());
    case BlockInflater::PLAIN_MEMBER:
      break;
  }
  packed.assign(blocks.rest(), blocks.rest() + blocks.restSize());
  blocks.stop();
  blocked = false;
  compressed = true;
  isal_inflate_init(inflater.get());
  inflater->crc_flag = ISAL_GZIP;
  inflater->next_in = packed.data();
  inflater->avail_in = static_cast<uint32_t>(packed.size());
  return inflateMore(out, space, got);
}

// The file's next text, as it is or inflated, into out; false at the end of the data or on an
// error (errorText set).
bool FastqReader::produce(char* out, size_t space, size_t& got) {
  if (blocked) return inflateBlocks(out, space, got);
  if (compressed) return inflateMore(out, space, got);
  ssize_t n = readFile(out, space);
  if (n < 0) return fail(strerror(errno));
  got = static_cast<size_t>(n);
  return n > 0;
}

// Moves the unread tail to the front, makes room and adds one more block of text; false at the
// end of input or on an error (failed set).
bool FastqReader::fill() {
  if (begin > 0) {
    memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  if (buffer.size() - end < kTextBlock) buffer.resize(buffer.size() * 2);
  char* out = buffer.data() + end;
  size_t space = std::min(buffer.size() - end, kTextBlock);
  size_t got = 0;
  bool more = ahead.running() ? ahead.take(out, space, got) : produce(out, space, got);
  if (!more) {
    // the producing thread, if any, has stopped: its errorText is final
    failed = !errorText.empty();
    atEnd = !failed;
    return false;
  }
  end += got;
  return true;
}

int FastqReader::next(const char*& text, size_t& length, int lines) {
  if (!started && fd >= 0 && !start()) failed = true;
  if (failed) return -1;
  size_t searched = begin;  // lines end before this offset
  size_t firstEnd = 0;      // just past the first line, from begin; 0 until it is found
  int found = 0;
  for (;;) {
    while (found < lines) {
      const void* newline = memchr(buffer.data() + searched, '\n', end - searched);
      if (newline == nullptr) break;
      searched = static_cast<size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
      if (found == 0) firstEnd = searched - begin;
      found++;
    }
    if (found == lines || atEnd || fd < 0) break;
    size_t scanned = searched - begin;
    bool more = fill();
    searched = scanned;  // fill moved the unread bytes to the front
    if (!more) {
      if (failed) return -1;
      break;
    }
  }
  if (found < lines && searched < end) {
    // a last line without line end gets one, so that a record that follows it in the same
    // output (from the next data file) starts on a line of its own
    if (end == buffer.size()) buffer.push_back('\n');
    buffer[end++] = '\n';
    searched = end;
    found++;
  }
  text = buffer.data() + begin;
  length = searched - begin;
  firstLine = firstEnd != 0 ? firstEnd : length;
  begin = searched;
  return found;
}
