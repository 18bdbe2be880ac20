// The administrator password: held only in memory, wiped when dropped, and
// never copied into storage that is freed unwiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vantaglide::update {

class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  // Grows into a fresh buffer and wipes the old one.
  void append(std::span<const std::uint8_t> bytes);
  void push_back(std::uint8_t byte) { append(std::span(&byte, 1)); }
  std::span<const std::uint8_t> view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void wipe();

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The password a dialog printed: its output decoded as UTF-8 with every
// invalid sequence replaced by U+FFFD, and leading and trailing white space
// (Unicode White_Space) removed.
SecretBytes password_from_dialog_output(std::span<const std::uint8_t> output);

}  // namespace vantaglide::update
