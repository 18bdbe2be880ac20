/*
 * Checks the two steps that decide whether a page may run a command. A call's URL is first
 * classified as local or remote against a rule, then the command, window label and origin are
 * looked up in tables built from the configuration. The lookup gives the refusal text, or nothing
 * when the call may go on. The tests run it on empty tables and on tables built from added
 * capabilities.
 */
#include "config/app_config.hpp"
#include "shell/bridge/access.hpp"
#include "shell/bridge/origin.hpp"

#include <gtest/gtest.h>

namespace vantaglide::shell::bridge {
namespace {

// The list holds further schemes that count as local; it is empty here and filled in the last
// check of the next test.
const OriginRule kRule{"glide://localhost", {}};

TEST(Origin, ClassifiesCallUrls) {
  struct Case {
    const char* url;
    OriginKind kind;
  };
  // Scheme and host must both match. The port is ignored and so is the scheme's letter case, but
  // glide:localhost has no host part after its scheme and is remote.
  for (auto [url, kind] : {
           Case{"glide://localhost", OriginKind::Local},
           Case{"glide://localhost/index.html?x#y", OriginKind::Local},
           Case{"glide://localhost:8080", OriginKind::Local},
           Case{"GLIDE://localhost", OriginKind::Local},
           Case{"glide://otherhost", OriginKind::Remote},
           Case{"glide:localhost", OriginKind::Remote},
           Case{"http://localhost", OriginKind::Remote},
           Case{"http://127.0.0.1:21010", OriginKind::Remote},
           Case{"https://app.vantaglide.ai/", OriginKind::Remote},
           Case{"about:blank", OriginKind::Remote},
           Case{"null", OriginKind::Remote},
           Case{"", OriginKind::Remote},
       }) {
    EXPECT_EQ(classify_origin(kRule, url), kind) << url;
  }
  // A listed scheme is local whatever its host: x appears nowhere in the rule.
  EXPECT_EQ(classify_origin(OriginRule{"glide://localhost", {"own"}}, "own://x"), OriginKind::Local);
}

TEST(Access, TheProgramsTablesAreEmpty) {
  auto context = config::build_context();
  ASSERT_TRUE(context);
  auto tables = build_access_tables(context->access_control);
  EXPECT_TRUE(tables.allowed.empty());
  EXPECT_TRUE(tables.denied.empty());
  EXPECT_FALSE(tables.app_manifest);
}

TEST(Access, RefusalsWithEmptyTables) {
  AccessTables tables;
  struct Case {
    const char* command;
    OriginKind origin;
    // No value means the call is let through.
    std::optional<std::string> refusal;
  };
  // With nothing in the tables, a plugin command is refused from either origin, a plain command
  // passes only from a local page, and the channel fetch passes from both.
  for (const auto& [command, origin, refusal] : {
           Case{"plugin:window|title", OriginKind::Local, "Command plugin:window|title not allowed by ACL"},
           Case{"plugin:window|title", OriginKind::Remote, "Command plugin:window|title not allowed by ACL"},
           Case{"plugin:updater|check", OriginKind::Local, "Command plugin:updater|check not allowed by ACL"},
           Case{"greet", OriginKind::Local, std::nullopt},
           Case{"greet", OriginKind::Remote, "Command greet not allowed by ACL"},
           Case{"plugin:__GLIDE_CHANNEL__|fetch", OriginKind::Local, std::nullopt},
           Case{"plugin:__GLIDE_CHANNEL__|fetch", OriginKind::Remote, std::nullopt},
       }) {
    EXPECT_EQ(access_refusal(tables, command, "main", origin), refusal) << command;
  }
}

TEST(Access, CapabilitiesResolveThroughManifestsAndSets) {
  auto context = config::build_context();
  ASSERT_TRUE(context);
  // A copy, so the capabilities added below stay out of the context.
  config::AccessControl access = context->access_control;
  // The first permission allows one command, while updater:default is a set that expands to four.
  access.capabilities.push_back({"main-window", {"main"}, {"core:window:allow-title", "updater:default"}});
  access.capabilities.push_back({"no-close", {"main"}, {"core:window:deny-close", "core:window:allow-close"}});
  // An unknown manifest and an unknown permission add no entry and do not make the build fail, as
  // the count at the end shows.
  access.capabilities.push_back({"unknown", {"main"}, {"core:nothing:allow-x", "core:window:allow-nothing"}});
  auto tables = build_access_tables(access);

  EXPECT_EQ(access_refusal(tables, "plugin:window|title", "main", OriginKind::Local), std::nullopt);
  EXPECT_EQ(access_refusal(tables, "plugin:updater|download_and_install", "main", OriginKind::Local),
            std::nullopt);
  EXPECT_EQ(access_refusal(tables, "plugin:window|title", "other", OriginKind::Local),
            "Command plugin:window|title not allowed by ACL");
  // The capability covers local pages only, so the same command and window are refused for a
  // remote one.
  EXPECT_EQ(access_refusal(tables, "plugin:window|title", "main", OriginKind::Remote),
            "Command plugin:window|title not allowed by ACL");
  // A deny wins over an allow.
  EXPECT_EQ(access_refusal(tables, "plugin:window|close", "main", OriginKind::Local),
            "Command plugin:window|close not allowed by ACL");
  // 1 + 1 + 4 = 6. The denied close still counts as allowed, so the deny takes effect at the
  // lookup and not while the tables are built.
  EXPECT_EQ(tables.allowed.size(), 6u);  // title, close and the updater's four
}

}  // namespace
}  // namespace vantaglide::shell::bridge
