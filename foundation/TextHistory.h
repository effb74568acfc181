#pragma once
// A ring of texts that keeps the newest ones: appending to a full ring drops
// the oldest entry. Duplicates are kept; the meaning of each history belongs
// to the graphical front end, which this system only stores for.
#include <boost/circular_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

class TextHistory {
 public:
  using Ring = boost::circular_buffer<std::string>;

  // recType is the number that identifies the history in the recent table.
  TextHistory(std::int32_t recType, std::size_t capacity) : recType_(recType), ring_(capacity) {}

  std::int32_t RecType() const { return recType_; }

  void Append(std::string text);
  // Empties the ring; marks it changed when it held entries.
  void Clear();

  std::size_t Size() const { return ring_.size(); }
  bool Empty() const { return ring_.empty(); }
  std::size_t Capacity() const { return ring_.capacity(); }
  // Index 0 is the oldest text held.
  const std::string& operator[](std::size_t index) const { return ring_[index]; }
  Ring::const_iterator begin() const { return ring_.begin(); }
  Ring::const_iterator end() const { return ring_.end(); }

  // Set by every change; cleared by the serialiser once the history is stored.
  bool changed = false;

 private:
  std::int32_t recType_;
  Ring ring_;
};
