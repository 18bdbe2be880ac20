/*
 * Checks the environment and working directory a child process is given when the program runs from
 * an AppImage. Most tests pass literal lists of NAME=value entries to child_setup or
 * with_start_values and compare the result in order. One ties the variable list in the AppRun
 * script to VG_BUNDLE_VARIABLES. Two set real variables in the test process and start /bin/sh
 * through run_capturing_output to see what a child receives; what they set stays set, so the order
 * of tests matters.
 */
#include "update/core/child_environment.hpp"
#include "update/install/install_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vantaglide::update {
namespace {

using Env = std::vector<std::string>;

struct Case {
  const char* what;
  Env given;
  Env expected;  // order kept
  // Without APPDIR this is nullopt, even if OWD is set. With APPDIR it is OWD's value, or "/" when
  // OWD is missing or empty.
  std::optional<std::string> directory;
};

TEST(ChildEnvironment, BundleVariablesAreRemovedOrGivenBackTheirHostValues) {
  // APPDIR is what marks an AppImage: the first case has OWD and a host copy but no APPDIR, and
  // passes through untouched. In the second, GIO_MODULE_DIR has no kept copy and so disappears,
  // while LD_LIBRARY_PATH returns as /opt/lib.
  const Case cases[] = {
      {"outside an AppImage nothing changes",
       {"PATH=/usr/bin", "LD_LIBRARY_PATH=/opt/lib", "OWD=/home/u", "VANTAGLIDE_HOST_X=1"},
       {"PATH=/usr/bin", "LD_LIBRARY_PATH=/opt/lib", "OWD=/home/u", "VANTAGLIDE_HOST_X=1"},
       std::nullopt},
      {"bundle values go, the user's own come back, in the kept value's place",
       {"HOME=/home/u", "APPDIR=/tmp/.mount_V-1", "APPIMAGE=/home/u/V.AppImage", "OWD=/home/u/work",
        "ARGV0=./V.AppImage", "LD_LIBRARY_PATH=/tmp/.mount_V-1/usr/lib:/opt/lib",
        "VANTAGLIDE_HOST_LD_LIBRARY_PATH=/opt/lib", "XDG_DATA_DIRS=/tmp/.mount_V-1/usr/share:/usr/share",
        "VANTAGLIDE_HOST_XDG_DATA_DIRS=/usr/share", "GIO_MODULE_DIR=/tmp/.mount_V-1/usr/lib/gio/modules",
        "DISPLAY=:1"},
       {"HOME=/home/u", "LD_LIBRARY_PATH=/opt/lib", "XDG_DATA_DIRS=/usr/share", "DISPLAY=:1"},
       "/home/u/work"},
      {"a kept empty value stays set and empty; a variable the user never had is gone",
       {"APPDIR=/a", "GSETTINGS_SCHEMA_DIR=/a/usr/share/glib-2.0/schemas", "VANTAGLIDE_HOST_GSETTINGS_SCHEMA_DIR=",
        "WEBKIT_INJECTED_BUNDLE_PATH=/a/x"},
       {"GSETTINGS_SCHEMA_DIR="},
       "/"},
      {"kept values of other variables are dropped, not restored",
       {"APPDIR=/a", "VANTAGLIDE_HOST_PATH=/evil", "PATH=/usr/bin", "OWD="},
       {"PATH=/usr/bin"},
       "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildSetup setup = child_setup(c.given);
    // A restored value appears where its kept copy was.
    EXPECT_EQ(setup.environment, c.expected);
    EXPECT_EQ(setup.working_directory, c.directory);
  }
}

// Splits at spaces, newlines and backslashes, so a shell list continued over several lines reads
// as one list. Runs of separators give no empty words: "A \", a newline and "  B" yield A and B.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\\') {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be cleared before the next word
      // is gathered.
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no separator behind it when the text ends right after it, as it does before
  // "; do".
  if (!word.empty()) out.push_back(word);
  return out;
}

TEST(ChildEnvironment, AppRunKeepsTheHostValueOfEveryVariableItSets) {
  // Reads the script from the source tree, which must therefore be present when the test runs.
  std::ifstream file(VG_SOURCE_DIR "/packaging/appimage/AppRun");
  ASSERT_TRUE(file);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // for name in A B C; do keep "$name"; done
  const auto list_start = text.find("for name in ");
  const auto list_end = text.find("; do", list_start);
  // This covers a missing loop head too: a search that starts at npos finds nothing, so list_end
  // is then npos as well.
  ASSERT_NE(list_end, std::string::npos);
  // 12 is the length of "for name in ", so the view begins at the first variable name.
  const auto kept = words(std::string_view(text).substr(list_start + 12, list_end - list_start - 12));
  // The list that the bundle's bwrap and this program use is AppRun's list.
  const std::vector<std::string> shared = {VG_BUNDLE_VARIABLES};
  // Compared as whole vectors, so a different order fails as well as a missing name.
  EXPECT_EQ(kept, shared);

  // Every "export NAME=" after the list sets one of the kept variables.
  int exported = 0;
  // Only an export at the very start of a line is found. 8 is the length of the newline plus
  // "export ", and the name runs from there to the next equals sign.
  for (auto at = text.find("\nexport ", list_end); at != std::string::npos; at = text.find("\nexport ", at + 1)) {
    const auto name = text.substr(at + 8, text.find('=', at) - at - 8);
    EXPECT_NE(std::ranges::find(kept, name), kept.end()) << name << " is set but its host value is not kept";
    ++exported;
  }
  // The loop notices an export that has no kept name; the count also notices a kept name that has
  // lost its export.
  EXPECT_EQ(exported, static_cast<int>(kept.size()));
}

TEST(ChildEnvironment, AChildStartedInsideAnAppImageSeesTheUsersEnvironmentAndDirectory) {
  // The process id keeps the directories of test runs going on at the same time apart.
  const auto work = std::filesystem::temp_directory_path() / ("vg-child-env-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  ::setenv("APPDIR", "/tmp/.mount_Vantaglide-test", 1);
  ::setenv("OWD", work.c_str(), 1);
  ::setenv("LD_LIBRARY_PATH", "/tmp/.mount_Vantaglide-test/usr/lib", 1);
  ::setenv("VANTAGLIDE_HOST_XDG_DATA_DIRS", "/host/share", 1);
  ::setenv("XDG_DATA_DIRS", "/tmp/.mount_Vantaglide-test/usr/share:/host/share", 1);
  SecretBytes output;
  // pwd comes first, so the directory is the first line and every variable line has a newline
  // before it, which the searches below rely on.
  auto exited = run_capturing_output({"/bin/sh", "-c", "pwd; env | sort"}, output);
  // Removed before the assertions, because a failing ASSERT returns from the test and would leave
  // the directory behind.
  std::filesystem::remove_all(work);
  ASSERT_TRUE(exited.has_value());
  EXPECT_TRUE(*exited);
  const std::string text(reinterpret_cast<const char*>(output.view().data()), output.size());
  EXPECT_TRUE(text.starts_with(work.string() + "\n")) << text;
  EXPECT_NE(text.find("\nXDG_DATA_DIRS=/host/share\n"), std::string::npos) << text;
  // The last entry has no equals sign, so it matches any variable whose name starts with that
  // prefix.
  for (const char* gone : {"APPDIR=", "OWD=", "LD_LIBRARY_PATH=", "VANTAGLIDE_HOST_"})
    EXPECT_EQ(text.find(std::string("\n") + gone), std::string::npos) << gone << " in\n" << text;
}

TEST(ChildEnvironment, VariablesChangedForThisProcessGoBackToTheirStartValues) {
  // In the trust store case SSL_CERT_DIR has no start value and is dropped, while SSL_CERT_FILE
  // gets its own back. Where DBUS_SESSION_BUS_ADDRESS is listed twice, one entry with the start
  // value remains.
  const struct {
    const char* what;
    Env now;
    Env start;
    Env expected;
  } cases[] = {
      {"a switched-off bus: the start address in its place, the bridge variable gone",
       {"HOME=/h", "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "DISPLAY=:1"},
       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1/bus"},
       {"HOME=/h", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1/bus", "DISPLAY=:1"}},
      {"a start value that was set and empty stays set and empty",
       {"NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"},
       {"NO_AT_BRIDGE=", "DBUS_SESSION_BUS_ADDRESS="},
       {"NO_AT_BRIDGE=", "DBUS_SESSION_BUS_ADDRESS="}},
      {"trust store variables the program named for itself",
       {"SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt", "SSL_CERT_DIR=/etc/ssl/certs", "PATH=/bin"},
       {"SSL_CERT_FILE=/home/u/ca.pem"},
       {"SSL_CERT_FILE=/home/u/ca.pem", "PATH=/bin"}},
      {"a start value removed since comes back last",
       {"PATH=/bin"}, {"NO_AT_BRIDGE=0"}, {"PATH=/bin", "NO_AT_BRIDGE=0"}},
      {"other variables are never taken from the start",
       {"PATH=/bin", "DBUS_SESSION_BUS_ADDRESS=disabled:", "DBUS_SESSION_BUS_ADDRESS=disabled:"},
       {"PATH=/old", "HOME=/old", "DBUS_SESSION_BUS_ADDRESS=unix:abstract=x"},
       {"PATH=/bin", "DBUS_SESSION_BUS_ADDRESS=unix:abstract=x"}},
      {"nothing changed: the same entries", {"A=1", "NO_AT_BRIDGE=1"}, {"NO_AT_BRIDGE=1"}, {"A=1", "NO_AT_BRIDGE=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(with_start_values(c.now, c.start), c.expected);
  }
}

TEST(ChildEnvironment, StartValuesAndTheAppImagesOwnVariablesTogether) {
  const Env now{"APPDIR=/a", "OWD=/w", "LD_LIBRARY_PATH=/a/lib", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                "NO_AT_BRIDGE=1", "HOME=/h"};
  const Env start{"DBUS_SESSION_BUS_ADDRESS=unix:path=/bus"};
  ChildSetup setup = child_setup(now, start);
  // Both rules act in one call: the bus address is put back in its place, NO_AT_BRIDGE had no
  // start value and goes, and the AppImage's variables are dropped, with OWD turned into the
  // directory.
  EXPECT_EQ(setup.environment, (Env{"DBUS_SESSION_BUS_ADDRESS=unix:path=/bus", "HOME=/h"}));
  EXPECT_EQ(setup.working_directory, "/w");
  // Not kept (the program never said what it started with): passed on as it is.
  EXPECT_EQ(child_setup(Env{"NO_AT_BRIDGE=1"}, std::nullopt).environment, Env{"NO_AT_BRIDGE=1"});
}

// Changes the process's own environment: the last test of this binary.
TEST(ChildEnvironment, AStartedProgramSeesTheValuesThisProcessStartedWith) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("APPDIR");
  // Has to stand between the two groups of setenv calls: the values present now are the ones the
  // child must see, not those set below.
  keep_start_environment();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  SecretBytes output;
  auto exited = run_capturing_output({"/bin/sh", "-c", "env | sort"}, output);
  ASSERT_TRUE(exited.has_value());
  const std::string text(reinterpret_cast<const char*>(output.view().data()), output.size());
  EXPECT_NE(text.find("\nDBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\n"), std::string::npos) << text;
  // Searched without an equals sign, so an empty NO_AT_BRIDGE would fail too: unset at the start
  // means absent in the child.
  EXPECT_EQ(text.find("NO_AT_BRIDGE"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantaglide::update
