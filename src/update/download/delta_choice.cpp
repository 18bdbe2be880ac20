/*
 * Narrows deltas in two passes, first by version and address scheme without the running file's
 * bytes, then by its digests; input order is kept, so the earliest match wins.
 */
#include "update/download/delta_choice.hpp"

#include <algorithm>

namespace vantaglide::update {

std::vector<Delta> deltas_from(std::span<const Delta> deltas, const Version& running, bool insecure_allowed) {
  std::vector<Delta> usable;
  for (const auto& delta : deltas) {
    if (delta.from != running) continue;
    if (delta.url.scheme != "https" && !(insecure_allowed && delta.url.scheme == "http")) continue;
    usable.push_back(delta);
  }
  return usable;
}

bool blake2b_needed(std::span<const Delta> candidates) {
  return std::any_of(candidates.begin(), candidates.end(), [](const Delta& delta) { return delta.xxh3.empty(); });
}

bool made_from(const Delta& delta, const FileDigests& running) {
  if (!delta.xxh3.empty()) return delta.xxh3 == running.xxh3;
  // Without the empty test, a delta that names no digest would match a running BLAKE2b that was
  // left empty because no candidate needed it.
  return !delta.blake2b.empty() && delta.blake2b == running.blake2b;
}

std::optional<Delta> choose_delta(std::span<const Delta> candidates, const FileDigests& running) {
  for (const auto& delta : candidates) {
    if (made_from(delta, running)) return delta;
  }
  return std::nullopt;
}

}  // namespace vantaglide::update
