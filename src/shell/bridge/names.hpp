// The fixed names the page scripts and the native side of the bridge share.
// A page written for this program relies on them: change none on its own.
#pragma once

#include <string_view>

namespace vantaglide::shell::bridge {

inline constexpr std::string_view kFrameworkName = "Glide";
inline constexpr std::string_view kNamespace = "__GLIDE_INTERNALS__";
inline constexpr std::string_view kMarkerFlag = "isGlide";
inline constexpr std::string_view kEventHelper = "__GLIDE_EVENT_PLUGIN_INTERNALS__";

inline constexpr std::string_view kInvokeKeyHeader = "Glide-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Glide-Callback";
inline constexpr std::string_view kErrorHeader = "Glide-Error";
inline constexpr std::string_view kResponseHeader = "Glide-Response";
inline constexpr std::string_view kChannelIdHeader = "Glide-Channel-Id";

inline constexpr std::string_view kInvokeKeyField = "__GLIDE_INVOKE_KEY__";
inline constexpr std::string_view kToIpcKey = "__GLIDE_TO_IPC_KEY__";

inline constexpr std::string_view kChannelPlugin = "__GLIDE_CHANNEL__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__GLIDE_CHANNEL__|fetch";
inline constexpr std::string_view kPluginPrefix = "plugin:";

inline constexpr std::string_view kDragRegionAttribute = "data-glide-drag-region";

// The script-message handler and the URL scheme that carry calls.
inline constexpr std::string_view kIpcMessageHandler = "ipc";
inline constexpr std::string_view kIpcScheme = "ipc";

inline constexpr std::string_view kOsName = "linux";

}  // namespace vantaglide::shell::bridge
