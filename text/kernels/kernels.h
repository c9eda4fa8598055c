// The kernels' entry points: the text rules instantiated with each kernel's
// runs, one table per kernel (the scalar one in text/kernels/kernels.cpp,
// the processor ones in text/kernels/sse2.cpp and text/kernels/avx512.cpp).
// A processor kernel's table is only to be used when text::TextKernelRuns
// says the kernel runs here; the public calls (text/utf8_encoder.h,
// text/loading.h, text/comparison.h) see to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/comparison_rules.h"
#include "text/decoding_rules.h"
#include "text/line_breaks.h"
#include "text/text_kernel.h"
#include "text/utf8_encoder_rules.h"

namespace kestrin::text::kernels {

struct TEntryPoints {
    std::size_t (*EncodedLength)(std::u16string_view line);
    std::size_t (*EncodeLine)(std::u16string_view line, uint8_t* out);
    bool (*MatchLine)(std::u16string_view line, TNormalisedCursor& cursor);
    std::size_t (*DecodeInPlace)(uint8_t* bytes, std::size_t count);
};

// The text rules over Runs, as one kernel's table.
template <class Runs>
constexpr TEntryPoints EntryPointsOver() {
    return {&rules::EncodedLength<Runs>, &rules::EncodeLine<Runs>, &rules::MatchLine<Runs>,
            &rules::DecodeInPlace<Runs>};
}

extern const TEntryPoints kSse2EntryPoints;
extern const TEntryPoints kAvx512EntryPoints;

// Kernel's table.
const TEntryPoints& EntryPoints(TTextKernel Kernel);

}  // namespace kestrin::text::kernels
