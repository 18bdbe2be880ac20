// The relaunched program's side of the start check (start_check.hpp): it
// takes the report descriptor at once, before any thread or child exists,
// and writes one byte once it has started.
#pragma once

#include <optional>

namespace vantaglide::update {

// Reads kStartReportVariable and removes it from the environment. When it
// names an open pipe end this process may write to, that descriptor is made
// close-on-exec (no program started from here inherits it) and returned.
// Nothing for a program started by a person, or for a value that does not
// name such a pipe. Call before other threads exist.
std::optional<int> take_start_report();

// Writes the one-byte report and closes the descriptor. The reader may be
// gone (its process ended): that is not an error.
void send_start_report(int fd);

}  // namespace vantaglide::update
