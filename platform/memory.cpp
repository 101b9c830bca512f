// The process heap's settings, on glibc's allocator.
#include "platform/memory.h"

#include <malloc.h>

void memory_use_one_heap() { mallopt(M_ARENA_MAX, 1); }

void memory_release_free() { malloc_trim(0); }
