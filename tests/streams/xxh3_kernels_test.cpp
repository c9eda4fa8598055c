// XXH3's kernels, each fed in pieces as a save feeds the read-back check's
// hash: every one gives the value libxxhash's one-shot XXH3 gives for the
// whole, whatever the split.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "streams/xxh3_kernels.h"

namespace kestrin::test {

namespace {

using xxh3_kernels::TXxh3Kernel;

class OnEachXxh3Kernel : public ::testing::TestWithParam<TXxh3Kernel> {
protected:
    void SetUp() override {
        if (!xxh3_kernels::Xxh3KernelRuns(GetParam()))
            GTEST_SKIP() << "the " << xxh3_kernels::Xxh3KernelName(GetParam()) << " kernel cannot run here";
    }
};

TEST_P(OnEachXxh3Kernel, PiecesGiveTheValueOfTheWhole) {
    std::mt19937 random(11);
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 17);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    struct TCase {
        std::size_t Size;
        std::size_t Piece;  // 0: one piece
    };
    // Below, at and beyond the 240 bytes of XXH3's short inputs, its 1 KiB
    // blocks and the 256-byte buffer of its streaming state; pieces that cut
    // stripes and blocks anywhere.
    for (const TCase c : {TCase{0, 0},
                          {1, 0},
                          {240, 7},
                          {241, 0},
                          {1024, 64},
                          {1025, 255},
                          {4096, 256},
                          {100000, 1},
                          {100000, 4093},
                          {bytes.size(), 2 << 20},
                          {bytes.size(), 0}}) {
        const auto state = std::make_unique<XXH3_state_t>();
        XXH3_64bits_reset(state.get());
        const std::size_t piece = c.Piece == 0 ? c.Size : c.Piece;
        for (std::size_t at = 0; at < c.Size; at += piece)
            xxh3_kernels::Update(GetParam(), *state, bytes.data() + at, std::min(piece, c.Size - at));
        EXPECT_EQ(XXH3_64bits_digest(state.get()), XXH3_64bits(bytes.data(), c.Size))
            << c.Size << " bytes in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, OnEachXxh3Kernel,
                         ::testing::Values(TXxh3Kernel::Baseline, TXxh3Kernel::Avx2, TXxh3Kernel::Avx512),
                         [](const ::testing::TestParamInfo<TXxh3Kernel>& info) {
                             return std::string(xxh3_kernels::Xxh3KernelName(info.param));
                         });

}  // namespace

}  // namespace kestrin::test
