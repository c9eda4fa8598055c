// The editor's lines (UTF-16) in UTF-8, as the content file stores them: a
// surrogate that is not part of a pair becomes "?", except a high surrogate
// that ends the line, which is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/text_kernel.h"

namespace kestrin::text {

class TUtf8Encoder {
public:
    // Encodes on Kernel; a kernel that cannot run here is replaced by the
    // scalar one.
    explicit TUtf8Encoder(TTextKernel Kernel = BestTextKernel()) : FKernel(RunnableTextKernel(Kernel)) {}

    TTextKernel Kernel() const { return FKernel; }

    // Bytes EncodeLine writes for Line.
    std::size_t EncodedLength(std::u16string_view Line) const;
    // Writes Line in UTF-8 to Out and returns the length; Out has room for
    // EncodedLength(Line), or MaxEncodedLength(Line.size()), bytes.
    std::size_t EncodeLine(std::u16string_view Line, uint8_t* Out) const;

    // Bytes EncodeLine may write for Units units: three per unit at most (a
    // pair of surrogates gives four bytes, anything else up to three per unit).
    static constexpr std::size_t MaxEncodedLength(std::size_t Units) { return 3 * Units; }

private:
    TTextKernel FKernel;
};

}  // namespace kestrin::text
