/* A library of the small AppImage's program: one the loader must load. */
const char *cache_library_greeting(void) { return "started"; }
