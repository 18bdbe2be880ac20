# Two libraries the program uses differ between the distributions its
# packages install on. Each is linked here in a way that suits them all.

# libsodium is libsodium.so.23 on Debian and Ubuntu but libsodium.so.26 on
# Fedora and openSUSE: its static archive goes into the executable instead.
find_library(VG_SODIUM_STATIC_LIBRARY NAMES libsodium.a HINTS ${SODIUM_LIBRARY_DIRS} REQUIRED)
set_property(TARGET PkgConfig::SODIUM PROPERTY
             INTERFACE_LINK_LIBRARIES ${VG_SODIUM_STATIC_LIBRARY} Threads::Threads)

# libzstd (the AppImage delta decoder) is libzstd.so.1 everywhere, but the
# packages' dependencies stay as they are: its static archive goes in too.
find_library(VG_ZSTD_STATIC_LIBRARY NAMES libzstd.a HINTS ${ZSTD_LIBRARY_DIRS} REQUIRED)
set_property(TARGET PkgConfig::ZSTD PROPERTY INTERFACE_LINK_LIBRARIES ${VG_ZSTD_STATIC_LIBRARY})

# libcurl is libcurl.so.4 everywhere, but Debian's copy versions its symbols
# (CURL_OPENSSL_4) and Fedora's does not. An executable linked against
# Debian's copy asks for that version of every curl function, and the dynamic
# loader of a system whose libcurl has no versions stops it before main. So
# the program links against a library that carries libcurl's soname and
# exported function names and no versions: the executable then names
# libcurl.so.4 and plain function names, and at run time the system's own
# libcurl.so.4 is loaded. The file has another name than the soname, so the
# loader never picks it up, not even from the build tree.
function(vg_unversioned_link_library target library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
                  OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  if(NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${library} has no soname")
  endif()
  set(soname ${CMAKE_MATCH_1})
  execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${library}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_]*" functions "${symbols}")
  if(NOT functions)
    message(FATAL_ERROR "${library} exports no functions")
  endif()
  set(source "/* Link-time names of ${soname}; never loaded. */\n")
  foreach(line IN LISTS functions)
    string(REGEX REPLACE ".* T " "" name "${line}")
    string(APPEND source "void ${name}(void) {}\n")
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/link/${target}.c)
  file(CONFIGURE OUTPUT ${file} CONTENT "${source}" @ONLY)
  add_library(${target} SHARED ${file})
  set_target_properties(${target} PROPERTIES
    NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link)
  target_link_options(${target} PRIVATE LINKER:-soname,${soname})
endfunction()

vg_unversioned_link_library(vg_curl_link ${CURL_LINK_LIBRARIES})
set_property(TARGET PkgConfig::CURL PROPERTY INTERFACE_LINK_LIBRARIES vg_curl_link)
