#include "app/single_instance.h"

#include "storage/data_folder.h"
#include "storage/password_change.h"
#include "streams/safe_file_stream.h"
#include "ui/ui_support.h"

namespace kestrin::app {

using ui::Dialogs;
using ui::RunHandler;

std::unique_ptr<TInstanceLock> ClaimDataFolder() {
    const std::string folder = ObterCaminhoArquivoKestrin("");
    auto lock = std::make_unique<TInstanceLock>(folder);
    if (lock->HeldByAnother()) {
        Dialogs().ShowMessage(kAlreadyOpen);
        return nullptr;
    }
    if (lock->Unavailable()) Dialogs().ShowMessage(kNoLock);
    // Saves killed before their rename leave a temporary file where the file
    // system has no unnamed ones; each is as large as the document.
    RemoveSaveLeftovers(folder);
    // A master password change cut short is finished (committed) or dropped
    // before the login window looks at the master password file.
    RunHandler([&] { RecoverPasswordChange(folder); });
    return lock;
}

}  // namespace kestrin::app
