/*
 * Turns one window entry into a JSON object. to_json writes the keys one after another, and its
 * helpers turn unset optionals into null and enumerators into their configuration names. Since
 * ordered_json keeps insertion order, the order of the assignments is the order of the output; a
 * new field belongs at the place it has in WindowConfig.
 */
#include "config/window_config.hpp"

namespace vantaglide::config {
namespace {

// Both branches of the conditional need the same type, hence the explicit null. The parentheses
// around *value matter too: braces would wrap the value in a one-element array. An optional<bool>
// holding false still comes out as false, because the test is on presence, not on the value.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

const char* theme_name(Theme theme) { return theme == Theme::Dark ? "Dark" : "Light"; }

const char* title_bar_style_name(TitleBarStyle style) {
  switch (style) {
    case TitleBarStyle::Visible: return "Visible";
    case TitleBarStyle::Transparent: return "Transparent";
    case TitleBarStyle::Overlay: return "Overlay";
  }
  // Reached only by a value outside the enumerators, as the switch names all three.
  return "Visible";
}

}  // namespace

nlohmann::ordered_json to_json(const WindowConfig& w) {
  nlohmann::ordered_json j;
  j["label"] = w.label;
  j["create"] = w.create;
  j["url"] = w.url;
  j["userAgent"] = optional_json(w.user_agent);
  j["dragDropEnabled"] = w.drag_drop_enabled;
  j["center"] = w.center;
  j["x"] = optional_json(w.x);
  j["y"] = optional_json(w.y);
  // Sizes are doubles, so a width of 1200 is dumped as 1200.0.
  j["width"] = w.width;
  j["height"] = w.height;
  j["minWidth"] = optional_json(w.min_width);
  j["minHeight"] = optional_json(w.min_height);
  j["maxWidth"] = optional_json(w.max_width);
  j["maxHeight"] = optional_json(w.max_height);
  // Pairs that start with a string become an object here: a margin of 10 by 20 gives width 10.0
  // and height 20.0 under their names.
  j["preventOverflow"] =
      w.prevent_overflow ? nlohmann::ordered_json{{"width", w.prevent_overflow->width},
                                                  {"height", w.prevent_overflow->height}}
                         : nlohmann::ordered_json(nullptr);
  j["resizable"] = w.resizable;
  j["maximizable"] = w.maximizable;
  j["minimizable"] = w.minimizable;
  j["closable"] = w.closable;
  j["title"] = w.title;
  j["fullscreen"] = w.fullscreen;
  j["focus"] = w.focus;
  j["focusable"] = w.focusable;
  j["transparent"] = w.transparent;
  j["maximized"] = w.maximized;
  j["visible"] = w.visible;
  j["decorations"] = w.decorations;
  j["alwaysOnBottom"] = w.always_on_bottom;
  j["alwaysOnTop"] = w.always_on_top;
  j["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  j["contentProtected"] = w.content_protected;
  j["skipTaskbar"] = w.skip_taskbar;
  j["windowClassname"] = optional_json(w.window_classname);
  // optional_json does not fit here: the enumerator has to become its name first, as a bare enum
  // would be written as its number.
  j["theme"] = w.theme ? nlohmann::ordered_json(theme_name(*w.theme)) : nlohmann::ordered_json(nullptr);
  j["titleBarStyle"] = title_bar_style_name(w.title_bar_style);
  // Two bare numbers in braces become an array of x and y, not an object, as neither is a string
  // key.
  j["trafficLightPosition"] =
      w.traffic_light_position
          ? nlohmann::ordered_json{w.traffic_light_position->first, w.traffic_light_position->second}
          : nlohmann::ordered_json(nullptr);
  j["hiddenTitle"] = w.hidden_title;
  j["acceptFirstMouse"] = w.accept_first_mouse;
  j["tabbingIdentifier"] = optional_json(w.tabbing_identifier);
  j["additionalBrowserArgs"] = optional_json(w.additional_browser_args);
  j["shadow"] = w.shadow;
  j["windowEffects"] = optional_json(w.window_effects);
  j["incognito"] = w.incognito;
  j["parent"] = optional_json(w.parent);
  j["proxyUrl"] = optional_json(w.proxy_url);
  j["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  j["browserExtensionsEnabled"] = w.browser_extensions_enabled;
  j["useHttpsScheme"] = w.use_https_scheme;
  j["devtools"] = optional_json(w.devtools);
  j["backgroundColor"] = optional_json(w.background_color);
  j["backgroundThrottling"] = optional_json(w.background_throttling);
  j["javascriptDisabled"] = w.javascript_disabled;
  j["allowLinkPreview"] = w.allow_link_preview;
  j["disableInputAccessoryView"] = w.disable_input_accessory_view;
  j["dataDirectory"] = optional_json(w.data_directory);
  j["dataStoreIdentifier"] = optional_json(w.data_store_identifier);
  j["scrollBarStyle"] = w.scroll_bar_style == ScrollBarStyle::Default ? "default" : "fluentOverlay";
  j["activityName"] = optional_json(w.activity_name);
  j["createdByActivityName"] = optional_json(w.created_by_activity_name);
  j["requestedBySceneIdentifier"] = optional_json(w.requested_by_scene_identifier);
  j["generalAutofillEnabled"] = w.general_autofill_enabled;
  return j;
}

}  // namespace vantaglide::config
