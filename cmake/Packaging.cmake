# Installed files of the program and its .deb and .rpm packages:
#   cmake --build build --target package
# makes vantaglide_<version>_amd64.deb and vantaglide-<version>-1.x86_64.rpm.
# The executable itself is installed by src/app.

find_program(GZIP_EXECUTABLE gzip REQUIRED)

set(VG_APP_ID ai.vantaglide.desktop)
set(VG_MAINTAINER "Vantaglide <support@vantaglide.ai>")
set(VG_PACKAGING_SOURCE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VG_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging)
set(VG_DOC_DIR share/doc/vantaglide)

# Release date shown by the metainfo and the changelog; follows
# SOURCE_DATE_EPOCH when set, for reproducible packages.
string(TIMESTAMP VANTAGLIDE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VG_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

configure_file(${VG_PACKAGING_SOURCE_DIR}/${VG_APP_ID}.metainfo.xml.in
               ${VG_PACKAGING_BINARY_DIR}/${VG_APP_ID}.metainfo.xml @ONLY)
configure_file(${VG_PACKAGING_SOURCE_DIR}/changelog.in
               ${VG_PACKAGING_BINARY_DIR}/changelog @ONLY)

# Each generated file is written beside its target and renamed, so a failed
# step never leaves a half-written file behind.
set(packaging_outputs)
foreach(size 32 128 256)
  set(png ${VG_PACKAGING_BINARY_DIR}/icons/${size}x${size}/${VG_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${RSVG_CONVERT_EXECUTABLE} --width ${size} --height ${size}
            --output ${png}.part ${PROJECT_SOURCE_DIR}/assets/icon.svg
    COMMAND ${CMAKE_COMMAND} -E rename ${png}.part ${png}
    DEPENDS ${PROJECT_SOURCE_DIR}/assets/icon.svg
    COMMENT "Rendering the ${size}x${size} icon")
  list(APPEND packaging_outputs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# gzip -n leaves out the time stamp: the same sources give the same package.
function(vg_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} > ${output}.part
    COMMAND ${CMAKE_COMMAND} -E rename ${output}.part ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
endfunction()
vg_gzip(${VG_PACKAGING_SOURCE_DIR}/vantaglide.1 ${VG_PACKAGING_BINARY_DIR}/vantaglide.1.gz)
vg_gzip(${VG_PACKAGING_BINARY_DIR}/changelog ${VG_PACKAGING_BINARY_DIR}/changelog.gz)
list(APPEND packaging_outputs
     ${VG_PACKAGING_BINARY_DIR}/vantaglide.1.gz ${VG_PACKAGING_BINARY_DIR}/changelog.gz)
add_custom_target(vg_packaging_files ALL DEPENDS ${packaging_outputs})

install(FILES ${VG_PACKAGING_SOURCE_DIR}/${VG_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${VG_PACKAGING_BINARY_DIR}/${VG_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${VG_PACKAGING_BINARY_DIR}/vantaglide.1.gz DESTINATION share/man/man1)
install(FILES ${VG_PACKAGING_SOURCE_DIR}/copyright ${VG_PACKAGING_BINARY_DIR}/changelog.gz
        DESTINATION ${VG_DOC_DIR})
# The AppArmor profile that lets the web content sandbox make its user
# namespace where AppArmor restricts them; the .deb's postinst puts it into
# /etc/apparmor.d where AppArmor knows its rule.
install(FILES ${VG_PACKAGING_SOURCE_DIR}/apparmor/${VG_APP_ID} DESTINATION share/vantaglide/apparmor)

# Where CPack's per-generator step finds the marker tool.
set(CPACK_VANTAGLIDE_MARKER_SETTINGS ${VG_PACKAGING_BINARY_DIR}/marker_tool.cmake)
if(TARGET marker)
  file(GENERATE OUTPUT ${CPACK_VANTAGLIDE_MARKER_SETTINGS}
       CONTENT "set(VG_MARKER_TOOL \"$<TARGET_FILE:marker>\")\n")
else()
  file(WRITE ${CPACK_VANTAGLIDE_MARKER_SETTINGS} "set(VG_MARKER_TOOL \"\")\n")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${VG_PACKAGING_SOURCE_DIR}/set_package_kind.cmake)

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME vantaglide)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vantaglide)
set(CPACK_PACKAGE_CONTACT ${VG_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL https://vantaglide.ai)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Vantaglide service")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantaglide opens the hosted Vantaglide application in its own window.\nIt keeps itself up to date with signed releases.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VG_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the libraries the executable links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Updates install through pkexec (or a password dialog and sudo) and check
# the server against the system's certificates. Ubuntu 22.04 has pkexec in
# policykit-1.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity | kdialog")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VG_PACKAGING_SOURCE_DIR}/apparmor/postinst
    ${VG_PACKAGING_SOURCE_DIR}/apparmor/postrm)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_URL ${CPACK_PACKAGE_HOMEPAGE_URL})
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# The automatic requirements keep the sonames and leave out symbol versions
# such as libcurl.so.4(CURL_OPENSSL_4): the names of those differ between the
# build machine and the distributions the .rpm is for (docs/releasing.md).
# The pattern uses [(] rather than backslashes, which CPack and then rpm's
# macro expansion would each take away.
# The update helpers are weak dependencies, pkexec named by its path, since
# its package is polkit on Fedora and pkexec on openSUSE. CPack 3.25 writes no
# Recommends and drops Suggests with the rpm here, so they go in as spec lines.
# Build-id links under /usr/lib would clash between parallel installs of
# unrelated packages; the program has no debug package to pair them with.
set(CPACK_RPM_SPEC_MORE_DEFINE [[
%global __requires_exclude ^[^()]+[(][^()]+[)][(]64bit[)]$
%define _build_id_links none
Recommends: /usr/bin/pkexec
Recommends: ca-certificates
Suggests: zenity
Suggests: kdialog
]])
# Shared directories belong to the system's filesystem packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/icons /usr/share/icons/hicolor
    /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
    /usr/share/icons/hicolor/256x256 /usr/share/icons/hicolor/256x256/apps
    /usr/share/metainfo /usr/share/man /usr/share/man/man1 /usr/share/doc)

include(CPack)
