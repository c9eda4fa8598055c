#include "text/comparison.h"

#include "text/kernels/kernels.h"

namespace kestrin::text {

bool TTextComparison::NextLine(std::u16string_view Line) {
    if (!FEqual) return false;
    // Lines after the first follow a break.
    if (!FFirstLine && (FCursor.Next() != CR || FCursor.Next() != LF)) return FEqual = false;
    FFirstLine = false;
    return FEqual = kernels::EntryPoints(FKernel).MatchLine(Line, FCursor);
}

}  // namespace kestrin::text
