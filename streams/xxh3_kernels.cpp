/*
 * Chooses and runs XXH3 update kernels. Xxh3KernelRuns tests processor feature flags, and
 * BestXxh3Kernel caches the widest runnable kernel on its first call. Update dispatches to a
 * per-kernel function or to the library's own update for Baseline, and the caller must pass a
 * kernel that runs here.
 */
#include "streams/xxh3_kernels.h"

#include "platform/cpu_features.h"

namespace kestrin::xxh3_kernels {

bool Xxh3KernelRuns(TXxh3Kernel Kernel) {
    // Features are fetched on every call.
    const platform::TCpuFeatures features = platform::CpuFeatures();
    switch (Kernel) {
        case TXxh3Kernel::Baseline: return true;
        case TXxh3Kernel::Avx2: return platform::HasAll(features, platform::cfAvx2);
        case TXxh3Kernel::Avx512: return platform::HasAll(features, platform::cfAvx512F);
    }
    // Values outside the enum count as not runnable.
    return false;
}

TXxh3Kernel BestXxh3Kernel() {
    // A function-local static: decided once, on first call, in the order AVX-512, AVX2, Baseline.
    static const TXxh3Kernel best = Xxh3KernelRuns(TXxh3Kernel::Avx512) ? TXxh3Kernel::Avx512
                                    : Xxh3KernelRuns(TXxh3Kernel::Avx2) ? TXxh3Kernel::Avx2
                                                                        : TXxh3Kernel::Baseline;
    return best;
}

const char* Xxh3KernelName(TXxh3Kernel Kernel) {
    switch (Kernel) {
        case TXxh3Kernel::Baseline: return "baseline";
        case TXxh3Kernel::Avx2: return "avx2";
        case TXxh3Kernel::Avx512: return "avx512";
    }
    return "?";
}

void Update(TXxh3Kernel Kernel, XXH3_state_t& State, const void* Bytes, std::size_t Count) {
    switch (Kernel) {
        case TXxh3Kernel::Avx2: UpdateAvx2(State, Bytes, Count); return;
        case TXxh3Kernel::Avx512: UpdateAvx512(State, Bytes, Count); return;
        case TXxh3Kernel::Baseline: break;
    }
    // Baseline, and any value outside the enum, use the library's update directly.
    XXH3_64bits_update(&State, Bytes, Count);
}

}  // namespace kestrin::xxh3_kernels
