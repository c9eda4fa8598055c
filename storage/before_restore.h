// The content file as it was before a restore: the first save after a
// restore keeps the file it replaces beside it, so that a restore of the
// wrong file (or under the wrong password) can always be undone by
// restoring the kept copy with the current password. Several restores in a
// row each keep a copy: the newest five are kept.
#pragma once

#include <string>

namespace kestrin {

// How many kept copies there are at most.
constexpr int kKeptCopies = 5;

// Where the copies of the content file at ContentPath are kept: Age 0 (the
// newest) is ContentPath + ".before-restore", older ones add ".1" to ".4".
std::string BeforeRestorePath(const std::string& ContentPath, int Age = 0);

// Keeps the file at ContentPath as BeforeRestorePath(ContentPath); the older
// copies move one place on and the oldest of five is dropped. Does nothing
// when no file is there. Errors (EFOpenError or EReadError for ContentPath,
// EFCreateError or EWriteError for the copy) leave the copies there were.
void KeepBeforeRestore(const std::string& ContentPath);

// Copies the file at Source to Target: the same bytes, in a file made as
// Kestrin makes its files (0600), written safely (Target is replaced only once every byte of Source was read
// and the copy is complete).
void CopyFileSafely(const std::string& Source, const std::string& Target);

}  // namespace kestrin
