// For tests only: keys cheap enough to derive by the hundred.
#pragma once

#include "storage/document_session.h"

namespace kestrin {

// The cost of the keys every session of this process derives from now on,
// and the bounds their files are read within.
void UseKdfSettingsForTests(const TKdfSettings& Settings);

}  // namespace kestrin
