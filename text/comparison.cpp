#include "text/comparison.h"

#include "text/comparison_rules.h"
#include "text/kernels/kernels.h"
#include "text/kernels/scalar_runs.h"

namespace kestrin::text {

bool TTextComparison::NextLine(std::u16string_view Line) {
    if (!FEqual) return false;
    // Lines after the first follow a break.
    if (!FFirstLine && (FCursor.Next() != CR || FCursor.Next() != LF)) return FEqual = false;
    FFirstLine = false;
    switch (FKernel) {
        case TTextKernel::Sse2: FEqual = kernels::sse2::MatchLine(Line, FCursor); break;
        case TTextKernel::Avx512: FEqual = kernels::avx512::MatchLine(Line, FCursor); break;
        case TTextKernel::Scalar: FEqual = rules::MatchLine<TScalarRuns>(Line, FCursor); break;
    }
    return FEqual;
}

}  // namespace kestrin::text
