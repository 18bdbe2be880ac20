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
  // BLAKE2b-512 of the whole base file (what `b2sum` prints): 128
  // lower-case hex digits.
  std::string blake2b;
  Url url;
  std::uint64_t size = 0;  // bytes of the patch: it is read no further
};

}  // namespace vantaglide::update
