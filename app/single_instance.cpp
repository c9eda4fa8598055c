#include "app/single_instance.h"

#include "storage/data_folder.h"
#include "ui/ui_support.h"

namespace kestrin::ui {

std::unique_ptr<TInstanceLock> ClaimDataFolder() {
    auto lock = std::make_unique<TInstanceLock>(ObterCaminhoArquivoKestrin(""));
    if (lock->HeldByAnother()) {
        Dialogs().ShowMessage(kAlreadyOpen);
        return nullptr;
    }
    return lock;
}

}  // namespace kestrin::ui
