#include "shell/webview/trial_record_file.hpp"

#include "shell/small_file.hpp"

#include <unistd.h>

namespace vantaglide::shell::webview {
namespace {

// A record is a few hundred bytes.
constexpr std::size_t kLargestRecord = 4096;

}  // namespace

bool take_trial_record(const std::string& path, const std::string& expected) {
  auto held = read_small_file(path, kLargestRecord, false);
  unlink(path.c_str());
  return held == expected;
}

}  // namespace vantaglide::shell::webview
