# Shared by run.sh and test.sh.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VANTAGLIDE_JOBS:-$(nproc)}"
# Paths under the checkout are hashed relative to it, so build trees in
# other folders (the packaging tests' own trees) hit the same cache entries.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# The unit tests include a precompiled header, which the cache can only
# take with these: its macros and build time are the header's own.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# The compilers take their heaps in huge pages. Where the kernel hands them
# out only on request (transparent huge pages in "madvise" mode, as on the
# machines the tests run on), that takes a tenth to a fifth off each
# compile. For builds only: the program and its tests keep the machine's
# setting. Used as `env "$huge_page_heap" cmake --build ...`.
huge_page_heap="GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"

configure() {  # configure <build dir> [cmake args...]
  local dir="$1"; shift
  # One compiler cache for every build tree: the test, sanitizer and
  # packaging trees share most of their objects.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}
