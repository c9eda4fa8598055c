// Changing the master password. The master password file and the content
// file change together or not at all: each new file is first written in full
// beside its target (a staged file), then a commit marker is written, and
// only then are both renamed over their targets. The marker is what makes
// the change happen: at start-up a marker finishes the renames, and staged
// files without one are dropped. So a crash at any moment leaves either the
// old password with the old file or the new password with the same document.
#pragma once

#include <functional>
#include <string>

#include "storage/memo.h"
#include "text/text_kernel.h"

namespace kestrin {

// The commit marker in the data folder.
inline constexpr const char* kPasswordChangeMarker = "kestrin.password-change";

// Where a change stages the new file for Target: Target + ".password-change".
std::string StagedPath(const std::string& Target);

// The steps of a change, in their order.
enum class TPasswordChangeStep {
    PasswordStaged,    // the new master password file, written, flushed and read back
    ContentStaged,     // the text under the new password, likewise
    MarkerWritten,     // the commit marker, atomically: from here on the change goes forward
    PasswordReplaced,  // the staged master password file renamed over its target
    ContentReplaced,   // the staged content file renamed over its target
    FolderFlushed,     // the renames made durable
    MarkerRemoved,
};

// Stores NewPassword in the master password file of Folder (the data folder,
// ending in a separator) under MasterKey, and Memo's text in its content file
// under NewPassword. AfterStep, when given, hears each step once it is done.
// A change that an earlier run left committed is finished first. Errors are
// thrown (EFCreateError, EWriteError...): one before the first rename has
// replaced anything removes the marker and the staged files, leaving the old
// files whole; one after it leaves the marker, and the change is finished by
// RecoverPasswordChange (PasswordChangePending then tells).
void ChangeMasterPassword(const std::string& Folder, const IMemo& Memo, const std::string& NewPassword,
                          const std::string& MasterKey, text::TTextKernel Kernel = text::BestTextKernel(),
                          const std::function<void(TPasswordChangeStep)>& AfterStep = {});

// Whether a committed change in Folder still waits for its renames.
bool PasswordChangePending(const std::string& Folder);

// Run at start-up, before anything reads the two files: a marker finishes
// the renames of what is still staged, then goes; staged files without a
// marker are removed. Rename failures are thrown (EFCreateError), leaving the
// marker for the next start.
void RecoverPasswordChange(const std::string& Folder);

}  // namespace kestrin
