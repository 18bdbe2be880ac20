/*
 * Builds web views inside GTK windows and connects their engine signals to the callbacks given in
 * the options. create_web_view() picks a context, makes the view, attaches a ViewState to it,
 * connects handlers and scripts, and only then places the view and starts its first load. The
 * signal handlers find that state again through the view itself, and a label registry lets callers
 * reach a view by name. Scripts sent early may be held in the state's queue, which is run when a
 * page load commits. The registry and the states have no lock and belong to the GUI thread.
 */
#include "shell/webview/web_view.hpp"

#include "shell/gobject_ptr.hpp"
#include "shell/webview/automation.hpp"
#include "shell/webview/data_directory.hpp"
#include "shell/webview/downloads.hpp"
#include "shell/webview/mouse_navigation.hpp"
#include "shell/webview/pending_scripts.hpp"
#include "shell/webview/proxy.hpp"
#include "shell/webview/resize_edge.hpp"
#include "shell/webview/sandbox_probe.hpp"
#include "shell/webview/software_rendering.hpp"
#include "shell/webview/web_context_store.hpp"
#include "shell/webview/zoom_hotkeys.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>

namespace vantaglide::shell::webview {
namespace {

constexpr const char* kStateKey = "vantaglide-webview-state";

// Everything the signal handlers of one web view need; owned by the view.
struct ViewState {
  std::string label;
  // Borrowed; begin_resize_drag() reads its decoration and size state at each press.
  GtkWindow* window = nullptr;
  PendingScripts pending;
  PageLoadHandler on_page_load;
  NavigationFilter navigation_filter;
  DragHandler on_drag;
  // Kept between signals because the motion, drop and leave signals carry no paths;
  // on_drag_data_received() fills it.
  std::vector<std::string> dragged_paths;
  unsigned held_buttons = 0;  // DOM mask of side buttons held down
  // This and the next two fields describe the latest side button press, from which
  // handle_side_button() counts multiple clicks.
  unsigned last_side_button = 0;
  guint32 last_side_press = 0;
  int click_count = 0;
};

// Null when no state is attached, as after a failed creation has dropped it, so callers test the
// result before using it.
ViewState* state_of(WebKitWebView* view) {
  return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

// The pointers hold no reference: on_destroy() must erase an entry before its view goes away. The
// transparent comparator lets find_web_view() look up a string_view without building a string.
std::map<std::string, WebKitWebView*, std::less<>>& registry() {
  static std::map<std::string, WebKitWebView*, std::less<>> views;  // GUI thread only
  return views;
}

// Runs the script without waiting. No callback is passed, so its result and any exception it
// throws are not reported to the caller.
void run_now(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// --- automation -----------------------------------------------------------

// The web view a WebDriver session gets, held weakly by its context.
struct AutomationTarget {
  GWeakRef view;
  AutomationTarget() { g_weak_ref_init(&view, nullptr); }
  ~AutomationTarget() { g_weak_ref_clear(&view); }
};

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  // g_weak_ref_get() returns a strong reference, or null once the view is gone. The smart pointer
  // drops that reference on return, which leaves the session with a borrowed pointer.
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&target->view)));
  return view.get();  // transfer none: the window keeps it alive
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "glide");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The data is the context's AutomationTarget, passed on so that the session's request for a view
  // reads whichever view was offered last.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void offer_to_automation(WebKitWebContext* context, WebKitWebView* view) {
  constexpr const char* kTargetKey = "vantaglide-automation-target";
  // One target per context, however many views are offered. The signal is connected only when the
  // target is created, so a second view replaces the first in the weak reference and does not add
  // a second handler.
  auto* target = static_cast<AutomationTarget*>(g_object_get_data(G_OBJECT(context), kTargetKey));
  if (!target) {
    target = new AutomationTarget;
    // The context owns the target and deletes it with its other data, so the pointer given to the
    // signal handler lasts as long as the context does.
    g_object_set_data_full(G_OBJECT(context), kTargetKey, target,
                           [](gpointer data) { delete static_cast<AutomationTarget*>(data); });
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), target);
  }
  g_weak_ref_set(&target->view, view);
}

// --- signal handlers ----------------------------------------------------------

// A page called window.close(): only the web view goes, the window stays.
void on_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(GTK_WIDGET(view)); }

void on_destroy(GtkWidget* widget, gpointer) {
  auto* state = state_of(WEBKIT_WEB_VIEW(widget));
  if (!state) return;
  auto found = registry().find(state->label);
  // The pointer is compared as well as the label, because a newer view may have taken over the
  // same label. Destroying the older view must then leave the newer entry in place.
  if (found != registry().end() && found->second == WEBKIT_WEB_VIEW(widget)) registry().erase(found);
}

void on_load_changed_report(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto* state = state_of(view);
  if (!state || !state->on_page_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Started is reported at commit, not when the request begins, so the address is that of the page
  // actually being loaded, after redirects.
  if (event == WEBKIT_LOAD_COMMITTED) state->on_page_load(PageLoadEvent::Started, uri ? uri : "");
  if (event == WEBKIT_LOAD_FINISHED) state->on_page_load(PageLoadEvent::Finished, uri ? uri : "");
}

void on_load_changed_run_pending(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto* state = state_of(view);
  // Once the queue is no longer open, later page loads have nothing to run here, and
  // evaluate_script() is the way in.
  if (event != WEBKIT_LOAD_COMMITTED || !state || !state->pending.open()) return;
  for (const auto& script : state->pending.release()) run_now(view, script);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // New-window and response decisions are left to the engine; the filter sees navigation actions
  // only.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // engine default
  auto* state = state_of(view);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing state, filter or address counts as allowed, so only a filter that returns false
  // blocks a navigation.
  bool allowed = !state || !state->navigation_filter || !uri || state->navigation_filter(uri);
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells the engine that the decision has been made here, which holds because one of the two
  // calls above has settled it.
  return TRUE;
}

// Side buttons: the page sees a synthetic mouse event for the side buttons first.
bool handle_side_button(WebKitWebView* view, ViewState& state, const GdkEventButton* event) {
  if (event->button != 8 && event->button != 9) return false;
  // GDK sends a double or triple press event in addition to the ordinary press. It is swallowed
  // here, since the ordinary press has already been counted.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return true;  // double/triple
  bool release = event->type == GDK_BUTTON_RELEASE;
  unsigned bit = dom_buttons_bit(event->button);
  if (release) {
    // Cleared before the event is built, so a release reports only the buttons still down: with 8
    // and 9 held, releasing 8 leaves just the bit for 9.
    state.held_buttons &= ~bit;
  } else {
    gint double_click_ms = 400;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(view)), "gtk-double-click-time", &double_click_ms, nullptr);
    // With a limit of 400 ms, presses of one button at 1000, 1300 and 1900 count 1, 2 and then 1
    // again, as the last gap is 600. The subtraction is unsigned 32-bit, so a gap stays right when
    // the event clock wraps: from 4294967290 to 10 is 16 ms.
    bool repeated = state.last_side_button == event->button && state.click_count > 0 &&
                    event->time - state.last_side_press <= static_cast<guint32>(double_click_ms);
    state.click_count = repeated ? state.click_count + 1 : 1;
    state.last_side_button = event->button;
    state.last_side_press = event->time;
    state.held_buttons |= bit;
  }
  SideButtonEvent side;
  side.release = release;
  side.gdk_button = event->button;
  side.x = event->x;
  side.y = event->y;
  // A release repeats the count of the press before it. The minimum of 1 covers a release whose
  // press this view never saw.
  side.click_count = std::max(state.click_count, 1);
  side.buttons = state.held_buttons;
  side.ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  side.meta = (event->state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  side.shift = (event->state & GDK_SHIFT_MASK) != 0;
  side.alt = (event->state & GDK_MOD1_MASK) != 0;
  run_now(view, side_button_script(side));
  return true;
}

// A press near the edge of an undecorated window resizes it.
bool begin_resize_drag(ViewState& state, int button, double x_root, double y_root, guint32 time) {
  // A decorated window gets its resize edges from its frame, and a fixed-size or maximized one
  // must not be resized, so in those cases the press goes on to the page.
  GtkWindow* window = state.window;
  if (!window || gtk_window_get_decorated(window) || !gtk_window_get_resizable(window) ||
      gtk_window_is_maximized(window)) {
    return false;
  }
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return false;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_root_origin(gdk_window, &origin_x, &origin_y);
  double border = 5.0 * gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // Root coordinates are made relative to the window first. With the window at x 100 and a scale
  // factor of 1, a press at root x 103 lies 3 from the left edge, inside the border of 5.
  auto edge = resize_edge_at(x_root - origin_x, y_root - origin_y, gdk_window_get_width(gdk_window),
                             gdk_window_get_height(gdk_window), border);
  if (!edge) return false;
  gdk_window_begin_resize_drag(gdk_window, static_cast<GdkWindowEdge>(*edge), button, static_cast<int>(x_root),
                               static_cast<int>(y_root), time);
  return true;
}

gboolean on_button_event(GtkWidget* widget, GdkEventButton* event, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  auto* state = state_of(view);
  if (!state) return FALSE;
  // TRUE stops the event here, so the engine does not handle a side button itself and the page
  // gets only the synthetic event.
  if (handle_side_button(view, *state, event)) return TRUE;
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    // When a resize begins, the page never sees the press; otherwise FALSE lets the engine treat
    // it as an ordinary click.
    return begin_resize_drag(*state, 1, event->x_root, event->y_root, event->time);
  }
  return FALSE;
}

gboolean on_touch_event(GtkWidget* widget, GdkEventTouch* event, gpointer) {
  auto* state = state_of(WEBKIT_WEB_VIEW(widget));
  if (!state || event->type != GDK_TOUCH_BEGIN) return FALSE;
  // A touch is passed as button 1, so that a finger on the edge starts the same resize as the left
  // mouse button.
  return begin_resize_drag(*state, 1, event->x_root, event->y_root, event->time);
}

// --- drag and drop ------------------------------------------------------------

void report_drag(WebKitWebView* view, DragEvent::Kind kind, int x, int y) {
  auto* state = state_of(view);
  if (!state || !state->on_drag) return;
  state->on_drag(DragEvent{kind, state->dragged_paths, x, y});
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint,
                           guint, gpointer) {
  auto* state = state_of(WEBKIT_WEB_VIEW(widget));
  if (!state) return;
  // Read before the list is cleared. Data can arrive more than once in a drag, and only a change
  // from no paths to some reports Enter; later deliveries just refresh the list.
  bool first = state->dragged_paths.empty();
  state->dragged_paths.clear();
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (char** uri = uris; uri && *uri; ++uri) {
    // Gives null for an address that is not a local file, such as a web link, so a drag of links
    // alone leaves the list empty and reports no Enter.
    g_autofree char* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path) state->dragged_paths.emplace_back(path);
  }
  if (first && !state->dragged_paths.empty()) report_drag(WEBKIT_WEB_VIEW(widget), DragEvent::Kind::Enter, x, y);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer) {
  report_drag(WEBKIT_WEB_VIEW(widget), DragEvent::Kind::Over, x, y);
  return FALSE;  // the engine still handles the drag
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint x, gint y, guint, gpointer) {
  report_drag(WEBKIT_WEB_VIEW(widget), DragEvent::Kind::Drop, x, y);
  // Emptied only after the report has read the paths. The next data to arrive then counts as the
  // first again.
  if (auto* state = state_of(WEBKIT_WEB_VIEW(widget))) state->dragged_paths.clear();
  return FALSE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  report_drag(WEBKIT_WEB_VIEW(widget), DragEvent::Kind::Leave, 0, 0);
}

// --- creation -----------------------------------------------------------------

// A page's message to one named handler reaches `registration.handler`
// together with the view it came from.
void connect_script_message(WebKitUserContentManager* manager, WebKitWebView* view,
                            ScriptMessageRegistration& registration) {
  using Bound = std::pair<WebKitWebView*, ScriptMessageHandler>;
  // The detail after the colons limits the handler to messages posted under this name, although
  // all names share one manager.
  std::string signal = "script-message-received::" + registration.name;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* bound = static_cast<Bound*>(data);
        bound->second(bound->first, webkit_javascript_result_get_js_value(result));
      }),
      new Bound(view, std::move(registration.handler)),
      [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); }, G_CONNECT_DEFAULT);
}

void apply_settings(WebKitWebView* view, WebKitWebContext* context, const WebViewOptions& options) {
  // With preedit off, text being composed is not shown inside the page by the engine.
  if (WebKitInputMethodContext* input = webkit_web_view_get_input_method_context(view)) {
    webkit_input_method_context_set_enable_preedit(input, FALSE);
  }
  // Deprecated (the engine draws its own scrollbars anyway), still honoured.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // These settings belong to this view, unlike the scrollbar call above, which changes the context
  // and so reaches other views sharing it.
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, options.back_forward_gestures);
  if (options.clipboard) webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  prefer_cpu_drawing_without_gpu(settings);
  // A null user agent selects the engine's own default string.
  webkit_settings_set_user_agent(settings, options.user_agent ? options.user_agent->c_str() : nullptr);
  if (options.devtools) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (options.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
}

void add_user_script(WebKitUserContentManager* manager, const InitScript& script) {
  WebKitUserScript* user_script = webkit_user_script_new(
      script.source.c_str(),
      script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The manager takes its own reference, so ours is released right after. The null lists in the
  // constructor above mean the script runs on pages of any address.
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
}

struct CreatedContext {
  GObjectPtr<WebKitWebContext> context;
  bool automation = false;
};

std::expected<CreatedContext, std::string> context_for(const WebViewOptions& options) {
  CreatedContext created;
  // Incognito wins over a data directory when both are given, so nothing is then stored in that
  // directory.
  if (options.incognito) {
    created.context = GObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
    // web_context_for() confines the contexts it creates; the two branches that create their own
    // have to do it here, before a view can start a web process.
    confine_web_content(created.context.get());
  } else if (options.data_directory) {
    if (auto made = ensure_directory(*options.data_directory); !made) return std::unexpected(made.error());
    auto entry = web_context_for(*options.data_directory, options.label,
                                 automation_requested(std::getenv(kAutomationVariable)));
    created.context = entry.context;
    created.automation = entry.automation;
  } else {
    created.context = GObjectPtr<WebKitWebContext>(webkit_web_context_new());
    confine_web_content(created.context.get());
  }
  handle_downloads(created.context.get());
  if (options.proxy_url) {
    auto uri = proxy_uri(*options.proxy_url);
    if (!uri) return std::unexpected(uri.error());
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(uri->c_str(), nullptr);
    // The proxy is set on the context's data manager, so with a shared data directory it also
    // applies to the other views using that directory.
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(created.context.get()), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  return created;
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, bool automation,
                            bool autoplay) {
  if (autoplay) {
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    // The policies can be given only while the view is being constructed, hence two separate calls
    // instead of a setter afterwards.
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                        "is-controlled-by-automation", automation, "website-policies",
                                        policies.get(), nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                      "is-controlled-by-automation", automation, nullptr));
}

void start_first_load(WebKitWebView* view, const WebViewOptions& options) {
  // Given HTML wins over the address. It is loaded with no base address, so relative links in it
  // have nothing to resolve against.
  if (options.html) {
    webkit_web_view_load_html(view, options.html->c_str(), nullptr);
    return;
  }
  GObjectPtr<WebKitURIRequest> request(
      WEBKIT_URI_REQUEST(g_object_new(WEBKIT_TYPE_URI_REQUEST, "uri", options.url.c_str(), nullptr)));
  // Null for a request that is not HTTP, in which case the extra headers are skipped.
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
    for (const auto& [name, value] : options.request_headers) {
      // Appending keeps repeated names, so two entries for one header are both sent.
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  webkit_web_view_load_request(view, request.get());
}

}  // namespace

std::expected<WebKitWebView*, std::string> create_web_view(GtkWindow* window, GtkWidget* parent,
                                                           WebViewOptions options) {
  prefer_classic_scrollbars_without_gpu();

  // The data directory and its shared web context.
  auto context = context_for(options);
  if (!context) return std::unexpected(context.error());
  WebKitWebContext* web_context = context->context.get();

  // The view is ours (sunk) until it sits in its parent.
  GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  // A new widget has a floating reference. Sinking it makes it ours, so a failure below can
  // destroy and release the view even though no container has taken it.
  GObjectPtr<WebKitWebView> owned(WEBKIT_WEB_VIEW(
      g_object_ref_sink(new_web_view(web_context, manager.get(), context->automation, options.autoplay))));
  WebKitWebView* view = owned.get();
  auto fail = [&](std::string message) -> std::expected<WebKitWebView*, std::string> {
    // Removing the data deletes the state through its destroy function. on_destroy() then finds
    // none and leaves the registry alone, which is right because the view is registered only after
    // the last possible failure.
    g_object_set_data(G_OBJECT(view), kStateKey, nullptr);
    gtk_widget_destroy(GTK_WIDGET(view));
    return std::unexpected(std::move(message));
  };

  auto* state = new ViewState;
  state->label = options.label;
  state->window = window;
  state->on_page_load = std::move(options.on_page_load);
  state->navigation_filter = std::move(options.navigation_filter);
  state->on_drag = std::move(options.on_drag);
  // From here the view owns the state, and the raw pointer must not be deleted by hand.
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, [](gpointer data) { delete static_cast<ViewState*>(data); });

  // Hand this view to an automation session that asks for one.
  if (context->automation) offer_to_automation(web_context, view);

  if (options.background_color) {
    const auto& c = *options.background_color;
    // Bytes become fractions of one: 255 gives 1.0 and 128 about 0.5.
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }

  apply_settings(view, web_context, options);

  // Signal handlers, then the page-bridge message handlers.
  g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_event), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_event), nullptr);
  // Connected before on_load_changed_run_pending(), and handlers run in that order: at a commit
  // the page-load callback is called first and the queued scripts run after it.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_report), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (options.drag_drop) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  }
  for (auto& message : options.script_messages) {
    if (!webkit_user_content_manager_register_script_message_handler(manager.get(), message.name.c_str())) {
      return fail("script message handler '" + message.name + "' is already registered");
    }
    connect_script_message(manager.get(), view, message);
  }

  // Page scripts, then the handler that runs the pending script queue.
  if (options.zoom_hotkeys) add_user_script(manager.get(), InitScript{std::string(kZoomHotkeysScript), true});
  for (const auto& script : options.init_scripts) add_user_script(manager.get(), script);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_run_pending), nullptr);

  // URL schemes, registered as secure.
  for (auto& registration : options.schemes) {
    // Schemes belong to the context and not to the view. They have to be in place before the first
    // load, whose address may use one of them.
    if (auto registered = register_scheme(web_context, registration.scheme, std::move(registration.handler));
        !registered) {
      return fail(registered.error());
    }
  }

  if (GTK_IS_BOX(parent)) {
    // A box is told to let the view expand and fill; any other container sizes it by its own
    // rules.
    gtk_box_pack_start(GTK_BOX(parent), GTK_WIDGET(view), TRUE, TRUE, 0);
  } else {
    gtk_container_add(GTK_CONTAINER(parent), GTK_WIDGET(view));
  }
  // An earlier view with the same label is replaced in the registry but not destroyed.
  registry()[options.label] = view;

  // Comes after the handlers, scripts and schemes, so the first page is already subject to the
  // navigation filter and receives the start scripts.
  start_first_load(view, options);

  if (options.visible) gtk_widget_show_all(GTK_WIDGET(view));
  if (options.focus) gtk_widget_grab_focus(GTK_WIDGET(view));

  // Resize drags for undecorated windows.
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON1_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_TOUCH_MASK);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_touch_event), nullptr);
  // The pointer is borrowed: our own reference ends here and the parent's keeps the view alive.
  return view;
}

WebKitWebView* find_web_view(std::string_view label) {
  auto found = registry().find(label);
  return found == registry().end() ? nullptr : found->second;
}

void evaluate_script(WebKitWebView* view, std::string script) {
  auto* state = state_of(view);
  // While the queue takes the script, nothing runs now; on_load_changed_run_pending() runs it at
  // the next commit.
  if (state && state->pending.hold(script)) return;
  run_now(view, script);
}

// Success means only that the view was found and the script was queued or started, not that it ran
// without error.
std::expected<void, std::string> evaluate_script(std::string_view label, std::string script) {
  WebKitWebView* view = find_web_view(label);
  if (!view) return std::unexpected("web view '" + std::string(label) + "' not found");
  evaluate_script(view, std::move(script));
  return {};
}

}  // namespace vantaglide::shell::webview
