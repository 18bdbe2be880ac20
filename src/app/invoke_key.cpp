/*
 * Fills a 16-byte buffer from the kernel's random source and returns it as text, or an error
 * message.
 */
#include "app/invoke_key.hpp"

#include "app/z85.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace vantaglide::app {

std::expected<std::string, std::string> make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Blocks only until the kernel's pool is initialised, like /dev/random.
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("random source unavailable: ") + std::strerror(errno));
    }
    // A call may deliver fewer bytes than asked, so the loop continues behind those already
    // filled.
    filled += static_cast<std::size_t>(n);
  }
  // Z85 encodes whole groups of 4 bytes, so the buffer's size must stay a multiple of 4.
  return *z85_encode(bytes);
}

}  // namespace vantaglide::app
