// Test suites that run on every text kernel: each test's name ends in the
// kernel's ("/scalar", "/sse2", "/avx512"), and a kernel the processor cannot
// run (or that KESTRIN_DISABLE_SIMD masks) reports the test skipped.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/text_kernel.h"

namespace kestrin::text {

// Names the kernel in test names and messages; it sits beside TTextKernel,
// where GoogleTest looks for it.
inline void PrintTo(TTextKernel kernel, std::ostream* out) { *out << TextKernelName(kernel); }

}  // namespace kestrin::text

namespace kestrin::test {

class OnEachTextKernel : public ::testing::TestWithParam<text::TTextKernel> {
protected:
    void SetUp() override {
        if (!text::TextKernelRuns(GetParam()))
            GTEST_SKIP() << "the " << text::TextKernelName(GetParam())
                         << " text kernel cannot run here (features it may use: "
                         << platform::CpuFeatureNames(platform::CpuFeatures()) << ")";
    }
    text::TTextKernel Kernel() const { return GetParam(); }
};

}  // namespace kestrin::test

// Instantiates a suite derived from OnEachTextKernel on every kernel.
#define KESTRIN_ON_EACH_TEXT_KERNEL(Suite)                                                          \
    INSTANTIATE_TEST_SUITE_P(EachKernel, Suite, ::testing::ValuesIn(::kestrin::text::kTextKernels), \
                             ::testing::PrintToStringParamName())
