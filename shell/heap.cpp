#include "shell/heap.hpp"

#include <malloc.h>

namespace vantle::shell {

void limit_heap_arenas() { (void)::mallopt(M_ARENA_MAX, kHeapArenas); }

void return_free_heap() { (void)::malloc_trim(0); }

}  // namespace vantle::shell
