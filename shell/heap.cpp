/*
 * Passes the header's three limits to glibc's mallopt and, on request, has malloc_trim release the
 * arenas' free memory.
 */
#include "shell/heap.hpp"

#include <malloc.h>

namespace vantle::shell {

void configure_heap() {
  (void)::mallopt(M_ARENA_MAX, kHeapArenas);
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes));
}

void return_free_heap() { (void)::malloc_trim(0); }

}  // namespace vantle::shell
