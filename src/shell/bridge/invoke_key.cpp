/*
 * Compares a received key with the expected one without stopping at the first difference, and
 * supplies the log line for a mismatch.
 */
#include "shell/bridge/invoke_key.hpp"

namespace vantaglide::shell::bridge {

bool invoke_key_matches(std::string_view expected, std::string_view received) {
  // A length difference is fixed here, so "abcd" fails against "abc" although the loop sees three
  // equal bytes. Missing bytes count as zero, which keeps the number of rounds tied to the
  // expected key.
  unsigned char difference = expected.size() == received.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char theirs = i < received.size() ? static_cast<unsigned char>(received[i]) : 0;
    difference |= static_cast<unsigned char>(static_cast<unsigned char>(expected[i]) ^ theirs);
  }
  return difference == 0;
}

std::string_view invoke_key_mismatch_line() {
  return "ipc: the __GLIDE_INVOKE_KEY__ received with a page call did not match the invoke key "
         "of this process; the call was dropped\n";
}

}  // namespace vantaglide::shell::bridge
