#pragma once

namespace vantaglide::app {

// The program: prepares the process, builds the application, runs the GTK
// main loop and returns the exit status (0 unless a fatal stop ended it).
int run(int argc, char** argv);

}  // namespace vantaglide::app
