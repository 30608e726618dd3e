// Large arrays about to be filled get their memory from the system in one call. A first write
// to each page of new memory otherwise costs a fault of its own: on the virtual machines this
// runs on that was about 10 µs per 4 KiB page, against well under 1 µs per page when asked for
// at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantle {

// Asks the system for the whole pages inside [data, data + bytes) now, as if written to. Only a
// hint: the contents stay as they are, and where the system cannot do it nothing happens.
void prefault(void* data, std::size_t bytes);

// Reserves room for `room` elements in `values` and prefaults it up to `filled` elements, as
// many as are about to be added.
template <class T>
void reserve_prefaulted(std::vector<T>& values, std::size_t filled, std::size_t room) {
  values.reserve(std::max(room, filled));
  if (filled <= values.size()) return;
  prefault(values.data() + values.size(), (filled - values.size()) * sizeof(T));
}

template <class T>
void reserve_prefaulted(std::vector<T>& values, std::size_t filled) {
  reserve_prefaulted(values, filled, filled);
}

}  // namespace vantle
