/*
 * Holds the program's name, parsed version and descriptive texts as one plain value record.
 */
#pragma once

#include "update/core/version.hpp"

#include <string>

namespace vantaglide::config {

struct PackageInfo {
  std::string name;
  update::Version version;
  std::string authors;
  std::string description;
  std::string crate_name;  // lower-case internal name
};

}  // namespace vantaglide::config
