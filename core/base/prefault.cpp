/*
 * Rounds the given range inward to whole pages and has the kernel populate them; where
 * MADV_POPULATE_WRITE is not defined it does nothing.
 */
#include "core/base/prefault.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vantle {
namespace {

// Below this a call costs more than the faults it saves.
constexpr std::size_t kSmallestPrefault = std::size_t{1} << 20;

}  // namespace

void prefault(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes < kSmallestPrefault) return;
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down: with 4096-byte pages, 5000 to 1100000 becomes 8192 to
  // 1097728.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (last <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace vantle
