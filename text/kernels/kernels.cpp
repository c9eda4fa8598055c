/*
 * Maps a text kernel to its table of rule entry points; Scalar, and any value outside the switch's
 * cases, fall through to the scalar table.
 */
#include "text/kernels/kernels.h"

#include "text/kernels/scalar_runs.h"

namespace kestrin::text::kernels {

namespace {
constexpr TEntryPoints kScalarEntryPoints = EntryPointsOver<TScalarRuns>();
}  // namespace

const TEntryPoints& EntryPoints(TTextKernel Kernel) {
    switch (Kernel) {
        case TTextKernel::Sse2: return kSse2EntryPoints;
        case TTextKernel::Avx512: return kAvx512EntryPoints;
        case TTextKernel::Scalar: break;
    }
    return kScalarEntryPoints;
}

}  // namespace kestrin::text::kernels
