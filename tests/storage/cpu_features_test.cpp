// The processor features the fast paths may use: the names that
// KESTRIN_DISABLE_SIMD takes, and that with it set a program runs the
// portable kernels.
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "crypto/blowfish.h"
#include "text/text_kernel.h"

namespace kestrin::test {
namespace {

using namespace platform;

TEST(CpuFeatureMask, NamesOfTheVariable) {
    const struct {
        const char* Value;
        TCpuFeatures Masked;
    } cases[] = {
        {"", 0},
        {"sse2", cfSse2},
        {"avx512", cfAvx512},
        {"avx2", cfAvx2},
        {"avx512,sse2", cfAvx512 | cfSse2},
        {" AVX512 , Sse2 ", cfAvx512 | cfSse2},
        {"all", cfAll},
        {"ALL", cfAll},
        {"sse2,,", cfSse2},
        {"avx-512", 0},      // unknown names mask nothing
        {"avx512f", 0},      // nor do single AVX-512 features
        {"sse2;avx512", 0},  // one unknown name
        {"nonsense,avx512", cfAvx512},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDisabledFeatures(c.Value), c.Masked) << '"' << c.Value << '"';
}

TEST(CpuFeatureMask, MaskedFeaturesAreNeverUsed) {
    EXPECT_EQ(CpuFeatures() & MaskedCpuFeatures(), 0u);
    EXPECT_EQ(CpuFeatures() & ~ProcessorFeatures(), 0u);
}

// The kernels this process runs, as one line; in a process run with
// KESTRIN_DISABLE_SIMD it shows what the mask left.
std::string KernelsInUse() {
    return std::string("cipher ") + (TBlowFish::BestKernel() == TBulkKernel::Wide ? "wide" : "portable") + ", text " +
           text::TextKernelName(text::BestTextKernel());
}

TEST(CpuFeatureMask, KernelsFollowTheFeatures) {
    const bool wideCipher = HasAll(CpuFeatures(), cfAvx512F | cfAvx512BW | cfAvx512Vbmi);
    EXPECT_EQ(TBlowFish::BestKernel(), wideCipher ? TBulkKernel::Wide : TBulkKernel::Portable);
    EXPECT_EQ(text::BestTextKernel(), text::BestTextKernel(CpuFeatures()));
    // Read by the test below from a child process.
    std::printf("kernels in use: %s\n", KernelsInUse().c_str());
}

#ifndef _WIN32
// This test program run again with KESTRIN_DISABLE_SIMD set to Value: the
// line KernelsFollowTheFeatures prints there.
std::string KernelsInAChild(const std::string& Value) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(kDisableSimdVariable) + "='" + Value + "' '" + self +
                                "' --gtest_filter=CpuFeatureMask.KernelsFollowTheFeatures 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) return "not started";
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, child) != nullptr) output += chunk;
    const int status = ::pclose(child);
    const std::size_t at = output.find("kernels in use: ");
    if (status != 0 || at == std::string::npos) return "failed: " + output;
    return output.substr(at + 16, output.find('\n', at) - at - 16);
}

TEST(CpuFeatureMask, TheVariableMakesAProgramRunThePortableKernels) {
    const TCpuFeatures here = ProcessorFeatures();
    const std::string wideCipher =
        HasAll(here, cfAvx512F | cfAvx512BW | cfAvx512Vbmi) ? "cipher wide" : "cipher portable";
    const struct {
        const char* Value;
        std::string Kernels;
    } cases[] = {
        {"all", "cipher portable, text scalar"},
        {"avx512,sse2", "cipher portable, text scalar"},
        {"avx512", std::string("cipher portable, text ") + (HasAll(here, cfSse2) ? "sse2" : "scalar")},
        // SSE2 masked: the AVX-512 text kernel uses SSE2 too; the cipher
        // does not.
        {"sse2", wideCipher + ", text scalar"},
        {"", wideCipher + ", text " + text::TextKernelName(text::BestTextKernel(here))},
    };
    for (const auto& c : cases) EXPECT_EQ(KernelsInAChild(c.Value), c.Kernels) << '"' << c.Value << '"';
}
#endif

}  // namespace
}  // namespace kestrin::test
