#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Index;

/// Every distinct index code of the process with its Index and its tally: a flat hash table that
/// every read's code is looked up in, and the view in byte-wise code order that the report reads.
class CodeTable {
 public:
  /// What the table keeps per code.
  struct Tally {
    Index* index;   // nullptr while only a tally was asked for
    int64_t count;  // reads (or sheet rows) that carried the code
  };
  /// One code of the ordered view.
  struct Entry {
    const std::string* code;  // valid until a code is entered or the table is cleared
    Index* index;
    int64_t count;
  };

  /// The tally of code, entered with no index and a count of 0 when new; the reference is valid
  /// until the next call of at. Throws std::bad_alloc when the table cannot grow.
  Tally& at(std::string_view code);
  /// The same for a code given by its parts: first, and for a dual code ',' and second.
  Tally& at(std::string_view first, std::string_view second, bool dual);
  /// Every code in byte-wise order (a prefix first), with its index and its tally as they are now.
  std::vector<Entry> inOrder();
  /// Number of codes.
  size_t size() const { return codes.size(); }
  /// Sets every tally to 0, keeping every code.
  void zeroCounts();
  /// Forgets every code; the indexes are not touched.
  void clear();

 private:
  // A read costs one probe: the slot holds the code (inline when short), its index and its tally
  // in one cache line, so the few hundred codes that most reads carry stay in the cache.
  static constexpr size_t kInline = 32;
  struct Slot {
    uint64_t hash;   // 0: empty slot
    uint32_t entry;  // position of the code in codes
    uint32_t length;
    Tally tally;
    char code[kInline];  // the code when it fits; longer codes are compared with codes[entry]
  };
  // Slots straight from the system: zero-filled (every slot empty) without a pass over them, and
  // on huge pages where offered, since the probes land anywhere in the table.
  class SlotArray {
   public:
    SlotArray() = default;
    explicit SlotArray(size_t slotCount);  // throws std::bad_alloc when no memory can be had
    ~SlotArray();
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;
    void swap(SlotArray& other);
    Slot* begin() const { return slots; }
    Slot* end() const { return slots + count; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    Slot& operator[](size_t at) const { return slots[at]; }

   private:
    Slot* slots = nullptr;
    size_t count = 0;
  };

  Slot& find(std::string_view code, uint64_t hash);
  void grow();

  SlotArray slots;                 // a power of two of them, at most half full
  std::vector<std::string> codes;  // every code, in the order entered
  std::vector<uint32_t> order;     // positions in codes, in code order: the first `sorted` codes
  size_t sorted = 0;
  std::vector<char> joined;  // the code being looked up, when given by its parts
};
