// How the long-running processes (the desktop application and the preview service) use the C
// heap.
#pragma once

#include <cstddef>

namespace vantle::shell {

// Heap arenas of the process. glibc gives each thread that allocates at once an arena of its
// own, up to eight per core, and keeps what an arena once held: every request thread that
// built a large answer (an export, a session detail) kept that memory for the life of the
// process. A few arenas shared by all threads return it to the others instead.
inline constexpr int kHeapArenas = 4;

// Blocks of this size and more are mapped on their own and unmapped when freed. glibc starts at
// 128 KiB and raises the limit to the size of each mapped block freed, up to 32 MiB: after one
// large answer (an export of tens of MiB), the next ones were placed inside the arenas, between
// small blocks that live on, and their pages stayed resident after they were freed (about 90 MB
// after 8 clients at 1M events). A fixed limit keeps them out of the arenas. At 1 MiB, the
// blocks of a few MiB that every snapshot allocates were mapped, touched and unmapped anew on
// each request, which doubled its cost; at 4 MiB they are not.
inline constexpr std::size_t kMappedBlockBytes = std::size_t{4} << 20;

// Free memory an arena may keep at its end before a `free` gives it back. A fixed mapping limit
// also fixes glibc's trim limit at 128 KiB, so that requests would give back the end of an arena
// on many a `free` and fault it in again; `return_free_heap` after each monitor cycle gives it
// back instead.
inline constexpr std::size_t kKeptFreeBytes = std::size_t{128} << 20;

// Limits the heap to `kHeapArenas` arenas, maps every block of `kMappedBlockBytes` or more on its
// own and lets an arena keep `kKeptFreeBytes` free. Call first thing in `main`, before any thread
// starts.
void configure_heap();

// Returns the free memory of every arena to the system. glibc gives back by itself only the free
// end of an arena: the large answers of many clients at once leave their memory free inside the
// arenas, where it stayed resident (1.1 GB of 1.6 GB after 8 clients at 1M events).
void return_free_heap();

}  // namespace vantle::shell
