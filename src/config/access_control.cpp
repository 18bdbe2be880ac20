/*
 * Builds the permission manifests from one table of plugin commands. For each plugin in the table,
 * build_access_control derives an allow and a deny permission per command, with kebab_case shaping
 * their identifiers, and adds a set named "default". The command names inside the permissions keep
 * their underscores; only the identifiers are rewritten. The capability list is left empty, so the
 * result describes permissions without assigning them to a window.
 */
#include "config/access_control.hpp"

namespace vantaglide::config {

// Works on its own copy and swaps underscores one for one, so the length stays the same and other
// characters, capitals included, pass through unchanged.
std::string kebab_case(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

const std::map<std::string, std::vector<std::string>>& plugin_commands() {
  // Built on the first call, which the language makes safe even when threads race to it; later
  // calls return the same map. A command added here gets its two permissions without further code,
  // and a new plugin key gets a manifest.
  static const std::map<std::string, std::vector<std::string>> commands = {
      {"core", {}},
      {"core:app",
       {"version", "name", "shell_version", "identifier", "app_show", "app_hide",
        "fetch_data_store_identifiers", "remove_data_store", "default_window_icon",
        "set_app_theme", "set_dock_visibility", "bundle_type", "register_listener",
        "remove_listener"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size", "to_png"}},
      {"core:menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
        "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"core:resources", {"close"}},
      {"core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template",
        "set_show_menu_on_left_click"}},
      {"core:webview",
       {"create_webview", "create_webview_window", "get_all_webviews", "webview_position",
        "webview_size", "print", "webview_close", "set_webview_size", "set_webview_position",
        "set_webview_focus", "set_webview_zoom", "webview_hide", "webview_show",
        "clear_all_browsing_data", "reparent", "set_webview_background_color",
        "internal_toggle_devtools", "webview_reload", "set_webview_auto_resize"}},
      {"core:window",
       {"create", "get_all_windows", "scale_factor", "inner_position", "outer_position",
        "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized",
        "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
        "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
        "theme", "is_always_on_top", "center", "request_user_attention", "set_enabled",
        "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_title",
        "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close", "destroy",
        "set_decorations", "set_shadow", "set_effects", "set_always_on_top",
        "set_always_on_bottom", "set_content_protected", "set_size", "set_min_size",
        "set_max_size", "set_size_constraints", "set_position", "set_fullscreen", "set_focus",
        "set_focusable", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible",
        "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "start_dragging",
        "start_resize_dragging", "set_progress_bar", "set_badge_count", "set_overlay_icon",
        "set_badge_label", "set_icon", "set_visible_on_all_workspaces", "set_title_bar_style",
        "set_theme", "toggle_maximize", "internal_toggle_maximize",
        "set_background_color", "is_always_on_bottom", "is_content_protected",
        "set_simple_fullscreen"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
  };
  return commands;
}

AccessControl build_access_control() {
  AccessControl acl;
  for (const auto& [plugin, commands] : plugin_commands()) {
    Manifest manifest;
    // Starts empty and stays so for a plugin that neither branch below fills: "core:window", for
    // example, ends with a "default" set that lists nothing.
    PermissionSet defaults{"default", {}};
    for (const auto& command : commands) {
      // For "download_and_install" the identifiers are "allow-download-and-install" and
      // "deny-download-and-install".
      std::string allow_id = "allow-" + kebab_case(command);
      std::string deny_id = "deny-" + kebab_case(command);
      // The identifier is both the map key and a field of the permission, so the two must stay
      // equal. Here the command goes in the allow list and the deny list is empty; the next line
      // does the reverse.
      manifest.permissions.emplace(allow_id, Permission{allow_id, {command}, {}});
      manifest.permissions.emplace(deny_id, Permission{deny_id, {}, {command}});
      // Read-only queries are what a default grant would hand out; the
      // updater's default set holds all four of its commands.
      if (plugin == "updater") defaults.permissions.push_back(allow_id);
    }
    // "core" has no commands of its own, so the loop above adds nothing for it. Its default set
    // names the default sets of the nine "core:" plugins instead: "core:path:default" is the set
    // "default" in the manifest keyed "core:path". These are plain strings that nothing here
    // resolves or checks, so a "core:" plugin added to the table must be added to this list by
    // hand.
    if (plugin == "core") {
      defaults.permissions = {"core:path:default",     "core:event:default",
                              "core:window:default",   "core:webview:default",
                              "core:app:default",      "core:image:default",
                              "core:resources:default", "core:menu:default",
                              "core:tray:default"};
    }
    // Moved in only after both branches have had their chance to fill it; the manifest in turn is
    // moved into the result, so neither may be used afterwards.
    manifest.sets.emplace("default", std::move(defaults));
    acl.manifests.emplace(plugin, std::move(manifest));
  }
  return acl;
}

}  // namespace vantaglide::config
