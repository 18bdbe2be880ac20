// The web view with a real WebKitGTK engine (needs a display: run under
// Xvfb). Scripts handed over before the first commit wait for it; a scheme
// request is answered from a worker thread, and a dropped responder fails
// the request instead of leaving the page loading.
#include "shell/task_runtime.hpp"
#include "shell/webview/web_view.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vantaglide::shell::webview {
namespace {

// Turns the default main loop without blocking until the condition holds or the time is over,
// sleeping 1 ms between turns. It must run on the main thread, as the engine's callbacks are
// called from inside it. The final done() decides the result, so a condition met on the last turn
// still counts.
bool spin_until(const std::function<bool()>& done, double seconds = 20) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return done();
}

HttpResponse page(const std::string& html) {
  return HttpResponse{200, {{"Content-Type", "text/html"}}, {html.begin(), html.end()}};
}

// Owns a window with a box for the view, and collects what the page posts. The callbacks hold
// pointers into this object, so it must not be copied or moved while a view exists.
struct Harness {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  std::vector<std::string> messages;
  bool load_failed = false;

  Harness() { gtk_container_add(GTK_CONTAINER(window), box); }
  // Destroys the window, and the view inside it, while messages and load_failed are still alive,
  // since members go only after this body has run.
  ~Harness() { gtk_widget_destroy(window); }

  // Each test passes its own label and scheme, because views are looked up by label and a leftover
  // from another test must not be found.
  WebViewOptions options(const std::string& label, const std::string& scheme, SchemeHandler handler) {
    WebViewOptions options;
    options.label = label;
    options.url = scheme + "://localhost/";
    options.incognito = true;  // nothing written to the user's directories
    options.schemes.push_back({scheme, std::move(handler)});
    options.script_messages.push_back({"probe", [this](WebKitWebView*, JSCValue* value) {
                                         // The engine's string is freed when the callback ends;
                                         // emplace_back has made a copy by then.
                                         g_autofree char* text = jsc_value_to_string(value);
                                         messages.emplace_back(text);
                                       }});
    return options;
  }
};

TEST(GtkWebView, ScriptsWaitForTheFirstCommitThenRunAtOnce) {
  Harness harness;
  auto view = create_web_view(GTK_WINDOW(harness.window), harness.box,
                              harness.options("queue", "vgqueue", [](SchemeRequest, SchemeResponder responder) {
                                // Answer late, from a worker, like the asset scheme.
                                spawn_task([responder] {
                                  // The delay leaves the page uncommitted for 300 ms, well after
                                  // the first two scripts have been handed over.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                  responder.respond(page("<!DOCTYPE html><p>served</p>"));
                                });
                              }));
  ASSERT_TRUE(view.has_value()) << view.error();
  ASSERT_EQ(find_web_view("queue"), *view);

  auto post = [](const std::string& tag) {
    // Adds location.href to the tag, so a script that ran too early, in the blank page, would show
    // it by its address.
    return "window.webkit.messageHandlers.probe.postMessage('" + tag + " ' + location.href)";
  };
  // One script is given by label and the next by pointer; both have to join the same queue, so
  // their order is kept.
  ASSERT_TRUE(evaluate_script("queue", post("first")).has_value());
  evaluate_script(*view, post("second"));
  ASSERT_TRUE(spin_until([&] { return harness.messages.size() >= 2; })) << "queued scripts never ran";
  EXPECT_EQ(harness.messages[0], "first vgqueue://localhost/");
  EXPECT_EQ(harness.messages[1], "second vgqueue://localhost/");

  // The page is committed now, so this one takes the path without the queue.
  evaluate_script(*view, post("later"));
  ASSERT_TRUE(spin_until([&] { return harness.messages.size() >= 3; }));
  EXPECT_EQ(harness.messages[2], "later vgqueue://localhost/");
  // The condition is never true, so this just turns the loop for half a second and gives a
  // repeated script time to show up.
  spin_until([] { return false; }, 0.5);
  EXPECT_EQ(harness.messages.size(), 3u) << "a queued script ran twice";

  EXPECT_FALSE(evaluate_script("no-such-view", "1").has_value());
}

TEST(GtkWebView, DroppedResponderFailsTheRequest) {
  Harness harness;
  auto view = create_web_view(GTK_WINDOW(harness.window), harness.box,
                              harness.options("dropped", "vgdropped", [](SchemeRequest, SchemeResponder responder) {
                                // The task's copy keeps the responder alive until the task is
                                // done. Once the last copy is gone without an answer, the request
                                // has to fail.
                                spawn_task([responder] { /* never answers */ });
                              }));
  ASSERT_TRUE(view.has_value()) << view.error();
  // Connected before the test turns the main loop, so the failure can't be missed. The plus sign
  // makes the lambda a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(*view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                     *static_cast<bool*>(data) = true;
                     // FALSE lets the engine's own handling of the failure go on.
                     return FALSE;
                   }),
                   &harness.load_failed);
  EXPECT_TRUE(spin_until([&] { return harness.load_failed; })) << "the page kept waiting";
}

TEST(GtkWebView, SchemeRegisteredTwiceOnOneContextIsAnError) {
  Harness harness;
  auto options = harness.options("twice", "vgtwice", [](SchemeRequest, SchemeResponder responder) {
    responder.respond(page("<p>x</p>"));
  });
  options.schemes.push_back({"vgtwice", [](SchemeRequest, SchemeResponder) {}});
  auto view = create_web_view(GTK_WINDOW(harness.window), harness.box, std::move(options));
  // The error must name the scheme, and the failed view must not stay findable under its label.
  ASSERT_FALSE(view.has_value());
  EXPECT_NE(view.error().find("vgtwice"), std::string::npos);
  EXPECT_EQ(find_web_view("twice"), nullptr);
}

}  // namespace
}  // namespace vantaglide::shell::webview

// GTK has to be started before a Harness creates its widgets, which is why the tests have their
// own main. gtk_init_check reports a missing display by its result, where gtk_init would end the
// process, so the message can say what to do.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under Xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
