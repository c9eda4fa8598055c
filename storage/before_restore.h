// The content file as it was before a restore: the first save after a
// restore keeps the file it replaces beside it, so that a restore of the
// wrong file (or under the wrong password) can always be undone by
// restoring the kept copy with the current password.
#pragma once

#include <string>

namespace kestrin {

// ContentPath + ".before-restore": where the copy of the content file at
// ContentPath is kept.
std::string BeforeRestorePath(const std::string& ContentPath);

// Keeps the file at ContentPath as BeforeRestorePath(ContentPath), replacing
// an older copy; does nothing when no file is there. Errors (EFOpenError for
// ContentPath, EFCreateError or EWriteError for the copy) leave an older
// copy as it was.
void KeepBeforeRestore(const std::string& ContentPath);

// Copies the file at Source to Target: the same bytes and permission bits,
// written safely (Target is replaced only once the copy is complete).
void CopyFileSafely(const std::string& Source, const std::string& Target);

}  // namespace kestrin
