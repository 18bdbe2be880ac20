# One helper per kind of test. Every test has a timeout.
include(GoogleTest)
find_package(GTest REQUIRED)

set(VANTAGLIDE_TEST_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/tests/support)

# Whole-program tests run on the system's Python, whose GObject bindings
# come from Debian's packages.
find_program(VG_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VG_PYTHON)
  find_program(VG_PYTHON python3 REQUIRED)
endif()

# Every unit-test binary, so a sanitizer build can make just those.
add_custom_target(unit_tests)
# The test command runs the unit tests in the sanitizer tree only; its
# ordinary tree leaves them out of the default build (each stays buildable
# by name or through unit_tests) and runs there only the few that the
# sanitizers cannot.
option(VANTAGLIDE_UNIT_TESTS_IN_ALL "Build the unit tests with the default target" ON)
function(vg_unit_test_target target)
  if(NOT VANTAGLIDE_UNIT_TESTS_IN_ALL)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# Whole-program tests serve on ports compiled into their builds. Where the
# tests may make network namespaces (as root), each runs in one of its own:
# their ports never meet, so tests that share a port run side by side and
# the locks named after ports (RESOURCE_LOCK *_port, *_ports) are dropped.
# Elsewhere those locks keep such tests apart, one at a time.
set(VG_OWN_NETWORK_RUN ${VANTAGLIDE_TEST_SUPPORT_DIR}/own_network.sh)
execute_process(COMMAND ${VG_OWN_NETWORK_RUN} true RESULT_VARIABLE own_network_result
                OUTPUT_QUIET ERROR_QUIET)
if(own_network_result EQUAL 0)
  set(own_network_default ON)
else()
  set(own_network_default OFF)
endif()
option(VANTAGLIDE_TEST_OWN_NETWORK "Run each whole-program test in a network namespace of its own"
       ${own_network_default})

# Deferred to the end of the directory that adds the tests, after their
# set_tests_properties lines: drops the port locks of tests that run in a
# network namespace of their own.
function(vg_drop_port_locks)
  get_property(tests DIRECTORY PROPERTY VG_OWN_NETWORK_TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_LOCK locks)
    if(NOT locks)
      continue()
    endif()
    list(FILTER locks EXCLUDE REGEX "_ports?$")
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${locks}")
  endforeach()
endfunction()

# The tests' own code is compiled unoptimised: optimising it took about
# half of a test file's compile time (two thirds under the sanitizers),
# and it only calls the code under test, which keeps the build's flags.
set(VG_TEST_CODE_OPTIONS -O0)

# The test framework's headers, compiled once for every unit test: parsing
# them took about half of a small test file's compile time. Every unit
# test compiles with the same options as this target, so the header fits.
add_library(vg_test_headers OBJECT ${VANTAGLIDE_TEST_SUPPORT_DIR}/test_headers.cpp)
target_link_libraries(vg_test_headers PRIVATE GTest::gtest GTest::gmock)
target_compile_options(vg_test_headers PRIVATE -pthread ${VG_TEST_CODE_OPTIONS})
target_compile_definitions(vg_test_headers PRIVATE
  VG_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VG_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_precompile_headers(vg_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
vg_unit_test_target(vg_test_headers)

# vg_unit_test(<name> SOURCES ... LIBS ...): GoogleTest binary; every test
# case becomes a ctest test labelled "unit".
function(vg_unit_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(unit_tests ${name})
  vg_unit_test_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE -pthread ${VG_TEST_CODE_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VG_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VG_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(${name} REUSE_FROM vg_test_headers)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS unit ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# vg_program_test(<name> SCRIPT <file.py> [ENVIRONMENT ...] [TIMEOUT s] [HOST_NETWORK]):
# a whole-program test, written in Python with the standard library only,
# run under its own Xvfb display, in a network namespace of its own where
# the tests may make one. HOST_NETWORK: on the machine's network (a test
# that downloads, such as one that makes a Debian root). The display never
# resets: by default an X server resets whenever its last client leaves, and
# a client that connects meanwhile (the program starting while the test
# polls for its window) is refused.
function(vg_program_test name)
  cmake_parse_arguments(ARG "HOST_NETWORK" "SCRIPT;TIMEOUT" "ENVIRONMENT;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  get_filename_component(script_dir ${ARG_SCRIPT} DIRECTORY)
  get_filename_component(script_name ${ARG_SCRIPT} NAME)
  set(network)
  if(VANTAGLIDE_TEST_OWN_NETWORK AND NOT ARG_HOST_NETWORK)
    set(network ${VG_OWN_NETWORK_RUN})
    get_property(deferred DIRECTORY PROPERTY VG_OWN_NETWORK_TESTS SET)
    if(NOT deferred)
      cmake_language(DEFER CALL vg_drop_port_locks)
    endif()
    set_property(DIRECTORY APPEND PROPERTY VG_OWN_NETWORK_TESTS ${name})
  endif()
  add_test(NAME ${name}
    COMMAND ${network} xvfb-run -a -s "-screen 0 1920x1080x24 -noreset"
            ${VG_PYTHON} -m unittest discover -v -s ${script_dir} -t ${script_dir} -p ${script_name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS program
    ENVIRONMENT "PYTHONPATH=${VANTAGLIDE_TEST_SUPPORT_DIR};VG_BINARY_DIR=${PROJECT_BINARY_DIR};VG_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENVIRONMENT}")
endfunction()

if(VANTAGLIDE_FUZZ)
  add_custom_target(fuzz_targets)
endif()

# Where each fuzz target keeps the inputs it found, one directory per
# target: each run goes on from what the runs before it found there. Empty:
# in the build tree, which a new clone starts without.
set(VANTAGLIDE_FUZZ_CORPUS_DIR "" CACHE PATH "Directory kept across runs for the fuzz targets' inputs")

# vg_fuzz_test(<name> SOURCES ... LIBS ... [SECONDS n] [SEEDS dir]): a
# libFuzzer target, built only with clang (VANTAGLIDE_FUZZ=ON) and run for a
# bounded time, starting from the inputs in SEEDS when given and from those
# that earlier runs kept. Undefined behaviour stops the run like any other
# crash.
function(vg_fuzz_test name)
  cmake_parse_arguments(ARG "" "SECONDS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTAGLIDE_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 15)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(fuzz_targets ${name})
  set(sanitizers -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_compile_options(${name} PRIVATE ${sanitizers})
  target_link_options(${name} PRIVATE ${sanitizers})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # New inputs go to a directory of their own, so the seeds stay as they are.
  if(VANTAGLIDE_FUZZ_CORPUS_DIR)
    set(corpus ${VANTAGLIDE_FUZZ_CORPUS_DIR}/${name})
  else()
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  endif()
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -print_final_stats=1
            ${corpus} ${ARG_SEEDS})
  math(EXPR timeout "${ARG_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS fuzz
    ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()

# vg_fuzz_seeds_from_json(<dir> <json file> <member>): one seed file per
# case of a JSON test table, the case's <member> string as its bytes.
function(vg_fuzz_seeds_from_json dir json member)
  if(NOT VANTAGLIDE_FUZZ)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(READ ${json} text)
  string(JSON cases GET "${text}" cases)
  string(JSON count LENGTH "${cases}")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON input ERROR_VARIABLE missing GET "${cases}" ${i} ${member})
    if(NOT missing)
      file(WRITE ${dir}/${i} "${input}")
    endif()
  endforeach()
endfunction()
