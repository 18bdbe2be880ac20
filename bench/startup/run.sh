#!/bin/sh
# Builds what the start-up benchmark needs and runs it under Xvfb: one
# interleaved run, one table.
#   bench/startup/run.sh [build directory] [run.py options, e.g. --runs 10]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
ninja -C "$build" -j2 bench_startup
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$here/run.py" --build "$build" "$@"
