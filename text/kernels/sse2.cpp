// The SSE2 text kernel: the text rules over runs of 16 units or bytes per
// step (text/kernels/sse2_runs.h). Where the compiler has no SSE2 its table
// holds the scalar rules; the kernel is then never chosen.
#include "text/kernels/kernels.h"
#include "text/kernels/sse2_runs.h"

namespace kestrin::text::kernels {

#if defined(__SSE2__)
const TEntryPoints kSse2EntryPoints = EntryPointsOver<TSse2Runs>();
#else
const TEntryPoints kSse2EntryPoints = EntryPointsOver<TScalarRuns>();
#endif

}  // namespace kestrin::text::kernels
