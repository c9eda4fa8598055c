// Secret pages are wiped before they are given back: this executable is
// linked with munlock and munmap wrapped (-Wl,--wrap), so that it can look at
// the bytes at the moment the pages leave the process's hands. Once unmapped
// they cannot be read any more, and once unlocked they may reach swap.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "crypto/blowfish_wide.h"
#include "platform/memory.h"
#include "storage/loaded_text.h"
#include "streams/safe_file_stream.h"
#include "streams/stream.h"
#include "tests/support/scratch_dir.h"

namespace {

// The bytes under watch, and what the wrapped calls saw of them.
struct TWatch {
    const unsigned char* Start = nullptr;
    std::size_t Size = 0;
    int Calls = 0;     // munlock and munmap calls that covered the bytes
    int NotWiped = 0;  // of those, calls that found a byte not zero
    // For pages whose address the test cannot know: every range unlocked
    // (only secret pages are) is looked at whole.
    bool EveryUnlock = false;
} Watch;

void LookAt(const unsigned char* start, std::size_t size) {
    ++Watch.Calls;
    for (std::size_t i = 0; i < size; ++i) {
        if (start[i] != 0) {
            ++Watch.NotWiped;
            return;
        }
    }
}

void Look(const void* addr, std::size_t len) {
    const auto* from = static_cast<const unsigned char*>(addr);
    if (Watch.Start == nullptr || Watch.Start < from || Watch.Start + Watch.Size > from + len) return;
    LookAt(Watch.Start, Watch.Size);
}

}  // namespace

extern "C" {
int __real_munlock(const void* addr, std::size_t len);
int __real_munmap(void* addr, std::size_t len);
int __wrap_munlock(const void* addr, std::size_t len) {
    if (Watch.EveryUnlock)
        LookAt(static_cast<const unsigned char*>(addr), len);
    else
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
    std::vector<TOwnerCase> cases = {
        {"pages of 64 KiB",
         [] {
             platform::TSecretPages pages(64 * 1024);
             Fill(pages.Data(), pages.Size());
             Watch = {pages.Data(), pages.Size()};
             pages.Release();
         }},
        {"huge pages of 3 MiB",
         [] {
             platform::TSecretPages pages(3u << 20);
             Fill(pages.Data(), pages.Size());
             Watch = {pages.Data(), pages.Size()};
             pages.Release();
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
        {"a loaded document's buffer, past what it was told was written",
         [] {
             TLoadBuffer buffer;
             buffer.Reserve(3 * 4096);
             Fill(buffer.Data(), buffer.Capacity());
             buffer.Written(10);
             Watch = {buffer.Data(), buffer.Capacity()};
         }},
        {"a key schedule",
         [] {
             auto schedule = std::make_unique<TBlowFish>(TBlowFishKey{'k', 'e', 'y'}, 3);
             Watch = {reinterpret_cast<const unsigned char*>(schedule.get()), sizeof(TBlowFish)};
             schedule.reset();
         }},
        {"the read-back of a save",
         [] {
             const ScratchDir dir;
             TSafeFileStream stream(dir.File("notes"));
             const std::vector<unsigned char> bytes(10000, 0xA5);
             stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
             Watch.EveryUnlock = true;  // the buffer is the commit's own
             stream.Commit();
         }},
    };
    if (TBlowFish::BestKernel() == TBulkKernel::Wide) {
        cases.push_back({"the wide kernel's tables", [] {
                             auto schedule = std::make_unique<TBlowFish>(TBlowFishKey{'k', 'e', 'y'}, 3);
                             std::vector<uint8_t> blocks(8 * blowfish_wide::kGroupBlocks);
                             schedule->EncryptBlocks(blocks.data(), blocks.data(), blowfish_wide::kGroupBlocks);
                             Watch = {static_cast<const unsigned char*>(schedule->WideTablesAddress()),
                                      sizeof(TBlowFishWideTables)};
                             schedule.reset();
                         }});
    }
    for (const TOwnerCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Watch = {};
        c.Run();
        EXPECT_GE(Watch.Calls, 1) << "the pages were never given back through munlock/munmap";
        EXPECT_EQ(Watch.NotWiped, 0) << "a secret byte was still there when the pages were unlocked or unmapped";
        Watch = {};
    }
}

// The type itself: pages that change hands are released once, by their last
// owner, in whole.
TEST(SecretPagesRelease, OnlyTheLastOwnerReleasesAndAlwaysTheWholePages) {
    for (const std::size_t minSize : {std::size_t{5000}, std::size_t{3} << 20}) {
        SCOPED_TRACE(minSize);
        platform::TSecretPages first(minSize);
        Fill(first.Data(), first.Size());
        Watch = {first.Data(), first.Size()};

        platform::TSecretPages second(std::move(first));
        EXPECT_EQ(first.Data(), nullptr);
        EXPECT_EQ(first.Size(), 0u);
        first.Release();  // nothing left to release
        EXPECT_EQ(Watch.Calls, 0);

        // An owner that keeps only the address: detached, nothing is released;
        // adopted back from the size asked for, all the pages are.
        void* address = second.Detach();
        EXPECT_EQ(Watch.Calls, 0);
        platform::TSecretPages adopted = platform::TSecretPages::Adopt(address, minSize);
        EXPECT_EQ(adopted.Data(), Watch.Start);
        EXPECT_EQ(adopted.Size(), Watch.Size);

        // Taking other pages releases the ones held.
        adopted = platform::TSecretPages(100);
        EXPECT_GE(Watch.Calls, 1) << "the pages held were not given back whole";
        EXPECT_EQ(Watch.NotWiped, 0);
        Watch = {};
    }
}

TEST(SecretPages, ZeroFilledWholePagesOnTheBoundariesTheirUsersNeed) {
    constexpr std::size_t kPage = 4096;  // the cipher's wide tables need 64 bytes
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    for (const std::size_t minSize :
         {std::size_t{1}, kPage, kPage + 1, std::size_t{1} << 20, (std::size_t{3} << 20) + 1}) {
        SCOPED_TRACE(minSize);
        const platform::TSecretPages pages(minSize);
        ASSERT_NE(pages.Data(), nullptr);
        EXPECT_GE(pages.Size(), minSize);
        EXPECT_LT(pages.Size() - minSize, minSize >= kHugePage / 2 ? kHugePage : kPage);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pages.Data()) % kPage, 0u);
        if (minSize >= kHugePage / 2) {  // from 1 MiB on: huge pages, on their boundary
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pages.Data()) % kHugePage, 0u);
        }
        EXPECT_EQ(std::count(pages.Data(), pages.Data() + pages.Size(), 0), static_cast<std::ptrdiff_t>(pages.Size()));
    }
}

}  // namespace
}  // namespace kestrin::test
