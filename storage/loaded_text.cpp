/*
 * Grows the load buffer into larger secret pages, copying only the bytes recorded as written; a
 * Capacity no larger than now is ignored.
 */
#include "storage/loaded_text.h"

#include <cstring>

namespace kestrin {

void TLoadBuffer::Reserve(std::size_t Capacity) {
    if (Capacity <= FPages.Size()) return;
    platform::TSecretPages fresh(Capacity);
    if (FWritten > 0) std::memcpy(fresh.Data(), FPages.Data(), FWritten);
    FPages = std::move(fresh);
}

}  // namespace kestrin
