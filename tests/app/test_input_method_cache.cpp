/*
 * Checks how GTK's input-method module cache of the bundle is merged with those of the host. The
 * inputs are cache texts in which a quoted module path is followed by lines for the input methods
 * it offers, and a blank line ends the block. One test compares the whole merged text; the other
 * runs many combinations and reduces each result to its module paths with modules_of. The callback
 * passed to the merge decides which module files may be used, so no test needs real modules on
 * disk.
 */
#include "app/input_method_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vantaglide::app;

namespace {

// The bundle names its modules by relative paths, which are kept in the result, while a host's
// relative path is refused.
const char kBundle[] =
    "# GTK+ Input Method Modules file\n"
    "# ModulesPath = lib/gtk-3.0/3.0.0/immodules\n"
    "#\n"
    "\"lib/gtk-3.0/3.0.0/immodules/im-xim.so\" \n"
    "\"xim\" \"X Input Method\" \"gtk30\" \"/usr/share/locale\" \"ko:ja:th:zh\" \n"
    "\n"
    "\"lib/gtk-3.0/3.0.0/immodules/im-wayland.so\" \n"
    "\"wayland\" \"Wayland\" \"gtk30\" \"/usr/share/locale\" \"\" \n"
    "\n";

const char kHostDebian[] =
    "# GTK+ Input Method Modules file\n"
    "\"/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so\" \n"
    "\"ibus\" \"IBus (Intelligent Input Bus)\" \"ibus\" \"/usr/share/locale\" \"ja:ko:zh:*\" \n"
    "\n"
    "\"/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-xim.so\" \n"
    "\"xim\" \"X Input Method\" \"gtk30\" \"/usr/share/locale\" \"ko:ja:th:zh\" \n"
    "\n"
    "\"/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-fcitx.so\" \n"
    "\"fcitx\" \"Fcitx\" \"fcitx\" \"/usr/share/locale\" \"ja:ko:zh:*\" \n"
    "\n";

// The ibus module here offers nothing beyond Debian's. The uim module offers "uim" and also "xim",
// which the bundle has, so it covers a module that is only partly new.
const char kHostFedora[] =
    "\"/usr/lib64/gtk-3.0/3.0.0/immodules/im-ibus.so\" \n"
    "\"ibus\" \"IBus\" \"ibus\" \"/usr/share/locale\" \"ja:ko:zh:*\" \n"
    "\n"
    "\"/usr/lib64/gtk-3.0/3.0.0/immodules/im-uim.so\" \n"
    "\"uim\" \"uim\" \"uim\" \"/usr/share/locale\" \"ja\" \n"
    "\"xim\" \"X Input Method (uim)\" \"uim\" \"/usr/share/locale\" \"ja\" \n"
    "\n";

// Accepts every module file, so that the outcome depends on the cache texts alone.
auto everything = [](const std::string&) { return true; };

// The module files a cache names, in its order.
std::vector<std::string> modules_of(const std::string& cache) {
  std::vector<std::string> modules;
  // True at the start and after a blank or comment line: the next other line names a module, and
  // those after it are its input methods.
  bool next_is_module = true;
  std::size_t start = 0;
  while (start < cache.size()) {
    const std::size_t end = cache.find('\n', start);
    // Without a final newline end is npos, and substr cuts the oversized length down to the rest
    // of the text.
    const std::string line = cache.substr(start, end - start);
    // At npos, end + 1 would wrap to 0 and the loop would start over.
    start = end == std::string::npos ? cache.size() : end + 1;
    if (line.empty() || line.starts_with('#')) {
      next_is_module = true;
    } else if (next_is_module) {
      // Takes what stands between the first two quotes: for "a.so" the closing quote is at index
      // 5, so four characters are taken from index 1.
      modules.push_back(line.substr(1, line.find('"', 1) - 1));
      next_is_module = false;
    }
  }
  return modules;
}

}  // namespace

TEST(InputMethodCache, TheHostsModulesJoinTheBundlesInFileNameOrder) {
  // The host's own xim module offers only "xim", which the bundle's offers
  // already: it is left out, and GTK keeps loading the bundle's.
  EXPECT_EQ(merged_module_cache(kBundle, {kHostDebian}, everything),
            "# GTK input-method modules of the AppImage and of the host\n"
            "\"/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-fcitx.so\" \n"
            "\"fcitx\" \"Fcitx\" \"fcitx\" \"/usr/share/locale\" \"ja:ko:zh:*\" \n"
            "\n"
            "\"/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so\" \n"
            "\"ibus\" \"IBus (Intelligent Input Bus)\" \"ibus\" \"/usr/share/locale\" \"ja:ko:zh:*\" \n"
            "\n"
            "\"lib/gtk-3.0/3.0.0/immodules/im-wayland.so\" \n"
            "\"wayland\" \"Wayland\" \"gtk30\" \"/usr/share/locale\" \"\" \n"
            "\n"
            "\"lib/gtk-3.0/3.0.0/immodules/im-xim.so\" \n"
            "\"xim\" \"X Input Method\" \"gtk30\" \"/usr/share/locale\" \"ko:ja:th:zh\" \n"
            "\n");
}

TEST(InputMethodCache, WhichModulesAreTaken) {
  const std::string debian_ibus = "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-ibus.so";
  const std::string debian_fcitx = "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/im-fcitx.so";
  const std::string fedora_uim = "/usr/lib64/gtk-3.0/3.0.0/immodules/im-uim.so";
  const std::string bundle_wayland = "lib/gtk-3.0/3.0.0/immodules/im-wayland.so";
  const std::string bundle_xim = "lib/gtk-3.0/3.0.0/immodules/im-xim.so";
  struct Case {
    const char* name;
    std::vector<std::string> hosts;
    std::function<bool(const std::string&)> usable;
    std::vector<std::string> expected;
  };
  // Earlier caches win: with Debian before Fedora, Fedora's ibus module is dropped and only its
  // uim module is added. The garbage case also covers a module line without the usual trailing
  // space, a stray line between a module and its input method, and a line ending in a carriage
  // return.
  const Case cases[] = {
      {"no host cache: the bundle's alone", {}, everything, {bundle_wayland, bundle_xim}},
      {"a module the check refuses is left out",
       {kHostDebian},
       [&](const std::string& module) { return module != debian_ibus; },
       {debian_fcitx, bundle_wayland, bundle_xim}},
      {"a later cache adds only what is new",
       {kHostDebian, kHostFedora},
       everything,
       {debian_fcitx, debian_ibus, fedora_uim, bundle_wayland, bundle_xim}},
      {"a module named by two caches is taken once",
       {kHostFedora, kHostFedora},
       everything,
       {"/usr/lib64/gtk-3.0/3.0.0/immodules/im-ibus.so", fedora_uim, bundle_wayland, bundle_xim}},
      {"a host's module named by a relative path is left out",
       {"\"lib/im-evil.so\" \n\"evil\" \"Evil\" \"\" \"\" \"*\" \n"},
       everything,
       {bundle_wayland, bundle_xim}},
      {"lines that are not GTK's are passed over",
       {"garbage\n\"/opt/im-a.so\"\nmore garbage\n\"a\" \"A\" \"\" \"\" \"*\"\r\n"},
       everything,
       {"/opt/im-a.so", bundle_wayland, bundle_xim}},
      {"a host cache cut off after a module's name adds nothing",
       {"\"/opt/im-a.so\" \n"},
       everything,
       {bundle_wayland, bundle_xim}},
  };
  for (const Case& c : cases) {
    // Only the module paths and their order are compared here; the text of the blocks is left to
    // the test above.
    EXPECT_EQ(modules_of(merged_module_cache(kBundle, c.hosts, c.usable)), c.expected) << c.name;
  }
}
