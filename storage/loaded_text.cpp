#include "storage/loaded_text.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.h"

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
    auto* start = static_cast<uint8_t*>(platform::AllocatePages(Capacity));
    if (start == nullptr) throw std::bad_alloc();
    if (FWritten > 0) std::memcpy(start, FData, FWritten);
    const std::size_t written = FWritten;
    Release();
    FData = start;
    FCapacity = Capacity;
    FWritten = written;
}

void TLoadBuffer::Release() noexcept {
    if (FData == nullptr) return;
    platform::FreePages(FData, FCapacity, FWritten);
    FData = nullptr;
    FCapacity = FWritten = 0;
}

}  // namespace kestrin
