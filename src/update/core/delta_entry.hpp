// A patch offered beside an AppImage release: it rebuilds the new image
// from an earlier release's file. What it rebuilds must verify with the
// release's own signature; nothing here is trusted beyond choosing what to
// fetch.
#pragma once

#include "update/core/url.hpp"
#include "update/core/version.hpp"

#include <cstdint>
#include <string>

namespace vantaglide::update {

struct Delta {
  Version from;        // the release the patch starts from
  // Digests of the whole base file in lower-case hex; a delta names at
  // least one, and the other is empty. BLAKE2b-512, as `b2sum` prints it
  // (128 digits), and XXH3-128, as `xxhsum -H2` prints it (32 digits): the
  // second is taken from a 100 MiB file in milliseconds instead of a fifth
  // of a second, and only chooses the delta, as the first does.
  std::string blake2b;
  Url url;
  std::uint64_t size = 0;  // bytes of the patch: it is read no further
  std::string xxh3;
};

}  // namespace vantaglide::update
