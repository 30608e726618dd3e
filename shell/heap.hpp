// How the long-running processes (the desktop application and the preview service) use the C
// heap.
#pragma once

namespace vantle::shell {

// Heap arenas of the process. glibc gives each thread that allocates at once an arena of its
// own, up to eight per core, and keeps what an arena once held: every request thread that
// built a large answer (an export, a session detail) kept that memory for the life of the
// process. A few arenas shared by all threads return it to the others instead.
inline constexpr int kHeapArenas = 4;

// Limits the heap to `kHeapArenas` arenas. Call first thing in `main`, before any thread starts.
void limit_heap_arenas();

// Returns the free memory of every arena to the system. glibc gives back by itself only the free
// end of an arena: the large answers of many clients at once leave their memory free inside the
// arenas, where it stayed resident (1.1 GB of 1.6 GB after 8 clients at 1M events).
void return_free_heap();

}  // namespace vantle::shell
