// Measuring whether this machine lets the engine confine its web process,
// and turning the confinement on.
#pragma once

#include "shell/webview/sandbox.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantaglide::shell::webview {

// Reads the kernel's switches and, when they leave the question open, runs
// bwrap once with the namespaces the engine asks for, waiting for it.
SandboxFacts measure_sandbox_facts();

// Starts that run of bwrap now, without waiting, so that it overlaps the
// rest of the start (it takes tens of milliseconds on a busy machine);
// confine_web_content() collects it. Where the last start's successful run
// still holds (trial_record_file.hpp), takes that instead and runs none.
// Main thread, early in the start.
void start_sandbox_trial();

// Turns the engine's sandbox on for `context` where this machine allows it;
// elsewhere prints the one line saying why not (once per process) and
// leaves web content unconfined, so the application still shows. Decided
// once per process. Once confined, tries bwrap again some seconds later, off
// the main thread, and records its success for the next start. Main thread,
// before the context starts a web process.
void confine_web_content(WebKitWebContext* context);

}  // namespace vantaglide::shell::webview
