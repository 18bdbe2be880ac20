// Measuring whether this machine lets the engine confine its web process,
// and turning the confinement on.
#pragma once

#include "shell/webview/sandbox.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vantaglide::shell::webview {

// Reads the kernel's switches and, when they leave the question open, runs
// bwrap once with the namespaces the engine asks for (a few milliseconds).
SandboxFacts measure_sandbox_facts();

// Turns the engine's sandbox on for `context` where this machine allows it;
// elsewhere prints the one line saying why not (once per process) and
// leaves web content unconfined, so the application still shows. Measured
// once per process. Main thread, before the context starts a web process.
void confine_web_content(WebKitWebContext* context);

}  // namespace vantaglide::shell::webview
