#pragma once
// A non-owning view of bytes: file and memory contents handed to parsers and
// listers. The owner of the bytes must outlive the view; it never frees them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class memview {
 public:
  memview() = default;
  memview(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  memview(std::span<const std::uint8_t> bytes) : memview(bytes.data(), bytes.size()) {}
  memview(const std::vector<std::uint8_t>& bytes) : memview(bytes.data(), bytes.size()) {}
  memview(std::string_view text) : memview(text.data(), text.size()) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // True when there is no pointer or no byte.
  bool empty() const { return data_ == nullptr || size_ == 0; }

  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + (data_ ? size_ : 0); }
  std::span<const std::uint8_t> bytes() const { return empty() ? std::span<const std::uint8_t>{} : std::span(data_, size_); }
  std::string_view chars() const {
    return empty() ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(data_), size_);
  }

  // Drops the first byte; an empty view stays as it is. Walkers that consume a
  // byte at a time (the BASIC variables lister) never step past the end.
  memview& Advance() {
    if (!empty()) {
      ++data_;
      --size_;
    }
    return *this;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};
