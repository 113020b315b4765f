#include "codeTable.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

// The code is joined in a buffer and looked up with the library's hash and memcmp. Against
// hashing and comparing the parts where they stand in the header with hand-made word loads, a
// header costs 407 instructions in place of 516 and a run of 200,000 reads 225 M in place of
// 270 M (callgrind), with no difference in wall time beyond the noise. What does pay is where the
// slots live (SlotArray): on huge pages, a run of 2,000,000 reads to 384 samples took 2.99 s in
// place of 3.15 s (median of 5 interleaved rounds, bench data W3; rounds vary by about 8%).

// Never 0, which marks an empty slot.
static uint64_t hashOf(std::string_view code) {
  uint64_t hash = std::hash<std::string_view>()(code);
  return hash != 0 ? hash : 1;
}

CodeTable::SlotArray::SlotArray(size_t slotCount) {
  size_t bytes = slotCount * sizeof(Slot);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  if (bytes >= (2u << 20)) madvise(memory, bytes, MADV_HUGEPAGE);  // a hint only
  slots = static_cast<Slot*>(memory);
  count = slotCount;
}

CodeTable::SlotArray::~SlotArray() {
  if (slots != nullptr) munmap(slots, count * sizeof(Slot));
}

void CodeTable::SlotArray::swap(SlotArray& other) {
  std::swap(slots, other.slots);
  std::swap(count, other.count);
}

CodeTable::Slot& CodeTable::find(std::string_view code, uint64_t hash) {
  size_t mask = slots.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    Slot& slot = slots[at];
    if (slot.hash == 0) return slot;
    // an empty code may have no storage at all, which memcmp must not be given
    if (slot.hash == hash && slot.length == code.size() &&
        (code.empty() ||
         memcmp(code.data(), slot.length <= kInline ? slot.code : codes[slot.entry].data(),
                code.size()) == 0)) {
      return slot;
    }
  }
}

void CodeTable::grow() {
  static_assert(sizeof(Slot) == 64, "a code slot fills one cache line");
  SlotArray old(std::max<size_t>(1024, slots.size() * 2));
  old.swap(slots);
  for (const Slot& slot : old) {
    if (slot.hash != 0) find(codes[slot.entry], slot.hash) = slot;
  }
}

CodeTable::Tally& CodeTable::at(std::string_view code) {
  uint64_t hash = hashOf(code);
  if (!slots.empty()) {
    Slot& slot = find(code, hash);
    if (slot.hash != 0) return slot.tally;
  }
  if ((codes.size() + 1) * 2 > slots.size()) grow();
  Slot& slot = find(code, hash);
  slot.hash = hash;
  slot.entry = static_cast<uint32_t>(codes.size());
  slot.length = static_cast<uint32_t>(code.size());
  if (code.size() <= kInline && !code.empty()) memcpy(slot.code, code.data(), code.size());
  slot.tally = Tally{nullptr, 0};
  codes.emplace_back(code);
  return slot.tally;
}

CodeTable::Tally& CodeTable::at(std::string_view first, std::string_view second, bool dual) {
  // the parts stand apart in a header: joined in one buffer that keeps its room between reads
  size_t length = first.size() + (dual ? 1 + second.size() : 0);
  if (joined.size() < length) joined.resize(length);
  // an empty code (a run without index reads) leaves the buffer without storage: nothing to copy
  if (!first.empty()) memcpy(joined.data(), first.data(), first.size());
  if (dual) {
    joined[first.size()] = ',';
    if (!second.empty()) memcpy(joined.data() + first.size() + 1, second.data(), second.size());
  }
  return at(std::string_view(joined.data(), length));
}

std::vector<CodeTable::Entry> CodeTable::inOrder() {
  if (sorted < codes.size()) {
    // entering each code in order as it came would cost a search per read of a new code; the
    // codes met since the last look are sorted once and merged in
    size_t middle = order.size();
    for (size_t c = sorted; c < codes.size(); c++) order.push_back(static_cast<uint32_t>(c));
    auto byCode = [this](uint32_t a, uint32_t b) { return codes[a] < codes[b]; };
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(middle), order.end(), byCode);
    std::inplace_merge(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(middle),
                       order.end(), byCode);
    sorted = codes.size();
  }
  std::vector<Tally> tallies(codes.size());
  for (const Slot& slot : slots) {
    if (slot.hash != 0) tallies[slot.entry] = slot.tally;
  }
  std::vector<Entry> entries;
  entries.reserve(order.size());
  for (uint32_t c : order) entries.push_back({&codes[c], tallies[c].index, tallies[c].count});
  return entries;
}

void CodeTable::zeroCounts() {
  for (Slot& slot : slots) slot.tally.count = 0;
}

void CodeTable::clear() {
  SlotArray().swap(slots);
  codes.clear();
  order.clear();
  sorted = 0;
}
