// Which delta, if any, an AppImage copy fetches instead of the whole image.
// Pure logic: the caller reads the running file and computes its digest.
#pragma once

#include "update/core/delta_entry.hpp"
#include "update/core/version.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantaglide::update {

// The deltas that start from the running version and may be fetched: https
// addresses only, unless the settings allow insecure transport, as for the
// release endpoint. When none is left the running file need not be read.
std::vector<Delta> deltas_from(std::span<const Delta> deltas, const Version& running, bool insecure_allowed);

// The first of `candidates` made from exactly the running file's bytes
// (`running_blake2b`: lower-case hex, as the manifest holds it).
std::optional<Delta> choose_delta(std::span<const Delta> candidates, std::string_view running_blake2b);

}  // namespace vantaglide::update
