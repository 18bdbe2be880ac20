/*
 * Makes the list of scripts a web view installs by filling placeholders in the embedded sources.
 * The transport script is composed beforehand and handed in finished, since it depends on the
 * invoke key and not on the view; the labels are filled in for each list. The parts of the main
 * script are joined into one entry, and the plugins' scripts follow as entries of their own.
 */
#include "shell/bridge/page_scripts.hpp"

#include "shell/bridge/answer.hpp"
#include "shell/bridge/names.hpp"

#include <cstddef>

// The script files of scripts/, embedded at build time.
#define VG_BRIDGE_SCRIPT(name)                                       \
  namespace vantaglide::embedded {                                   \
  extern const unsigned char bridge_js_##name[];                     \
  extern const std::size_t bridge_js_##name##_size;                  \
  }                                                                  \
  static std::string_view name##_js() {                              \
    return {reinterpret_cast<const char*>(vantaglide::embedded::bridge_js_##name), \
            vantaglide::embedded::bridge_js_##name##_size};          \
  }

// Each use declares the embedded bytes with their size and defines an accessor such as
// message_port_js(), which returns a view without copying. The uses stay at file level because the
// macro opens a namespace itself.
VG_BRIDGE_SCRIPT(message_port)
VG_BRIDGE_SCRIPT(namespace)
VG_BRIDGE_SCRIPT(process_ipc_message)
VG_BRIDGE_SCRIPT(transport)
VG_BRIDGE_SCRIPT(metadata)
VG_BRIDGE_SCRIPT(freeze_prototype)
VG_BRIDGE_SCRIPT(pattern)
VG_BRIDGE_SCRIPT(dispatcher)
VG_BRIDGE_SCRIPT(core)
VG_BRIDGE_SCRIPT(event_dispatch)
VG_BRIDGE_SCRIPT(plugin_path)
VG_BRIDGE_SCRIPT(plugin_event)
VG_BRIDGE_SCRIPT(plugin_window)

#undef VG_BRIDGE_SCRIPT

namespace vantaglide::shell::bridge {
namespace {

// A name runs from here to the next double underscore, so it may hold single underscores, as
// window_label does, but not two in a row.
constexpr std::string_view kPlaceholderStart = "__TEMPLATE_";

// Values go into scripts as JSON literals, which are valid script literals.
std::string literal(std::string_view text) { return json_text(nlohmann::json(std::string(text))); }

// The templates are ours: a missing value is a build mistake caught by the
// unit tests, so composing never fails at run time.
std::string fill(std::string_view text,
                 const std::vector<std::pair<std::string_view, std::string>>& values) {
  // The error text is dropped here, and a failed fill gives an empty script.
  auto filled = fill_template(text, values);
  return filled ? *filled : std::string();
}

}  // namespace

// Makes one pass over the template and copies values straight to the output without searching
// them, so text inside a value that looks like a placeholder stays as it is.
std::expected<std::string, std::string> fill_template(
    std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t start = text.find(kPlaceholderStart, pos);
    if (start == std::string_view::npos) break;
    // For "__TEMPLATE_os_name__" at position 0 the name starts at 11, this search finds 18, and
    // copying resumes at 20.
    std::size_t end = text.find("__", start + kPlaceholderStart.size());
    if (end == std::string_view::npos) return std::unexpected("unterminated placeholder in script");
    std::string_view name =
        text.substr(start + kPlaceholderStart.size(), end - start - kPlaceholderStart.size());
    const std::string* value = nullptr;
    for (const auto& [key, v] : values) {
      // The loop does not stop at a match, so the last of several entries with the same name wins.
      if (key == name) value = &v;
    }
    if (!value) return std::unexpected("no value for script placeholder " + std::string(name));
    out.append(text.substr(pos, start - pos));
    out.append(*value);
    pos = end + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// The message-processing function goes in as raw code, the other values as quoted literals. Being
// inserted text, the function's source gets no placeholders filled.
std::string compose_transport_script(std::string_view invoke_key) {
  return fill(transport_js(), {{"process_ipc_message", std::string(process_ipc_message_js())},
                               {"os_name", literal(kOsName)},
                               {"fetch_channel_data_command", literal(kChannelFetchCommand)},
                               {"invoke_key", literal(invoke_key)}});
}

std::vector<std::string> initialization_scripts(const std::string& transport_script,
                                                const PageScriptSettings& settings,
                                                const std::vector<std::string>& plugin_scripts) {
  std::vector<std::string> scripts;
  scripts.emplace_back(message_port_js());
  scripts.emplace_back(namespace_js());
  scripts.push_back(transport_script);
  scripts.push_back(fill(metadata_js(), {{"window_label", literal(settings.window_label)},
                                         {"webview_label", literal(settings.webview_label)}}));
  // The parts are written without semicolons: join them with one, so that
  // no part is read as a continuation of the one before.
  std::string main_script;
  auto add = [&main_script](std::string_view part) {
    main_script.append(part);
    main_script.append(";\n");
  };
  // Comes first in the main script, so the parts after it and the plugins' scripts run with it
  // applied, while the four scripts already in the list run before it.
  if (settings.freeze_prototype) add(freeze_prototype_js());
  add(fill(pattern_js(), {{"pattern", literal("brownfield")}}));
  add(dispatcher_js());
  add(fill(core_js(), {{"os_name", literal(kOsName)}}));
  add(event_dispatch_js());
  scripts.push_back(std::move(main_script));
  for (const auto& script : plugin_scripts) scripts.push_back(script);
  return scripts;
}

// The literals bring their own quotes, so the template must hold the placeholders bare.
std::string path_plugin_script() {
  return fill(plugin_path_js(), {{"sep", literal("/")}, {"delimiter", literal(":")}});
}

std::string event_plugin_script() { return std::string(plugin_event_js()); }

std::string window_plugin_script() {
  return fill(plugin_window_js(), {{"os_name", literal(kOsName)}});
}

}  // namespace vantaglide::shell::bridge
