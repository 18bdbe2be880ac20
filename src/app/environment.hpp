// The environment record: captured once at start, read-only afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantaglide::app {

struct EnvironmentRecord {
  // The process arguments as the OS gave them (bytes, not converted), the
  // program path first.
  std::vector<std::string> args;
  std::optional<std::string> appimage;  // $APPIMAGE: the AppImage file that was started
  std::optional<std::string> appdir;    // $APPDIR
};

EnvironmentRecord capture_environment(int argc, char** argv);

}  // namespace vantaglide::app
