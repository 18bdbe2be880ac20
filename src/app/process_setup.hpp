#pragma once

namespace vantaglide::app {

// Reopens closed standard descriptors on /dev/null (so later writes to
// standard error never land in an unrelated file) and ignores SIGPIPE.
void prepare_process();

}  // namespace vantaglide::app
