#include "storage/loaded_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

#include "crypto/secure_memory.h"

namespace kestrin {

TLoadBuffer::TLoadBuffer(TLoadBuffer&& Other) noexcept
    : FData(std::exchange(Other.FData, nullptr)),
      FCapacity(std::exchange(Other.FCapacity, 0)),
      FWritten(std::exchange(Other.FWritten, 0)) {}

TLoadBuffer& TLoadBuffer::operator=(TLoadBuffer&& Other) noexcept {
    if (this != &Other) {
        Release();
        FData = std::exchange(Other.FData, nullptr);
        FCapacity = std::exchange(Other.FCapacity, 0);
        FWritten = std::exchange(Other.FWritten, 0);
    }
    return *this;
}

void TLoadBuffer::Reserve(std::size_t Capacity) {
    if (Capacity <= FCapacity) return;
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // From 1 MiB on, whole huge pages on a huge-page boundary (mapped with
    // room to spare and trimmed): one fault then stands for 512.
    const bool huge = Capacity >= kHugePage / 2;
    const std::size_t unit = huge ? kHugePage : pageSize;
    Capacity = (Capacity + unit - 1) / unit * unit;
    const std::size_t slack = huge ? kHugePage : 0;
    void* mapped = ::mmap(nullptr, Capacity + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(mapped);
    if (slack > 0) {
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) &
                                                   ~std::uintptr_t{kHugePage - 1});
        if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
        const std::size_t tail = slack - static_cast<std::size_t>(aligned - start);
        if (tail > 0) ::munmap(aligned + Capacity, tail);
        start = aligned;
    }
    AdviseHugePages(start, Capacity);
    if (FWritten > 0) std::memcpy(start, FData, FWritten);
    const std::size_t written = FWritten;
    Release();
    FData = start;
    FCapacity = Capacity;
    FWritten = written;
}

void TLoadBuffer::Release() noexcept {
    if (FData == nullptr) return;
    SecureZero(FData, FWritten);
    ::munmap(FData, FCapacity);
    FData = nullptr;
    FCapacity = FWritten = 0;
}

}  // namespace kestrin
