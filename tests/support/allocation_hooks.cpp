// Replacement global allocation functions that count calls per thread while armed.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/realtime_probe.h"

namespace {

// Both values are per thread, so allocations made by other threads never reach the count a test
// reads. The count only grows; callers compare two readings of it.
thread_local bool tArmed = false;
thread_local std::uint64_t tCount = 0;

void* allocate(std::size_t size) {
    if (tArmed) {
        ++tCount;
    }
    // malloc(0) may return null, which would look like exhausted memory below, while operator new
    // must give a real pointer even for size zero.
    if (size == 0) {
        size = 1;
    }
    if (void* p = std::malloc(size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Over-allocates and keeps the malloc pointer just below the aligned block, so one
// portable release path serves every aligned delete.
void* allocateAligned(std::size_t size, std::align_val_t align) {
    if (tArmed) {
        ++tCount;
    }
    std::size_t a = static_cast<std::size_t>(align);
    // The slot just below the block holds a pointer, so the block must be aligned at least as
    // strictly as one.
    if (a < alignof(void*)) {
        a = alignof(void*);
    }
    void* raw = std::malloc(size + a + sizeof(void*));
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    // Rounds up to a multiple of the alignment. With 8-byte pointers, raw 1008 and alignment 64,
    // base is 1016 and the block starts at 1024, leaving the slot at 1016.
    std::uintptr_t aligned = (base + a - 1) / a * a;
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

// Deleting null must do nothing, and there is no slot below a null pointer to read.
void releaseAligned(void* p) {
    if (p != nullptr) {
        std::free(static_cast<void**>(p)[-1]);
    }
}

}  // namespace

namespace vellantro::testing {

void armAllocationCounting(bool on) {
    tArmed = on;
}
std::uint64_t allocationsOnThisThread() {
    return tCount;
}

AllocationCounter::AllocationCounter() : start_(tCount) {
    tArmed = true;
}
AllocationCounter::~AllocationCounter() {
    tArmed = false;
}
std::uint64_t AllocationCounter::count() const {
    return tCount - start_;
}

}  // namespace vellantro::testing

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
// The nothrow forms share the throwing path, so counting stays the same, and turn its bad_alloc
// into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a);
}
// Plain blocks are malloc's own pointers and go straight to free; aligned ones need releaseAligned
// to find theirs.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    releaseAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    releaseAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    releaseAligned(p);
}
