/*
 * Copies the process arguments and two environment variables into strings the record owns, so
 * later changes to the environment do not reach it.
 */
#include "app/environment.hpp"

#include <cstdlib>

namespace vantaglide::app {
namespace {

// An unset variable gives nullopt, a variable set to nothing an empty string.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

EnvironmentRecord capture_environment(int argc, char** argv) {
  EnvironmentRecord record;
  record.args.assign(argv, argv + argc);
  record.appimage = variable("APPIMAGE");
  record.appdir = variable("APPDIR");
  return record;
}

}  // namespace vantaglide::app
