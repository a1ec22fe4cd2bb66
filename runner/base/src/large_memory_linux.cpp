/*
 * Maps large blocks of memory straight from the kernel and asks for huge pages where the system
 * headers offer them. The request is a hint: its result is ignored and the memory works either
 * way.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "runner/large_memory.hpp"

namespace runner {

void* allocate_large(std::size_t size) noexcept {
    // A whole number of huge pages is placed on a huge page boundary.
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    advise_large_pages(memory, size);
    return memory;
}

void free_large(void* data, std::size_t size) noexcept { ::munmap(data, size); }

void advise_large_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so only whole pages inside the block are advised.
    // With 4096-byte pages, 0x3000 bytes at 0x1234 give 0x2000 to 0x4000; a block without a whole
    // page gives nothing.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    static_cast<void>(data);
    static_cast<void>(size);
#endif
}

}  // namespace runner
