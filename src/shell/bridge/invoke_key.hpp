// The check every call passes first: it must carry this process's key.
#pragma once

#include <string_view>

namespace vantaglide::shell::bridge {

// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view expected, std::string_view received);

// The line written to standard error for a call with the wrong key. It
// never contains a key.
std::string_view invoke_key_mismatch_line();

}  // namespace vantaglide::shell::bridge
