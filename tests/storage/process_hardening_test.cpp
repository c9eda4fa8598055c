// Secrets kept out of crash dumps and swap: the start-up hardening turns core
// dumps off, and the pages that hold plaintext and key schedules are locked
// and left out of dumps.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "platform/memory.h"
#include "tests/support/child_process.h"

namespace kestrin::test {
namespace {

TEST(ProcessHardening, NoCoreDumpsAfterStartUp) {
    // In a child: a process that is not dumpable cannot have its memory read
    // through /proc by the tests that look for leftover secrets.
    const std::string outcome = test::RunInChild({}, [] {
        platform::HardenProcess();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        return std::to_string(core.rlim_cur) + " " + std::to_string(core.rlim_max) + " dumpable " +
               std::to_string(::prctl(PR_GET_DUMPABLE));
    });
    EXPECT_EQ(outcome, "0 0 dumpable 0");
}

// The VmFlags line of the mapping that starts at address, from /proc/self/smaps.
std::string MappingFlags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        // A mapping's header starts with its address range in lower-case
        // hexadecimal; the lines about it start with a capitalised name.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            !std::isupper(static_cast<unsigned char>(line[0]))) {
            inside =
                std::stoull(line.substr(0, line.find('-')), nullptr, 16) == reinterpret_cast<std::uintptr_t>(address);
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "no mapping";
}

TEST(SecretPages, LockedAndLeftOutOfDumpsWhileInUse) {
    platform::TSecretPages pages(64 * 1024);  // well inside the usual RLIMIT_MEMLOCK of 8 MiB
    const void* data = pages.Data();
    ASSERT_NE(data, nullptr);
    const std::string flags = MappingFlags(data);
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;  // MADV_DONTDUMP
#if !defined(__SANITIZE_ADDRESS__)                             // AddressSanitizer turns mlock into a no-op
    EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;  // mlock
#endif
    pages.Release();
    EXPECT_EQ(MappingFlags(data), "no mapping");

    // A cipher stream's key schedule sits in such pages too, and so do the
    // tables the wide kernel derives from it, made when it first runs.
    {
        const auto schedule = std::make_unique<TBlowFish>(TBlowFishKey{'k', 'e', 'y'}, 3);
        const auto page = reinterpret_cast<std::uintptr_t>(schedule.get()) & ~std::uintptr_t{4095};
        const std::string scheduleFlags = MappingFlags(reinterpret_cast<const void*>(page));
        EXPECT_NE(scheduleFlags.find(" dd"), std::string::npos) << scheduleFlags;
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_NE(scheduleFlags.find(" lo"), std::string::npos) << scheduleFlags;
#endif
        // Fewer blocks than one wide group never run the wide kernel.
        std::vector<uint8_t> blocks(8 * 64);
        schedule->EncryptBlocks(blocks.data(), blocks.data(), 63);
        EXPECT_EQ(schedule->WideTablesAddress(), nullptr);
        schedule->EncryptBlocks(blocks.data(), blocks.data(), 64);
        const bool wide = TBlowFish::BestKernel() == TBulkKernel::Wide;
        EXPECT_EQ(schedule->WideTablesAddress() != nullptr, wide);
        if (wide) {
            // The tables start their pages.
            const auto tablesPage =
                reinterpret_cast<std::uintptr_t>(schedule->WideTablesAddress()) & ~std::uintptr_t{4095};
            const std::string tablesFlags = MappingFlags(reinterpret_cast<const void*>(tablesPage));
            EXPECT_NE(tablesFlags.find(" dd"), std::string::npos) << tablesFlags;
#if !defined(__SANITIZE_ADDRESS__)
            EXPECT_NE(tablesFlags.find(" lo"), std::string::npos) << tablesFlags;
#endif
        }
    }

    // Beyond what the lock limit allows the pages are ordinary ones: no error.
    const std::string outcome = test::RunInChild({}, [] {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_MEMLOCK, &none);
        try {
            platform::TSecretPages big(1 << 20);
            big.Data()[big.Size() - 1] = 1;
        } catch (const std::bad_alloc&) {
            return std::string("no memory");
        }
        return std::string("allocated");
    });
    EXPECT_EQ(outcome, "allocated");
}

}  // namespace
}  // namespace kestrin::test
