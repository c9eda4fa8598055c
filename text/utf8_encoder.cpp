#include "text/utf8_encoder.h"

#include "text/kernels/kernels.h"
#include "text/kernels/scalar_runs.h"
#include "text/utf8_encoder_rules.h"

namespace kestrin::text {

std::size_t TUtf8Encoder::EncodedLength(std::u16string_view Line) const {
    switch (FKernel) {
        case TTextKernel::Sse2: return kernels::sse2::EncodedLength(Line);
        case TTextKernel::Avx512: return kernels::avx512::EncodedLength(Line);
        case TTextKernel::Scalar: break;
    }
    return rules::EncodedLength<TScalarRuns>(Line);
}

std::size_t TUtf8Encoder::EncodeLine(std::u16string_view Line, uint8_t* Out) const {
    switch (FKernel) {
        case TTextKernel::Sse2: return kernels::sse2::EncodeLine(Line, Out);
        case TTextKernel::Avx512: return kernels::avx512::EncodeLine(Line, Out);
        case TTextKernel::Scalar: break;
    }
    return rules::EncodeLine<TScalarRuns>(Line, Out);
}

}  // namespace kestrin::text
