/* Preloaded by tests: a machine whose allocator refuses any single block
 * larger than VG_ALLOC_LIMIT bytes (malloc, calloc and realloc return NULL
 * with ENOMEM), so a test can see what the program does when a body it
 * reads cannot be held. Without the variable nothing is refused. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static size_t limit(void) {
  static size_t value;
  if (value == 0) {
    const char* text = getenv("VG_ALLOC_LIMIT");
    value = text ? strtoull(text, NULL, 10) : (size_t)-1;
    if (value == 0) value = (size_t)-1;
  }
  return value;
}

static int refused(size_t size) {
  if (size <= limit()) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refused(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > (size_t)-1 / size) return __libc_calloc(count, size);
  return refused(count * size) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) { return refused(size) ? NULL : __libc_realloc(block, size); }
