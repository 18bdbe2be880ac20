/*
 * Binds the asset lookup to a handler that answers requests on the task runtime. The origin is
 * computed once, when the handler is made; each call then gives its task copies of the captured
 * state and moves the request in.
 */
#include "shell/assets/asset_scheme.hpp"

#include "shell/assets/asset_response.hpp"
#include "shell/assets/uri_path.hpp"
#include "shell/task_runtime.hpp"

namespace vantaglide::shell {

SchemeHandler make_asset_scheme_handler(std::shared_ptr<const config::Context> context, const std::string& start_url,
                                        WebResourceRequestHook hook) {
  return [context = std::move(context), origin = window_origin(start_url), hook = std::move(hook)](
             SchemeRequest request, SchemeResponder responder) {
    // Decompression, rewriting and sniffing stay off the GUI thread.
    spawn_task([context, origin, hook, request = std::move(request), responder] {
      HttpResponse response = asset_response(context->assets, context->config.security, origin, request.uri);
      // An empty hook must be skipped, as calling an empty std::function throws.
      if (hook) hook(request, response);
      responder.respond(std::move(response));
    });
  };
}

}  // namespace vantaglide::shell
