#pragma once
// Memory straight from the system for large buffers that are filled once,
// given back as soon as it is freed: in large pages where the system offers
// them (Linux: huge pages, one fault for 2 MiB instead of 512; in a virtual
// machine a fault costs more than the copy).

#include <cstddef>

namespace runner {

inline constexpr std::size_t large_page_size = std::size_t{2} << 20;

// `size` bytes, a multiple of 64 KiB, in whole large pages where `size` is a
// multiple of large_page_size; nullptr when there are none.
void* allocate_large(std::size_t size) noexcept;
void free_large(void* data, std::size_t size) noexcept;

// Asks for large pages behind the whole pages of [data, data + size), memory
// not yet touched. Only a hint: nothing changes where it cannot be done.
void advise_large_pages(void* data, std::size_t size) noexcept;

}  // namespace runner
