# Shared by run.sh and test.sh.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VANTAGLIDE_JOBS:-$(nproc)}"

configure() {  # configure <build dir> [cmake args...]
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}
