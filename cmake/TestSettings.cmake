# Settings shared by the tests: a minisign key made for this build tree (its
# secret half never leaves the build directory) and program variants with
# other compiled-in addresses, keys or package kinds.

find_program(MINISIGN_EXECUTABLE minisign REQUIRED)
find_program(BASE64_EXECUTABLE base64 REQUIRED)

set(VG_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/test-keys)
if(NOT EXISTS ${VG_TEST_KEY_DIR}/test.pub)
  file(MAKE_DIRECTORY ${VG_TEST_KEY_DIR})
  execute_process(
    COMMAND ${MINISIGN_EXECUTABLE} -G -W -p test.pub -s test.key
    WORKING_DIRECTORY ${VG_TEST_KEY_DIR}
    RESULT_VARIABLE keygen_result OUTPUT_QUIET)
  if(NOT keygen_result EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test key")
  endif()
endif()
execute_process(
  COMMAND ${BASE64_EXECUTABLE} -w0 ${VG_TEST_KEY_DIR}/test.pub
  OUTPUT_VARIABLE VG_TEST_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE)

# vg_program_variant(<name> [APP_URL u] [UPDATE_ENDPOINT e] [UPDATER_PUBKEY k] [PACKAGE_KIND c])
# Builds ${CMAKE_BINARY_DIR}/<name>: the program with other settings. The
# test key is the default public key of every variant.
function(vg_program_variant name)
  cmake_parse_arguments(ARG "" "APP_URL;UPDATE_ENDPOINT;UPDATER_PUBKEY;PACKAGE_KIND" "" ${ARGN})
  set(settings_args)
  foreach(key APP_URL UPDATE_ENDPOINT PACKAGE_KIND)
    if(DEFINED ARG_${key})
      list(APPEND settings_args ${key} "${ARG_${key}}")
    endif()
  endforeach()
  if(DEFINED ARG_UPDATER_PUBKEY)
    list(APPEND settings_args UPDATER_PUBKEY "${ARG_UPDATER_PUBKEY}")
  else()
    list(APPEND settings_args UPDATER_PUBKEY "${VG_TEST_PUBKEY}")
  endif()
  vantaglide_settings(${name}_settings ${settings_args})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
  target_link_libraries(${name} PRIVATE vg_app ${name}_settings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
