// The pieces of the content file format without the cipher, for tests and
// the benchmark only: SerialiseText gives the whole plaintext in a string
// that nobody wipes, so the program itself goes through the codec
// (storage/content_codec.h), which keeps it in wiped buffers. Each runs on the
// text kernel it is given; one this processor cannot run is replaced by the
// scalar one.
#pragma once

#include <cstddef>
#include <string>

#include "storage/memo.h"
#include "text/text_kernel.h"

namespace kestrin {

// The plaintext of a text given as lines: each line in UTF-8 + CR LF, the last
// line dropped when empty; lone surrogates become "?", a lone high surrogate
// at the end of a line is dropped.
std::string SerialiseText(const IMemo& Memo, text::TTextKernel Kernel = text::BestTextKernel());

// Loads decrypted bytes (zero fill included) into Memo following the loading
// rules: byte-order marks, line-break normalisation, the unchanged-text
// comparison (no event), the UTF-8 decoding rules, the cut at the first
// U+0000, one change event.
void LoadText(IMemo& Memo, const unsigned char* Bytes, std::size_t Count,
              text::TTextKernel Kernel = text::BestTextKernel());

}  // namespace kestrin
