#include "update/install/install.hpp"

#include "update/install/appimage.hpp"
#include "update/install/appimage_package.hpp"
#include "update/install/package_format.hpp"
#include "update/install/privileged.hpp"
#include "update/install/stale_dirs.hpp"
#include "update/install/temp_dir.hpp"

namespace vantaglide::update {

Result<void> install(std::span<const std::uint8_t> package, std::optional<PackageKind> kind,
                     const std::filesystem::path& install_path, KeptAppImage* keep) {
  const InstallKind method = install_kind(kind);
  if (auto checked = check_package_format(method, package); !checked) return checked;

  const auto locations = candidate_locations(read_location_environment(), install_path);
  // What interrupted updates left there goes before this one adds its own.
  remove_stale_update_dirs(locations);
  switch (method) {
    case InstallKind::Debian:
      return install_with_privileges(package, kDpkg, locations);
    case InstallKind::Rpm:
      return install_with_privileges(package, kRpm, locations);
    case InstallKind::AppImage:
      break;
  }
  // Checked before the install path is touched: a program that cannot start
  // here would leave no way back.
  if (auto checked_image = check_appimage_package(package); !checked_image) return checked_image;
  return replace_appimage(package, install_path, locations, {}, keep);
}

}  // namespace vantaglide::update
