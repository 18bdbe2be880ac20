#!/usr/bin/env bash
# Installs what is missing, builds the program with test settings (every
# address on 127.0.0.1) and runs the whole test suite: the whole-program
# tests, the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (the two that those cannot run, without them), and the fuzz targets for a
# bounded time.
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
# The Debian roots the AppImage tests run it in are mostly download: made in
# the background from the start (where the tests can make them, as root),
# ready when their tests come. Their fixture tests make what is missing.
roots_log="$root/build/debian-roots.log"
mkdir -p "$root/build"
if [[ $(id -u) -eq 0 ]]; then
  python3 "$root/tests/packaging/debian_root.py" "$roots_log" trixie bullseye >"$roots_log.out" 2>&1 &
  roots_pid=$!
fi

# The unit tests run once, in the sanitizer tree below. This tree builds
# the program, its variants and the whole-program tests, and the two unit
# tests the sanitizers cannot run (see that stage).
unsanitized_binaries=(bridge_test_message_text update_test_download)
unsanitized_tests='^(MessageText\.|Download\.PassesTheAnnouncedTotalOnUnchanged$)'
step "build (tests)"
configure "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${test_settings[@]}" -DVANTAGLIDE_UNIT_TESTS_IN_ALL=OFF
env "$huge_page_heap" cmake --build "$root/build/test" -j "$jobs" --target all "${unsanitized_binaries[@]}"

# One sanitizer tree, built with clang while the tests run: the unit tests
# and the fuzz targets, every file under AddressSanitizer and
# UndefinedBehaviorSanitizer. At a lower priority, so the tests (which
# mostly wait) are served first.
sanitizer_log="$root/build/sanitizer-build.log"
# The fuzz targets' inputs are kept on the machine, outside any clone: each
# run goes on from what the runs before it found, so a short run each time
# adds up.
if [[ $(id -u) -eq 0 ]]; then
  fuzz_corpus=/var/cache/vantaglide-test/fuzz-corpus
else
  fuzz_corpus="${XDG_CACHE_HOME:-$HOME/.cache}/vantaglide-test/fuzz-corpus"
fi
(
  configure "$root/build/sanitizers" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${test_settings[@]}" \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DVANTAGLIDE_FUZZ=ON \
    -DVANTAGLIDE_FUZZ_CORPUS_DIR="$fuzz_corpus" &&
  ASAN_OPTIONS=detect_leaks=0 nice -n 10 env "$huge_page_heap" cmake --build "$root/build/sanitizers" --target unit_tests fuzz_targets -j "$jobs"
) >"$sanitizer_log" 2>&1 &
sanitizer_pid=$!

# Most whole-program tests wait on their program, servers and displays, each
# in a network namespace of its own: more of them at a time than processors.
test_jobs=$((jobs * 2))
step "whole-program tests (ctest -j $test_jobs)"
(cd "$root/build/test" && {
  verdict=0
  ctest --output-on-failure --timeout 300 -j "$test_jobs" -L 'program|packaging' || verdict=1
  ctest --output-on-failure --timeout 300 -j "$test_jobs" -R "$unsanitized_tests" || verdict=1
  exit "$verdict"
} | tee "$root/build/test/ctest-output.txt") || status=1

step "build (clang, AddressSanitizer and UndefinedBehaviorSanitizer; begun with the tests)"
if ! wait "$sanitizer_pid"; then
  tail -n 60 "$sanitizer_log"
  echo "the sanitizer build failed (whole log: $sanitizer_log)"
  status=1
fi

step "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Every leak counts: no allocation site is suppressed. The page-message
# tests run the engine's own script values, whose library releases its
# shared pointers through the inline libstdc++ code this binary exports;
# the vptr check cannot know the engine's types there and stops at the first
# release, so those tests run in the ordinary stage only. So does the
# download test whose server announces lengths of up to 2^64 with no bound
# on the package: the buffer then takes the machine's memory in address
# space at once, which the sanitizer's allocator maps and shadows whole.
# Many of these tests wait on a local server: more of them at a time than
# processors.
(cd "$root/build/sanitizers" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure --timeout 300 -j "$test_jobs" -L unit \
    -E "$unsanitized_tests") || status=1

step "fuzz targets (bounded time)"
# Two targets at a time; undefined behaviour ends a target like a crash.
(cd "$root/build/sanitizers" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j 2 -L fuzz) || status=1

# The roots' maker has ended with the tests that needed them; its own
# failures showed there.
if [[ -n "${roots_pid:-}" ]]; then wait "$roots_pid" || true; fi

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
