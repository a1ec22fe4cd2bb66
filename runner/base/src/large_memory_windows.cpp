#include <windows.h>

#include "runner/large_memory.hpp"

namespace runner {

// Large pages need a privilege that test runs do not have: plain pages.
void* allocate_large(std::size_t size) noexcept {
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_large(void* data, std::size_t) noexcept { ::VirtualFree(data, 0, MEM_RELEASE); }

void advise_large_pages(void*, std::size_t) noexcept {}

}  // namespace runner
