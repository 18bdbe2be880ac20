#pragma once

namespace vantaglide::app {

// The program: prepares the process, builds the application, runs the GTK
// main loop and ends the process with status 0 (a fatal stop ends it
// earlier with a failure status). Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vantaglide::app
