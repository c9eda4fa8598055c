// Changing the master password. The master password file and the content
// file change together or not at all: each new file is first written in full
// beside its target (a staged file), then a commit marker is written that
// names each staged file with its size and a hash of its bytes, and only then
// are both renamed over their targets. The marker is what makes the change
// happen: at start-up a marker finishes the renames of exactly the files it
// names, and staged files it does not name (or without a marker) are
// dropped. So a crash, a kill or a power cut at any moment leaves either the
// old password with the old file or the new password with the same document.
#pragma once

#include <functional>
#include <string>

#include "storage/memo.h"
#include "streams/errors.h"
#include "text/text_kernel.h"

namespace kestrin {

class TProtectedKey;

// The commit marker in the data folder.
inline constexpr const char* kPasswordChangeMarker = "kestrin.password-change";

// Where a change stages the new file for Target: Target + ".password-change".
std::string StagedPath(const std::string& Target);

// A committed change that an earlier run (or an earlier attempt) left
// unfinished, and that cannot be finished now: nothing is written under any
// password until it is. "An earlier password change could not be finished: "
// + what stopped it.
class EPasswordChangeUnfinished : public EStreamError {
public:
    explicit EPasswordChangeUnfinished(const std::string& Reason)
        : EStreamError("An earlier password change could not be finished: " + Reason) {}
};

// The steps of a change, in their order.
enum class TPasswordChangeStep {
    PasswordStaged,    // the new master password file, written, flushed and read back
    ContentStaged,     // the text under the new password, likewise
    MarkerWritten,     // the commit marker, atomically and durably: from here on the change goes forward
    PasswordReplaced,  // the staged master password file renamed over its target
    ContentReplaced,   // the staged content file renamed over its target
    FolderFlushed,     // the renames made durable
    MarkerRemoved,
};

// What a change that did not throw did. Committed means the new password
// holds from now on; Finished that nothing is left for a start to finish.
struct TPasswordChangeOutcome {
    bool Finished = true;
    // When not finished: why (the system's words); the next start, or the
    // next write of either file, finishes the change.
    std::string Problem;
};

// Stores NewPassword in the master password file of Folder (the data folder,
// ending in a separator) under MasterKey, and Memo's text in its content file
// under NewPassword; with ProtectedKey (derived from NewPassword), both go
// in the protected format instead: the verifier of the key, and the text
// under it. Symbolic links at either file are followed as saves
// follow them: the file they name is replaced, the link stays. AfterStep,
// when given, hears each step once it is done.
// Thrown, with both files as they were and the old password holding:
// EPasswordChangeUnfinished when an earlier committed change cannot be
// finished first; EFCreateError when a target may not be replaced (read-only,
// not this user's: the save's own refusal) or cannot be staged or renamed;
// EWriteError and the like when staging fails. Once committed the change does
// not throw: it returns, finished or not.
TPasswordChangeOutcome ChangeMasterPassword(const std::string& Folder, const IMemo& Memo,
                                            const std::string& NewPassword, const std::string& MasterKey,
                                            text::TTextKernel Kernel = text::BestTextKernel(),
                                            const std::function<void(TPasswordChangeStep)>& AfterStep = {},
                                            const TProtectedKey* ProtectedKey = nullptr);

// Whether a committed change in Folder still waits to be finished.
bool PasswordChangePending(const std::string& Folder);

// Run before anything reads or writes the two files (at start-up, at login,
// before a save): a marker finishes the renames of the staged files it names,
// then goes; staged files it does not name, or without a marker, are removed.
// Whatever stops it (a rename, a flush, the marker's removal) is thrown as
// EPasswordChangeUnfinished, leaving the marker for the next attempt.
void RecoverPasswordChange(const std::string& Folder);

}  // namespace kestrin
