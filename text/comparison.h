// Whether loaded bytes (after their byte-order mark, before decoding) hold
// the editor's text as it stands: its lines in UTF-8 joined by CR LF, where
// every CR LF, lone CR and lone LF of the bytes counts as CR LF. A load that
// finds them equal leaves the editor alone. A lone surrogate has no UTF-8
// form, so a text holding one never equals any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/line_breaks.h"
#include "text/text_kernel.h"

namespace kestrin::text {

class TTextComparison {
public:
    // Compares on Kernel; a kernel that cannot run here is replaced by the
    // scalar one. The bytes must outlive the comparison.
    TTextComparison(const uint8_t* Bytes, std::size_t Count, TTextKernel Kernel = BestTextKernel())
        : FCursor(Bytes, Count), FKernel(RunnableTextKernel(Kernel)) {}

    // Takes the text's next line; returns false from the first difference on
    // (the lines after it are not looked at).
    bool NextLine(std::u16string_view Line);

    // True when every line so far matched and no byte is left over.
    bool Equal() const { return FEqual && FCursor.AtEnd(); }

private:
    TNormalisedCursor FCursor;
    TTextKernel FKernel;
    bool FEqual = true;
    bool FFirstLine = true;
};

}  // namespace kestrin::text
