// Which delta, if any, an AppImage copy fetches instead of the whole image.
// Pure logic: the caller reads the running file and computes its digests.
#pragma once

#include "update/core/delta_entry.hpp"
#include "update/core/version.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantaglide::update {

// The deltas that start from the running version and may be fetched: https
// addresses only, unless the settings allow insecure transport, as for the
// release endpoint. When none is left the running file need not be read.
std::vector<Delta> deltas_from(std::span<const Delta> deltas, const Version& running, bool insecure_allowed);

// The running file's digests in lower-case hex, as the manifest holds them.
// Either may be left empty when no candidate is judged by it.
struct FileDigests {
  std::string xxh3;
  std::string blake2b;
};

// Whether some candidate names its base by BLAKE2b-512 alone, so that the
// running file's BLAKE2b must be taken (or read from its mark).
bool blake2b_needed(std::span<const Delta> candidates);

// Whether `delta` was made from a file with these digests: by XXH3-128
// where the delta names one, else by BLAKE2b-512.
bool made_from(const Delta& delta, const FileDigests& running);

// The first of `candidates` made from exactly the running file's bytes.
std::optional<Delta> choose_delta(std::span<const Delta> candidates, const FileDigests& running);

}  // namespace vantaglide::update
