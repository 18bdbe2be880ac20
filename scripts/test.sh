#!/usr/bin/env bash
# Installs what is missing, builds the program with test settings (every
# address on 127.0.0.1) and runs the whole test suite: unit and
# whole-program tests, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets for a bounded time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"
ccache --zero-stats >/dev/null 2>&1 || true

# Test builds never reach beyond this machine: the hosted application is a
# stand-in on 127.0.0.1:21010, the update endpoint a closed local port.
test_settings=(
  -DVANTAGLIDE_APP_URL=http://127.0.0.1:21010
  "-DVANTAGLIDE_UPDATE_ENDPOINT=https://127.0.0.1:21019/updater/{{target}}-{{arch}}.json"
)
# Tests start their own servers and displays; keep the caller's proxies,
# session bus and certificate settings out of them.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
unset DBUS_SESSION_BUS_ADDRESS

status=0
# Each stage's wall time, printed as it ends and again at the end: where
# the test command's time goes.
timings=()
stage_name=""
stage_start=$SECONDS
end_stage() {
  if [[ -n "$stage_name" ]]; then
    local took=$((SECONDS - stage_start))
    timings+=("$(printf '%6d s  %s' "$took" "$stage_name")")
    echo "--- $stage_name: ${took} s"
  fi
}
step() { end_stage; stage_name="$*"; stage_start=$SECONDS; echo; echo "=== $*"; }

step "setup"

step "build (tests)"
configure "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${test_settings[@]}"
cmake --build "$root/build/test" -j "$jobs"

step "unit and whole-program tests (ctest -j $jobs)"
(cd "$root/build/test" && ctest --output-on-failure --timeout 300 -j "$jobs" -LE fuzz |
  tee "$root/build/test/ctest-output.txt") || status=1

step "build (AddressSanitizer and UndefinedBehaviorSanitizer)"
configure "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug "${test_settings[@]}" \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  "-DCMAKE_C_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
ASAN_OPTIONS=detect_leaks=0 cmake --build "$root/build/asan" --target unit_tests -j "$jobs"

step "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Every leak counts: no allocation site is suppressed.
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  xvfb-run -a ctest --output-on-failure --timeout 300 -j "$jobs" -L unit) || status=1

step "build (fuzz targets)"
configure "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${test_settings[@]}" \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DVANTAGLIDE_FUZZ=ON
ASAN_OPTIONS=detect_leaks=0 cmake --build "$root/build/fuzz" --target fuzz_targets -j "$jobs"

step "fuzz targets (bounded time)"
# Two targets at a time; undefined behaviour ends a target like a crash.
(cd "$root/build/fuzz" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j 2 -L fuzz) || status=1

end_stage
# The report below only informs: nothing in it (a closed pipe, a missing
# tool) may decide the exit status, which is the tests' verdict alone.
report() {
  local -
  set +e +o pipefail
  echo
  echo "=== time by stage (wall, $(nproc) processors)"
  printf '%s\n' "${timings[@]}"
  printf '%6d s  all\n' "$SECONDS"
  ccache --show-stats 2>/dev/null | grep -E '^ *(Hits|Misses)'
  # The slowest tests of the ctest stage.
  if [[ -f "$root/build/test/ctest-output.txt" ]]; then
    echo "=== slowest tests"
    sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 s  \1/p' "$root/build/test/ctest-output.txt" |
      sort -rn | sed -n '1,12p'
  fi
  return 0
}
report || true

echo
if ((status == 0)); then echo "all test stages passed"; else echo "some test stages failed"; fi
exit "$status"
