# The AppImage, for distributions without a .deb or .rpm of ours:
#   cmake --build build --target appimage
# makes Vantaglide-<version>-x86_64.AppImage in the build directory from the
# program and this machine's libraries (packaging/appimage/). Not part of ALL.

set(VANTAGLIDE_APPIMAGE_COMPRESSION lz4 CACHE STRING
    "compression of the AppImage's squashfs image: lz4 (a first start within 1.3x the installed program's) or zstd (a quarter smaller, README)")
set_property(CACHE VANTAGLIDE_APPIMAGE_COMPRESSION PROPERTY STRINGS lz4 zstd)
set(VANTAGLIDE_APPIMAGE_ZSTD_LEVEL 3 CACHE STRING "zstd level of the AppImage's squashfs image, with zstd (3 starts faster than 15, README)")

find_program(MKSQUASHFS_EXECUTABLE mksquashfs)
find_program(PATCHELF_EXECUTABLE patchelf)
find_library(VG_SQUASHFUSE_LL libsquashfuse_ll.a)
find_library(VG_FUSE3_STATIC libfuse3.a)
find_path(VG_SQUASHFUSE_INCLUDE ll.h PATH_SUFFIXES squashfuse)
set(vg_appimage_static_libs zstd z lz4 lzo2 lzma)
set(vg_appimage_missing)
foreach(lib IN LISTS vg_appimage_static_libs)
  find_library(VG_STATIC_${lib} lib${lib}.a)
  if(NOT VG_STATIC_${lib})
    list(APPEND vg_appimage_missing lib${lib}.a)
  endif()
endforeach()
foreach(var MKSQUASHFS_EXECUTABLE PATCHELF_EXECUTABLE VG_SQUASHFUSE_LL VG_FUSE3_STATIC VG_SQUASHFUSE_INCLUDE)
  if(NOT ${var})
    list(APPEND vg_appimage_missing ${var})
  endif()
endforeach()
if(vg_appimage_missing OR VANTAGLIDE_FUZZ OR NOT TARGET vantaglide OR NOT TARGET marker)
  message(STATUS "No appimage target (missing: ${vg_appimage_missing}; scripts/setup.sh installs them)")
  return()
endif()

# The runtime links statically: it must start on hosts that have none of
# these libraries.
add_executable(vg_appimage_runtime EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/packaging/appimage/runtime.c)
target_include_directories(vg_appimage_runtime PRIVATE ${VG_SQUASHFUSE_INCLUDE})
target_compile_options(vg_appimage_runtime PRIVATE -O2)
target_link_options(vg_appimage_runtime PRIVATE -static)
set(vg_static_list)
foreach(lib IN LISTS vg_appimage_static_libs)
  list(APPEND vg_static_list ${VG_STATIC_${lib}})
endforeach()
target_link_libraries(vg_appimage_runtime PRIVATE
  ${VG_SQUASHFUSE_LL} ${VG_FUSE3_STATIC} ${vg_static_list} pthread dl)
# Built with the tests, which run it on small images of their own.
if(VANTAGLIDE_BUILD_TESTS)
  set_target_properties(vg_appimage_runtime PROPERTIES EXCLUDE_FROM_ALL OFF)
endif()

# Loaded first by the bundled network process: the host's certificate file
# in place of the build machine's path (system_trust.c).
add_library(vg_appimage_trust SHARED EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/packaging/appimage/system_trust.c)
set_target_properties(vg_appimage_trust PROPERTIES OUTPUT_NAME vantaglide-trust C_VISIBILITY_PRESET hidden)
target_compile_options(vg_appimage_trust PRIVATE -O2)
target_link_libraries(vg_appimage_trust PRIVATE dl)

# The engine's sandbox runs the host's bubblewrap through this, with the
# host's libraries (host_bwrap.c). Static: it runs whatever the library
# path holds.
add_executable(vg_appimage_host_bwrap EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/packaging/appimage/host_bwrap.c)
set_target_properties(vg_appimage_host_bwrap PROPERTIES OUTPUT_NAME vg-bwrap)
target_compile_options(vg_appimage_host_bwrap PRIVATE -O2)
target_link_options(vg_appimage_host_bwrap PRIVATE -static)

set(vg_appimage_dir ${PROJECT_BINARY_DIR}/appimage)
set(vg_appdir ${vg_appimage_dir}/AppDir)
set(VANTAGLIDE_APPIMAGE ${PROJECT_BINARY_DIR}/Vantaglide-${PROJECT_VERSION}-x86_64.AppImage)
set(vg_appimage_sources
  ${PROJECT_SOURCE_DIR}/packaging/appimage/AppRun
  ${PROJECT_SOURCE_DIR}/packaging/appimage/excluded-libraries.txt
  ${PROJECT_SOURCE_DIR}/packaging/appimage/make_appdir.py
  ${PROJECT_SOURCE_DIR}/packaging/ai.vantaglide.desktop.desktop)
set(vg_appimage_icon ${PROJECT_BINARY_DIR}/packaging/icons/256x256/ai.vantaglide.desktop.png)

add_custom_command(
  OUTPUT ${vg_appimage_dir}/AppDir.stamp
  COMMAND python3 ${PROJECT_SOURCE_DIR}/packaging/appimage/make_appdir.py
          --program $<TARGET_FILE:vantaglide> --marker $<TARGET_FILE:marker>
          --trust-library $<TARGET_FILE:vg_appimage_trust> --host-bwrap $<TARGET_FILE:vg_appimage_host_bwrap>
          --desktop ${PROJECT_SOURCE_DIR}/packaging/ai.vantaglide.desktop.desktop
          --icon ${vg_appimage_icon} --output ${vg_appdir}
  COMMAND ${CMAKE_COMMAND} -E touch ${vg_appimage_dir}/AppDir.stamp
  DEPENDS vantaglide marker vg_appimage_trust vg_appimage_host_bwrap $<TARGET_FILE:vantaglide>
          $<TARGET_FILE:vg_appimage_trust> $<TARGET_FILE:vg_appimage_host_bwrap>
          ${vg_appimage_sources} ${vg_appimage_icon}
  COMMENT "Making the AppImage's AppDir"
  VERBATIM)

add_custom_command(
  OUTPUT ${VANTAGLIDE_APPIMAGE}
  COMMAND python3 ${PROJECT_SOURCE_DIR}/packaging/appimage/make_appimage.py
          --runtime $<TARGET_FILE:vg_appimage_runtime> --appdir ${vg_appdir}
          --output ${VANTAGLIDE_APPIMAGE} --compression ${VANTAGLIDE_APPIMAGE_COMPRESSION}
          --zstd-level ${VANTAGLIDE_APPIMAGE_ZSTD_LEVEL}
          --version ${PROJECT_VERSION}
          --first-use ${PROJECT_SOURCE_DIR}/packaging/appimage/first-use.txt
  DEPENDS vg_appimage_runtime ${vg_appimage_dir}/AppDir.stamp
          ${PROJECT_SOURCE_DIR}/packaging/appimage/make_appimage.py
          ${PROJECT_SOURCE_DIR}/packaging/appimage/first-use.txt
  COMMENT "Making Vantaglide-${PROJECT_VERSION}-x86_64.AppImage"
  VERBATIM)

add_custom_target(appimage DEPENDS ${VANTAGLIDE_APPIMAGE})
