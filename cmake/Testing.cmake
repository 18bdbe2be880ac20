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

# vg_unit_test(<name> SOURCES ... LIBS ...): GoogleTest binary; every test
# case becomes a ctest test labelled "unit".
function(vg_unit_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(unit_tests ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VG_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VG_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS unit ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# vg_program_test(<name> SCRIPT <file.py> [ENVIRONMENT ...] [TIMEOUT s]):
# a whole-program test, written in Python with the standard library only,
# run under its own Xvfb display.
function(vg_program_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ENVIRONMENT;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  get_filename_component(script_dir ${ARG_SCRIPT} DIRECTORY)
  get_filename_component(script_name ${ARG_SCRIPT} NAME)
  add_test(NAME ${name}
    COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
            ${VG_PYTHON} -m unittest discover -v -s ${script_dir} -t ${script_dir} -p ${script_name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS program
    ENVIRONMENT "PYTHONPATH=${VANTAGLIDE_TEST_SUPPORT_DIR};VG_BINARY_DIR=${PROJECT_BINARY_DIR};VG_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENVIRONMENT}")
endfunction()

if(VANTAGLIDE_FUZZ)
  add_custom_target(fuzz_targets)
endif()

# vg_fuzz_test(<name> SOURCES ... LIBS ... [SECONDS n]): a libFuzzer target,
# built only with clang (VANTAGLIDE_FUZZ=ON) and run for a bounded time.
function(vg_fuzz_test name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTAGLIDE_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(fuzz_targets ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -print_final_stats=1)
  math(EXPR timeout "${ARG_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS fuzz)
endfunction()
