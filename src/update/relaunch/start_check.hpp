// Starting the freshly installed program and waiting until it reports that
// it started (its window is shown and its start page loaded), so that a
// version that cannot start on this machine is caught while the old one
// still runs.
//
// The report travels through a pipe: the new program inherits the write end
// and finds its number in kStartReportVariable, which it reads and removes
// at once (start_report.hpp), so no program it starts in turn sees either.
#pragma once

#include "update/core/error.hpp"
#include "update/install/install_io.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {

inline constexpr char kStartReportVariable[] = "VANTAGLIDE_START_REPORT_FD";

// How long the old program waits for the report. Measured from exec to
// report with fresh user directories on a 2-core machine at a load average
// of 11 to 13: the installed program 3.5 to 4.3 s; the AppImage unpacked
// 5.1 to 6.1 s, mounted 7.9 to 8.5 s and 17.8 s at its first start. The
// bound is 2.5 times the slowest of these: a bound too short would roll a
// healthy version back at every launch on a slow machine, while a user
// whose update failed still gets the old window back within a minute.
inline constexpr std::chrono::milliseconds kStartReportBound{45000};

// A started program: its process (the leader of a process group of its own)
// and the read end of its report pipe.
struct StartedProgram {
  pid_t pid = -1;
  UniqueFd report;
};

// Starts `command` like a relaunch (environment and directory as for every
// child, this process's standard streams), with the report pipe's write end
// inherited and named in kStartReportVariable. Returns once it has started.
Result<StartedProgram> start_with_report(const std::vector<std::string>& command);

struct StartOutcome {
  enum class Kind {
    Reported,   // the program said it started
    Exited,     // it ended first with exit status `code`
    Signalled,  // it was ended first by signal `code`
    Silent,     // the bound passed without a report
  };
  Kind kind = Kind::Silent;
  int code = 0;

  // A report, or an end with status 0 (a program may end on purpose).
  bool started() const { return kind == Kind::Reported || (kind == Kind::Exited && code == 0); }
};

// Waits for the report, the program's end or the bound, whichever comes
// first. A program that has ended is reaped.
StartOutcome wait_for_start(StartedProgram& program, std::chrono::milliseconds bound);

// Ends a program that has not started in time, with whatever it started
// itself: SIGTERM to its process group, SIGKILL after a grace period, and
// reaps it. Nothing happens for a program already reaped.
void end_started_program(StartedProgram& program);

// Why the start failed, for the update task's line: "it exited with status
// 1", "it was ended by signal 11 (SIGSEGV)", "it did not report its start
// within 45 s".
std::string start_failure_reason(const StartOutcome& outcome, std::chrono::milliseconds bound);

}  // namespace vantaglide::update
