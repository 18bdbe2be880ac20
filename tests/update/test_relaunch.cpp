#include "update/relaunch/relaunch.hpp"

#include "update/test_install_fixture.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vantaglide::update {
namespace {

using namespace vantaglide::test::install;

TEST(Relaunch, StartsTheAppImageWhenSetElseTheExecutable) {
  EXPECT_EQ(relaunch_program("/home/u/App.AppImage", fs::path("/usr/bin/vantaglide")), "/home/u/App.AppImage");
  EXPECT_EQ(relaunch_program(std::nullopt, fs::path("/usr/bin/vantaglide")), "/usr/bin/vantaglide");
  EXPECT_EQ(relaunch_program(std::nullopt, std::nullopt), std::nullopt);
}

TEST(Relaunch, PassesThisProcesssArgumentsWithoutItsProgramPath) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(relaunch_command("/opt/App.AppImage", Args{"/usr/bin/vantaglide", "--x", "", "two words"}),
            (Args{"/opt/App.AppImage", "--x", "", "two words"}));
  EXPECT_EQ(relaunch_command("/opt/App", Args{"/opt/App"}), (Args{"/opt/App"}));
  EXPECT_EQ(relaunch_command("/opt/App", Args{}), (Args{"/opt/App"}));
  EXPECT_EQ(relaunch_command("App.AppImage", Args{"x", "a"}), (Args{"./App.AppImage", "a"}))
      << "a bare name means the file in the working directory, not a PATH lookup";
}

TEST(Relaunch, RunningExecutableIsResolvedOnceAndKept) {
  const auto& first = running_executable();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_absolute());
  EXPECT_EQ(fs::canonical("/proc/self/exe"), *first);
  EXPECT_EQ(&running_executable(), &first);
}

TEST(Relaunch, StartsTheProgramWithArgumentsEnvironmentAndDirectoryWithoutWaiting) {
  Scratch scratch;
  const fs::path report = scratch / "report.json";
  const fs::path program = scratch / "program.py";
  write_file(program,
             "#!/usr/bin/python3\n"
             "import json, os, sys, time\n"
             "go = sys.argv[1] + '.go'\n"
             "for _ in range(200):\n"
             "    if os.path.exists(go): break\n"
             "    time.sleep(0.05)\n"
             "json.dump({'argv': sys.argv, 'cwd': os.getcwd(), 'env': os.environ.get('VG_RELAUNCH_MARK'),\n"
             "           'released': os.path.exists(go)},\n"
             "          open(sys.argv[1] + '.tmp', 'w'))\n"
             "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n",
             0755);
  ScopedVariable mark("VG_RELAUNCH_MARK", "inherited");
  const fs::path cwd = fs::current_path();

  auto command = relaunch_command(program, std::vector<std::string>{"/old/program", report.string(), "--flag", ""});
  ASSERT_TRUE(start_relaunch(command));
  // The program only finishes once released: had start_relaunch waited for
  // it, it would have given up and reported so.
  write_file(report.string() + ".go", "");

  for (int i = 0; i < 400 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(report));
  auto seen = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(seen["argv"], (std::vector<std::string>{program.string(), report.string(), "--flag", ""}));
  EXPECT_EQ(seen["cwd"], cwd.string());
  EXPECT_EQ(seen["env"], "inherited");
  EXPECT_EQ(seen["released"], true) << "start_relaunch waited for the program";
}

TEST(Relaunch, AProgramThatCannotStartIsReported) {
  Scratch scratch;
  EXPECT_FALSE(start_relaunch({(scratch / "missing").string()}));
  write_file(scratch / "not-executable", "#!/bin/sh\n", 0644);
  EXPECT_FALSE(start_relaunch({(scratch / "not-executable").string()}));
}

}  // namespace
}  // namespace vantaglide::update
