/*
 * Strings the inputs of a run into one stream of records. next opens the current input, reads it
 * to its end and goes on to the following one, with at and isOpen holding the place. Two source
 * objects serve in turn, and the path and record number come from whichever fits the current
 * input.
 */
#include "runInputs.h"

#include <cstdio>

RunInputs::RunInputs(const std::vector<RunInput>& runInputs, int threadCount,
                     const std::vector<int>& folderLanes, bool keepFailedReads)
    : inputs(runInputs),
      lanes(folderLanes),
      keepFailed(keepFailedReads),
      threads(threadCount),
      fastq(threadCount) {}

void RunInputs::cutWith(RecordCutter* cutter) {
  fastq.cutWith(cutter);
  folder.cutWith(cutter);
}

int RunInputs::next(Record& record) {
  for (;;) {
    if (!isOpen) {
      if (at == inputs.size()) return 0;
      const RunInput& input = inputs[at];
      fprintf(stderr, "opening %s...\n", input.files.reads.c_str());
      bool opened = input.runFolder ? folder.open(input.files.reads, lanes, keepFailed, threads)
                                    : fastq.open(input.files);
      if (!opened) return -1;
      isOpen = true;
    }
    int got = inputs[at].runFolder ? folder.next(record) : fastq.next(record);
    // Anything but 0 goes straight to the caller; 0 means this input has ended and the next is
    // due.
    if (got != 0) return got;
    if (!inputs[at].runFolder) fastq.close();
    isOpen = false;
    at++;
  }
}

const char* RunInputs::pathOf(int read) const {
  if (at < inputs.size() && inputs[at].runFolder) return folder.path().c_str();
  return read == 0 ? fastq.readsPath().c_str() : fastq.matePath().c_str();
}

int64_t RunInputs::recordNumber() const {
  return at < inputs.size() && inputs[at].runFolder ? folder.recordNumber() : fastq.records();
}
