// Fatal stop: a report on standard error naming the thread, the source
// location and the message, then immediate termination without cleanup.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace vantaglide::app {

// The report text, e.g.
// "vantaglide: thread 'main' stopped at src/app/run.cpp:40:5:\nmessage\n".
std::string fatal_report(std::string_view thread, const std::source_location& where,
                         std::string_view message);

[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace vantaglide::app
