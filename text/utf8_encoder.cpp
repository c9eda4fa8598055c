/*
 * Both calls forward to the entry points of FKernel, which the constructor has already replaced by
 * Scalar where it cannot run.
 */
#include "text/utf8_encoder.h"

#include "text/kernels/kernels.h"

namespace kestrin::text {

std::size_t TUtf8Encoder::EncodedLength(std::u16string_view Line) const {
    return kernels::EntryPoints(FKernel).EncodedLength(Line);
}

std::size_t TUtf8Encoder::EncodeLine(std::u16string_view Line, uint8_t* Out) const {
    return kernels::EntryPoints(FKernel).EncodeLine(Line, Out);
}

}  // namespace kestrin::text
