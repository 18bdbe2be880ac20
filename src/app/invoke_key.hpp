// The per-process invoke key that every page call must carry.
#pragma once

#include <expected>
#include <string>

namespace vantaglide::app {

// 16 bytes from the OS random source, Z85-encoded: 20 characters.
std::expected<std::string, std::string> make_invoke_key();

}  // namespace vantaglide::app
