// Secret pages are wiped before they are given back: this executable is
// linked with munlock and munmap wrapped (-Wl,--wrap), so that it can look at
// the bytes at the moment the pages leave the process's hands. Once unmapped
// they cannot be read any more, and once unlocked they may reach swap.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "platform/memory.h"
#include "storage/loaded_text.h"
#include "streams/stream.h"

namespace {

// The bytes under watch, and what the wrapped calls saw of them.
struct TWatch {
    const unsigned char* Start = nullptr;
    std::size_t Size = 0;
    int Calls = 0;     // munlock and munmap calls that covered the bytes
    int NotWiped = 0;  // of those, calls that found a byte not zero
} Watch;

void Look(const void* addr, std::size_t len) {
    const auto* from = static_cast<const unsigned char*>(addr);
    if (Watch.Start == nullptr || Watch.Start < from || Watch.Start + Watch.Size > from + len) return;
    ++Watch.Calls;
    for (std::size_t i = 0; i < Watch.Size; ++i) {
        if (Watch.Start[i] != 0) {
            ++Watch.NotWiped;
            return;
        }
    }
}

}  // namespace

extern "C" {
int __real_munlock(const void* addr, std::size_t len);
int __real_munmap(void* addr, std::size_t len);
int __wrap_munlock(const void* addr, std::size_t len) {
    Look(addr, len);
    return __real_munlock(addr, len);
}
int __wrap_munmap(void* addr, std::size_t len) {
    Look(addr, len);
    const int result = __real_munmap(addr, len);
    if (Watch.Start != nullptr && static_cast<const unsigned char*>(addr) <= Watch.Start &&
        Watch.Start < static_cast<const unsigned char*>(addr) + len)
        Watch.Start = nullptr;  // gone: nothing more to look at
    return result;
}
}

namespace kestrin::test {
namespace {

void Fill(void* data, std::size_t n) { std::memset(data, 0xA5, n); }

struct TOwnerCase {
    const char* Name;
    // Puts a secret in pages of its owner, watches it, and lets the owner go.
    std::function<void()> Run;
};

TEST(SecretPagesRelease, EveryOwnerWipesBeforeUnlockingAndUnmapping) {
    const TOwnerCase cases[] = {
        {"pages of 64 KiB",
         [] {
             std::size_t n = 64 * 1024;
             void* data = platform::AllocatePages(n);
             Fill(data, n);
             Watch = {static_cast<unsigned char*>(data), n};
             platform::FreePages(data, n, n);
         }},
        {"huge pages of 3 MiB",
         [] {
             std::size_t n = 3u << 20;
             void* data = platform::AllocatePages(n);
             Fill(data, n);
             Watch = {static_cast<unsigned char*>(data), n};
             platform::FreePages(data, n, n);
         }},
        {"a memory stream, when it goes",
         [] {
             auto stream = std::make_unique<TMemoryStream>();
             const std::vector<unsigned char> secret(5000, 0xA5);
             stream->WriteBuffer(secret.data(), static_cast<int32_t>(secret.size()));
             Watch = {static_cast<const unsigned char*>(stream->Memory()), secret.size()};
             stream.reset();
         }},
        {"a memory stream, when it grows",
         [] {
             TMemoryStream stream;
             const std::vector<unsigned char> secret(5000, 0xA5);
             stream.WriteBuffer(secret.data(), static_cast<int32_t>(secret.size()));
             Watch = {static_cast<const unsigned char*>(stream.Memory()), secret.size()};
             const std::vector<unsigned char> more(1u << 20, 0x5A);
             stream.WriteBuffer(more.data(), static_cast<int32_t>(more.size()));  // moves to larger pages
         }},
        {"a loaded document's buffer",
         [] {
             TLoadBuffer buffer;
             buffer.Reserve(2u << 20);
             Fill(buffer.Data(), 1000);
             buffer.Written(1000);
             Watch = {buffer.Data(), 1000};
             buffer.Release();
         }},
        {"a key schedule",
         [] {
             auto schedule = std::make_unique<TBlowFish>(TBlowFishKey{'k', 'e', 'y'}, 3);
             Watch = {reinterpret_cast<const unsigned char*>(schedule.get()), sizeof(TBlowFish)};
             schedule.reset();
         }},
    };
    for (const TOwnerCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Watch = {};
        c.Run();
        EXPECT_GE(Watch.Calls, 1) << "the pages were never given back through munlock/munmap";
        EXPECT_EQ(Watch.NotWiped, 0) << "a secret byte was still there when the pages were unlocked or unmapped";
        Watch = {};
    }
}

}  // namespace
}  // namespace kestrin::test
