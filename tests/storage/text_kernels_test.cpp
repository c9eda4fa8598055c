// The processor's text kernels against the scalar reference on random
// inputs built to put runs, breaks and bad sequences at every place of their
// steps and tails; and which kernel the program chooses for which features.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/text_kernel_param.h"
#include "text/comparison.h"
#include "text/loading.h"
#include "text/utf8_encoder.h"

namespace kestrin::test {
namespace {

using text::TTextKernel;

// The chosen kernel is the fastest one whose required features are all present. Dropping any one
// of the wide set falls back to the next kernel, so all but VBMI2 gives Sse2. The AVX-512 kernel
// also needs the SSE2 bit, so the wide set without it gives Scalar.
TEST(TextKernelChoice, TheFastestKernelTheFeaturesAllow) {
    using namespace platform;
    // These are the AVX-512 and bit-manipulation features with SSE2 left out. The last case shows
    // that they are not enough on their own to choose Avx512.
    const TCpuFeatures wide = cfAvx512F | cfAvx512BW | cfAvx512Vbmi2 | cfBmi1 | cfBmi2 | cfPopcnt;
    const struct {
        const char* What;
        TCpuFeatures Features;
        TTextKernel Best;
    } cases[] = {
        {"none", 0, TTextKernel::Scalar},
        {"SSE2", cfSse2, TTextKernel::Sse2},
        {"all", cfAll, TTextKernel::Avx512},
        {"AVX-512 without VBMI2", cfAll & ~cfAvx512Vbmi2, TTextKernel::Sse2},
        {"AVX-512 without BMI2", cfAll & ~cfBmi2, TTextKernel::Sse2},
        {"AVX-512 without SSE2 (masked)", wide, TTextKernel::Scalar},
    };
    // The case's name goes with the failure, so the loop shows which feature set gave the wrong
    // kernel.
    for (const auto& c : cases) EXPECT_EQ(text::BestTextKernel(c.Features), c.Best) << c.What;
}

// Random pieces, long ASCII runs among them, so that every other piece falls
// at another place of a 16- or 64-wide step.
std::string RandomBytes(std::mt19937& random) {
    // Well-formed forms of each length, overlong and surrogate forms, stray continuations,
    // cut-short leads, invalid lead bytes, a UTF-8 mark and one long ASCII run. Mixing them puts
    // every kind of byte at each offset of a step.
    static const std::string pieces[] = {
        "a",
        "Z",
        "\r",
        "\n",
        "\r\n",
        "\n\r",
        std::string(1, '\0'),
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xC1\x81",
        "\xED\xA0\x80",
        "\x80",
        "\xBF",
        "\xC3",
        "\xE2\x82",
        "\xF0\x9F",
        "\xF5",
        "\xFF",
        "\xFE",
        "\xEF\xBB\xBF",
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    };
    // Zero pieces gives an empty input, which every kernel must accept too.
    const int count = std::uniform_int_distribution<int>(0, 40)(random);
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        std::string piece = pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
        // Only the 62-byte ASCII run is longer than 10. It is cut to a random length from 0 to 62,
        // which moves where the following piece starts within a 16- or 64-byte step.
        if (piece.size() > 10) piece.resize(std::uniform_int_distribution<std::size_t>(0, piece.size())(random));
        // Decoding stops at the first zero, so zeros are kept one time in four. More often would
        // leave most rounds comparing only a short prefix.
        if (piece == std::string(1, '\0') && random() % 4 != 0) continue;  // a zero ends the text: keep it rare
        bytes += piece;
    }
    return bytes;
}

// These are UTF-16 units on each side of the one-, two- and three-byte UTF-8 boundaries, a
// surrogate pair, lone high and low surrogates, and the long run that gets cut as in RandomBytes.
std::u16string RandomLine(std::mt19937& random) {
    static const std::u16string pieces[] = {
        u"a",
        u"~",
        u"\u007F",
        u"\u0080",
        u"é",
        u"\u07FF",
        u"\u0800",
        u"€",
        u"\uFFFF",
        u"😀",
        std::u16string(1, char16_t(0xD800)),
        std::u16string(1, char16_t(0xDC00)),
        u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    };
    const int count = std::uniform_int_distribution<int>(0, 30)(random);
    std::u16string line;
    for (int k = 0; k < count; ++k) {
        std::u16string piece = pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
        if (piece.size() > 10) piece.resize(std::uniform_int_distribution<std::size_t>(0, piece.size())(random));
        line += piece;
    }
    return line;
}

// The processor kernels only: the scalar one is the reference.
class TextKernelAgainstReference : public test::OnEachTextKernel {};
// Scalar is left out because it is the reference each of these kernels is checked against.
INSTANTIATE_TEST_SUITE_P(EachProcessorKernel, TextKernelAgainstReference,
                         ::testing::Values(TTextKernel::Sse2, TTextKernel::Avx512),
                         ::testing::PrintToStringParamName());

// A fixed seed makes every failing round reproducible from the round number in the message.
TEST_P(TextKernelAgainstReference, Encoding) {
    std::mt19937 random(11);
    const text::TUtf8Encoder reference(TTextKernel::Scalar);
    const text::TUtf8Encoder encoder(Kernel());
    ASSERT_EQ(encoder.Kernel(), Kernel());
    for (int round = 0; round < 3000; ++round) {
        const std::u16string line = RandomLine(random);
        // MaxEncodedLength bounds what EncodeLine may write. Both buffers get one 0xEE guard byte
        // beyond that bound.
        const std::size_t room = text::TUtf8Encoder::MaxEncodedLength(line.size());
        std::vector<uint8_t> expected(room + 1, 0xEE), got(room + 1, 0xEE);
        // EncodeLine returns the number of bytes it wrote, so the reference output is cut to
        // exactly that length.
        expected.resize(reference.EncodeLine(line, expected.data()));
        const std::size_t length = encoder.EncodeLine(line, got.data());
        // EncodedLength must predict the exact length EncodeLine writes, so a caller can size an
        // output before encoding.
        ASSERT_EQ(encoder.EncodedLength(line), expected.size()) << "round " << round;
        ASSERT_EQ(length, expected.size()) << "round " << round;
        ASSERT_EQ(got[room], 0xEE) << "round " << round;  // nothing beyond the room
        got.resize(length);
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

// The bytes are decoded in place, and the returned length is how much of the buffer now holds the
// result.
TEST_P(TextKernelAgainstReference, Decoding) {
    std::mt19937 random(12);
    for (int round = 0; round < 3000; ++round) {
        const std::string bytes = RandomBytes(random);
        // Guard bytes after the text: no kernel reads or writes past it.
        std::vector<uint8_t> expected(bytes.begin(), bytes.end()), got(bytes.begin(), bytes.end());
        // The 64 guard bytes cover a whole 64-wide step, so an overrun by either kernel's step
        // width lands in them.
        expected.resize(bytes.size() + 64, 0xEE);
        got.resize(bytes.size() + 64, 0xEE);
        expected.resize(text::DecodeInPlace(expected.data(), bytes.size(), TTextKernel::Scalar));
        const std::size_t length = text::DecodeInPlace(got.data(), bytes.size(), Kernel());
        // Only the guard bytes are checked. Bytes between the returned length and the text's end
        // are scratch the kernel may have left changed.
        for (std::size_t k = bytes.size(); k < got.size(); ++k) ASSERT_EQ(got[k], 0xEE) << "round " << round;
        got.resize(length);
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

// Each line is encoded with the scalar encoder and joined with a random break. The comparison must
// then say, from the bytes, whether the lines are the same text.
TEST_P(TextKernelAgainstReference, Comparison) {
    std::mt19937 random(13);
    const text::TUtf8Encoder encoder(TTextKernel::Scalar);
    int equalCount = 0;
    for (int round = 0; round < 3000; ++round) {
        // Lines and their bytes with breaks of every kind; often one byte or
        // one unit changed, sometimes a byte more or less.
        std::vector<std::u16string> lines(std::uniform_int_distribution<std::size_t>(1, 4)(random));
        std::string bytes;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            lines[k] = RandomLine(random);
            // A lone surrogate never compares equal: keep most lines free of them.
            if (round % 4 != 0)
                for (char16_t& u : lines[k])
                    if (u >= 0xD800 && u <= 0xDFFF) u = u'x';
            // Every break kind is meant to equal the editor's single line break, so the choice
            // must not change the outcome.
            if (k > 0) bytes += std::vector<const char*>{"\r\n", "\r", "\n"}[random() % 3];
            std::vector<uint8_t> utf8(text::TUtf8Encoder::MaxEncodedLength(lines[k].size()) + 1);
            bytes.append(reinterpret_cast<const char*>(utf8.data()), encoder.EncodeLine(lines[k], utf8.data()));
        }
        // The four cases are: flip one bit of the bytes, append a CR or an "x", flip one bit of
        // one line's unit, or change nothing. Only the last case is sure to stay equal.
        switch (random() % 4) {
            case 0:
                if (!bytes.empty()) bytes[random() % bytes.size()] ^= static_cast<char>(1 << (random() % 8));
                break;
            case 1: bytes += random() % 2 == 0 ? "\r" : "x"; break;
            case 2: {
                std::u16string& line = lines[random() % lines.size()];
                if (!line.empty()) line[random() % line.size()] ^= static_cast<char16_t>(1 << (random() % 16));
                break;
            }
            default: break;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        text::TTextComparison reference(data, bytes.size(), TTextKernel::Scalar);
        text::TTextComparison comparison(data, bytes.size(), Kernel());
        for (const std::u16string& line : lines) {
            reference.NextLine(line);
            comparison.NextLine(line);
        }
        // Only agreement with the reference is required; the reference decides which outcome is
        // right.
        ASSERT_EQ(comparison.Equal(), reference.Equal()) << "round " << round;
        equalCount += reference.Equal() ? 1 : 0;
    }
    // Both outcomes were met often enough to mean something.
    EXPECT_GT(equalCount, 300);
    // These bounds mean between 10% and 90% of the 3000 rounds were equal.
    EXPECT_LT(equalCount, 2700);
}

}  // namespace
}  // namespace kestrin::test
