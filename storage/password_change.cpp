#include "storage/password_change.h"

#include "platform/system_error.h"
#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "storage/master_password_file.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"

namespace kestrin {

namespace {

// What a user who finds the marker reads in it.
constexpr char kMarkerText[] = "Kestrin is changing the master password; its next start finishes the change.\n";

struct TChangePaths {
    std::string Folder, Password, Content, Marker;
    explicit TChangePaths(const std::string& folder)
        : Folder(folder),
          Password(folder + ARQUIVO_SENHA),
          Content(folder + ARQUIVO_CONTEUDO),
          Marker(folder + kPasswordChangeMarker) {}
};

// Moves Target's staged file over it; throws EFCreateError for Target.
void PutInPlace(TSaveFileSystem& fileSystem, const std::string& target) {
    if (fileSystem.Rename(StagedPath(target), target) != 0)
        throw EFCreateError(target, platform::ErrorText(platform::LastError()));
}

void RemoveStaged(TSaveFileSystem& fileSystem, const TChangePaths& paths) {
    for (const std::string* target : {&paths.Password, &paths.Content})
        if (FileExists(StagedPath(*target))) fileSystem.Remove(StagedPath(*target));
}

}  // namespace

std::string StagedPath(const std::string& Target) { return Target + ".password-change"; }

bool PasswordChangePending(const std::string& Folder) { return FileExists(Folder + kPasswordChangeMarker); }

void ChangeMasterPassword(const std::string& Folder, const IMemo& Memo, const std::string& NewPassword,
                          const std::string& MasterKey, text::TTextKernel Kernel,
                          const std::function<void(TPasswordChangeStep)>& AfterStep) {
    const auto done = [&](TPasswordChangeStep step) {
        if (AfterStep) AfterStep(step);
    };
    TSaveFileSystem& fileSystem = TSaveFileSystem::Current();
    const TChangePaths paths(Folder);
    // An earlier change never mixes with this one.
    RecoverPasswordChange(Folder);

    try {
        WritePasswordFile(StagedPath(paths.Password), NewPassword, MasterKey);
        done(TPasswordChangeStep::PasswordStaged);
        WriteEncryptedText(Memo, StagedPath(paths.Content), NewPassword, Kernel);
        done(TPasswordChangeStep::ContentStaged);
        // Written only once both staged files are complete and flushed, and
        // atomically: there is a whole marker or none.
        TSafeFileStream marker(paths.Marker);
        marker.WriteBuffer(kMarkerText, sizeof kMarkerText - 1);
        marker.Commit();
    } catch (...) {
        RemoveStaged(fileSystem, paths);
        throw;
    }
    done(TPasswordChangeStep::MarkerWritten);

    try {
        PutInPlace(fileSystem, paths.Password);
    } catch (...) {
        // Nothing is replaced yet: without its marker the change is undone.
        if (fileSystem.Remove(paths.Marker) == 0) {
            fileSystem.SyncFolder(Folder);
            RemoveStaged(fileSystem, paths);
        }
        throw;
    }
    done(TPasswordChangeStep::PasswordReplaced);
    // The new password is in place: from here the change can only go forward,
    // and a failure leaves the marker for the next start to finish it.
    PutInPlace(fileSystem, paths.Content);
    done(TPasswordChangeStep::ContentReplaced);
    fileSystem.SyncFolder(Folder);
    done(TPasswordChangeStep::FolderFlushed);
    // A marker that stays (the removal failed, or was lost in a crash) has
    // nothing left to finish: the next start removes it.
    fileSystem.Remove(paths.Marker);
    done(TPasswordChangeStep::MarkerRemoved);
}

void RecoverPasswordChange(const std::string& Folder) {
    TSaveFileSystem& fileSystem = TSaveFileSystem::Current();
    const TChangePaths paths(Folder);
    if (!FileExists(paths.Marker)) {
        // Never committed: what was staged is dropped.
        RemoveStaged(fileSystem, paths);
        return;
    }
    // The marker follows both complete staged files, so a staged file that
    // is missing was renamed already.
    for (const std::string* target : {&paths.Password, &paths.Content})
        if (FileExists(StagedPath(*target))) PutInPlace(fileSystem, *target);
    fileSystem.SyncFolder(Folder);
    fileSystem.Remove(paths.Marker);
    fileSystem.SyncFolder(Folder);
}

}  // namespace kestrin
