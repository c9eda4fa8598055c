// The processor kernels' entry points: the text rules instantiated with each
// kernel's runs (text/kernels/sse2.cpp, text/kernels/avx512.cpp). Only to be
// called when text::TextKernelRuns says the kernel runs here; the public
// calls (text/utf8_encoder.h, text/loading.h, text/comparison.h) see to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/line_breaks.h"

namespace kestrin::text::kernels {

#define KESTRIN_TEXT_KERNEL_ENTRIES                                      \
    std::size_t EncodedLength(std::u16string_view line);                 \
    std::size_t EncodeLine(std::u16string_view line, uint8_t* out);      \
    bool MatchLine(std::u16string_view line, TNormalisedCursor& cursor); \
    std::size_t DecodeInPlace(uint8_t* bytes, std::size_t count);

namespace sse2 {
KESTRIN_TEXT_KERNEL_ENTRIES
}
namespace avx512 {
KESTRIN_TEXT_KERNEL_ENTRIES
}

#undef KESTRIN_TEXT_KERNEL_ENTRIES

}  // namespace kestrin::text::kernels
