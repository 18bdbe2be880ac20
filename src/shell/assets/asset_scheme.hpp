// The handler of the asset scheme: the request record is built on the GUI
// thread, the asset is looked up on the task runtime, and the response is
// completed back on the GUI thread.
#pragma once

#include "config/app_config.hpp"
#include "shell/assets/scheme_request.hpp"

#include <functional>
#include <memory>
#include <string>

namespace vantaglide::shell {

// May inspect the request and change the response before it is sent. Runs
// on a worker thread.
using WebResourceRequestHook = std::function<void(const SchemeRequest&, HttpResponse&)>;

// Serves the configuration's asset table to pages whose start URL is
// `start_url` (its origin goes into Access-Control-Allow-Origin).
SchemeHandler make_asset_scheme_handler(std::shared_ptr<const config::Context> context, const std::string& start_url,
                                        WebResourceRequestHook hook = {});

}  // namespace vantaglide::shell
