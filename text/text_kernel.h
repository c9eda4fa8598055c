// The text kernels. The rules that turn the editor's text into the stored
// bytes and back (text/utf8_encoder.h, text/loading.h, text/comparison.h)
// are plain scalar code, the reference; the processor kernels take the runs
// of ASCII text in them many bytes at a time and give exactly the same
// results. Every kernel can be chosen, so that tests and benchmarks compare
// them; the program uses the best one the processor runs.
#pragma once

#include "platform/cpu_features.h"

namespace kestrin::text {

enum class TTextKernel {
    Scalar,  // the reference, one unit or byte at a time
    Sse2,    // 16 units or bytes per step (text/kernels/sse2.cpp)
    Avx512,  // loads take 64 bytes of ASCII text and line breaks per step,
             // the rest as Sse2 (text/kernels/avx512.cpp)
};

inline constexpr TTextKernel kTextKernels[] = {TTextKernel::Scalar, TTextKernel::Sse2, TTextKernel::Avx512};

// "scalar", "sse2" or "avx512".
const char* TextKernelName(TTextKernel Kernel);

// The processor features Kernel needs.
platform::TCpuFeatures TextKernelFeatures(TTextKernel Kernel);

// Whether Kernel runs with Features (by default those the processor offers
// and KESTRIN_DISABLE_SIMD leaves).
bool TextKernelRuns(TTextKernel Kernel, platform::TCpuFeatures Features = platform::CpuFeatures());

// The fastest kernel that runs with Features.
TTextKernel BestTextKernel(platform::TCpuFeatures Features = platform::CpuFeatures());

// Kernel when it runs here, else the scalar one: what a call that asks for
// Kernel runs on.
TTextKernel RunnableTextKernel(TTextKernel Kernel);

}  // namespace kestrin::text
