// The SSE2 text kernel: the text rules over runs of 16 units or bytes per
// step (text/kernels/sse2_runs.h). Where the compiler has no SSE2 the entry
// points run the scalar rules; the kernel is then never chosen.
#include "text/comparison_rules.h"
#include "text/decoding_rules.h"
#include "text/kernels/kernels.h"
#include "text/kernels/sse2_runs.h"
#include "text/utf8_encoder_rules.h"

namespace kestrin::text::kernels::sse2 {

#if defined(__SSE2__)
using TRuns = TSse2Runs;
#else
using TRuns = TScalarRuns;
#endif

std::size_t EncodedLength(std::u16string_view line) { return rules::EncodedLength<TRuns>(line); }
std::size_t EncodeLine(std::u16string_view line, uint8_t* out) { return rules::EncodeLine<TRuns>(line, out); }
bool MatchLine(std::u16string_view line, TNormalisedCursor& cursor) { return rules::MatchLine<TRuns>(line, cursor); }
std::size_t DecodeInPlace(uint8_t* bytes, std::size_t count) { return rules::DecodeInPlace<TRuns>(bytes, count); }

}  // namespace kestrin::text::kernels::sse2
