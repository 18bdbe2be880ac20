#include "update/download/delta_choice.hpp"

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

std::optional<Delta> choose_delta(std::span<const Delta> candidates, std::string_view running_blake2b) {
  for (const auto& delta : candidates) {
    if (delta.blake2b == running_blake2b) return delta;
  }
  return std::nullopt;
}

}  // namespace vantaglide::update
