find_package(PkgConfig REQUIRED)

# Pure-logic libraries (no display needed)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# xxHash is compiled in from its header alone (XXH_INLINE_ALL): nothing is
# linked, and no package depends on it.
pkg_check_modules(XXHASH REQUIRED libxxhash)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0)
find_package(nlohmann_json 3 REQUIRED)
# fmt's headers; its compiled part is built once and linked statically
# (src/format): the packages then need no libfmt, whose soname differs
# between the distributions they install on.
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)

# The released program needs only libraries that every target distribution
# ships under the same soname and symbol versions (docs/releasing.md).
include(PortableLinking)

# The shell
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 javascriptcoregtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
