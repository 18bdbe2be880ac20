/*
 * Keeps a password in a move-only byte buffer that is zeroed before its memory is freed, and turns
 * a dialog's raw output into such a buffer. Decoding collects valid sequences and replacements in
 * one SecretBytes, trims white space on a view of it and copies what is left into a second one, so
 * both stages stay in wiped storage.
 */
#include "update/install/privileged_secret.hpp"

#include "update/core/utf8.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantaglide::update {
namespace {

constexpr std::uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};

// Expects one whole, valid sequence. The mask drops the length bits of the lead byte: for E3 80 80
// it is 0xFF >> 4 = 0x0F, which leaves 3, and two shifts by 6 give U+3000.
char32_t decode_valid(std::span<const std::uint8_t> sequence) {
  if (sequence.size() == 1) return sequence[0];
  char32_t value = sequence[0] & (0xFF >> (sequence.size() + 1));
  for (std::size_t i = 1; i < sequence.size(); ++i) value = (value << 6) | (sequence[i] & 0x3F);
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Assigning to data_ alone would free the old buffer without zeroing it.
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // At least doubles, so byte-by-byte appends rarely reallocate: with 60 of 64 bytes used,
    // adding 10 gives max(64, 128, 70) = 128.
    std::size_t capacity = std::max<std::size_t>({64, capacity_ * 2, size_ + bytes.size()});
    auto grown = std::make_unique<std::uint8_t[]>(capacity);
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    // Saved first because wipe() sets size_ to 0.
    std::size_t size = size_;
    wipe();
    data_ = std::move(grown);
    size_ = size;
    capacity_ = capacity;
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBytes::wipe() {
  // Unlike a memset just before a free, sodium_memzero is not optimized away.
  if (data_) sodium_memzero(data_.get(), capacity_);
  data_.reset();
  size_ = capacity_ = 0;
}

SecretBytes password_from_dialog_output(std::span<const std::uint8_t> output) {
  SecretBytes decoded;
  for (std::size_t i = 0; i < output.size();) {
    long length = utf8_sequence(output.subspan(i));
    if (length > 0) {
      decoded.append(output.subspan(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      decoded.append(kReplacement);
      i += static_cast<std::size_t>(-length);
    }
  }

  auto text = decoded.view();
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto length = static_cast<std::size_t>(utf8_sequence(text.subspan(begin)));
    if (!is_white_space(decode_valid(text.subspan(begin, length)))) break;
    begin += length;
  }
  // From the end, steps back over continuation bytes (10xxxxxx) to the lead byte, so that a
  // multi-byte space is tested whole.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (text[start] & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_valid(text.subspan(start, end - start)))) break;
    end = start;
  }

  SecretBytes password;
  // Output of nothing but white space leaves begin == end, and the password is empty.
  password.append(text.subspan(begin, end - begin));
  return password;
}

}  // namespace vantaglide::update
