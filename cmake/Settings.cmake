# The program reads no configuration at run time: these cache variables are
# compiled in through a generated header.

set(VANTAGLIDE_APP_URL "https://app.vantaglide.ai" CACHE STRING
    "Address of the hosted application the window hands over to")
set(VANTAGLIDE_UPDATE_ENDPOINT
    "https://releases.vantaglide.ai/updater/{{target}}-{{arch}}.json" CACHE STRING
    "Release manifest endpoint template")
set(VANTAGLIDE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODNDNTNBMDZEQjMyNDYwQgpSV1FMUmpMYkJqckZnL3dIMzNjd3gxWnBxZHowVncyMEgvazZsSlZia3FEVHBVcDhYQ3RiRWVVUAo="
    CACHE STRING "Updater public key: base64 of a minisign .pub file")
set(VANTAGLIDE_PACKAGE_KIND "DEB" CACHE STRING
    "Package-kind marker code of a plain build (DEB, RPM, APP, ...)")

# Prefix of the package-kind marker; packaging rewrites the three letters after it.
set(VANTAGLIDE_PACKAGE_KIND_PREFIX "VANTAGLIDE-PACKAGE-KIND:")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)

# vantaglide_settings(<library> [APP_URL u] [UPDATE_ENDPOINT e] [UPDATER_PUBKEY k] [PACKAGE_KIND c])
# Makes a library holding one set of build-time settings; unset values take
# the cache variables above. Refuses values the program cannot use safely.
function(vantaglide_settings library)
  cmake_parse_arguments(ARG "" "APP_URL;UPDATE_ENDPOINT;UPDATER_PUBKEY;PACKAGE_KIND" "" ${ARGN})
  foreach(key APP_URL UPDATE_ENDPOINT UPDATER_PUBKEY PACKAGE_KIND)
    if(DEFINED ARG_${key})
      set(SETTING_${key} "${ARG_${key}}")
    else()
      set(SETTING_${key} "${VANTAGLIDE_${key}}")
    endif()
  endforeach()

  # The hand-off script inserts the address between single quotes as it is.
  if(SETTING_APP_URL MATCHES "['\\\\]")
    message(FATAL_ERROR
      "VANTAGLIDE_APP_URL must not contain a single quote or a backslash: it is "
      "inserted unescaped into the hand-off script (got: ${SETTING_APP_URL})")
  endif()
  if(NOT SETTING_APP_URL MATCHES "^https?://[^/?#]+$")
    message(FATAL_ERROR
      "VANTAGLIDE_APP_URL must be an origin like https://host[:port], with no path "
      "(got: ${SETTING_APP_URL})")
  endif()
  string(LENGTH "${SETTING_PACKAGE_KIND}" kind_length)
  if(NOT kind_length EQUAL 3)
    message(FATAL_ERROR "VANTAGLIDE_PACKAGE_KIND must be three characters (got: ${SETTING_PACKAGE_KIND})")
  endif()
  foreach(key UPDATE_ENDPOINT UPDATER_PUBKEY PACKAGE_KIND)
    if(SETTING_${key} MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "VANTAGLIDE_${key} must not contain quotes, backslashes or line breaks")
    endif()
  endforeach()

  set(source ${CMAKE_BINARY_DIR}/generated/settings/${library}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.cpp.in ${source} @ONLY)
  add_library(${library} OBJECT ${source})
  target_include_directories(${library} PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()
