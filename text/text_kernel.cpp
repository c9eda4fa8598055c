/*
 * Maps each text kernel to its name and to the processor features it needs, and picks kernels from
 * that mapping. A kernel runs where the offered features include all it needs. BestTextKernel
 * tries Avx512, then Sse2, then Scalar, and RunnableTextKernel keeps a requested kernel only where
 * it runs.
 */
#include "text/text_kernel.h"

namespace kestrin::text {

const char* TextKernelName(TTextKernel Kernel) {
    switch (Kernel) {
        case TTextKernel::Sse2: return "sse2";
        case TTextKernel::Avx512: return "avx512";
        case TTextKernel::Scalar: break;
    }
    // Scalar, and any value outside the enum, falls through the switch to here.
    return "scalar";
}

platform::TCpuFeatures TextKernelFeatures(TTextKernel Kernel) {
    using namespace platform;
    switch (Kernel) {
        case TTextKernel::Sse2: return cfSse2;
        case TTextKernel::Avx512:
            // Byte compression (VBMI2) and the bit counts of its masks; the
            // parts other than the decoding runs are the SSE2 kernel's.
            return cfSse2 | cfAvx512F | cfAvx512BW | cfAvx512Vbmi2 | cfBmi1 | cfBmi2 | cfPopcnt;
        case TTextKernel::Scalar: break;
    }
    return 0;
}

bool TextKernelRuns(TTextKernel Kernel, platform::TCpuFeatures Features) {
    return platform::HasAll(Features, TextKernelFeatures(Kernel));
}

TTextKernel BestTextKernel(platform::TCpuFeatures Features) {
    if (TextKernelRuns(TTextKernel::Avx512, Features)) return TTextKernel::Avx512;
    if (TextKernelRuns(TTextKernel::Sse2, Features)) return TTextKernel::Sse2;
    return TTextKernel::Scalar;
}

TTextKernel RunnableTextKernel(TTextKernel Kernel) { return TextKernelRuns(Kernel) ? Kernel : TTextKernel::Scalar; }

}  // namespace kestrin::text
