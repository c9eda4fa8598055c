#include "app/single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>

#include "storage/data_folder.h"
#include "storage/password_change.h"
#include "streams/safe_file_stream.h"
#include "ui/ui_support.h"

namespace kestrin::app {

using ui::Dialogs;
using ui::RunHandler;

namespace {

// Often enough that the window comes at once to the eye; each look is one
// system call that does not wait.
constexpr int kPollIntervalMs = 200;

}  // namespace

std::string InstanceKey(const std::string& Folder) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(Folder), QCryptographicHash::Sha256).toHex();
    return digest.left(32).toStdString();
}

std::unique_ptr<TInstanceLock> ClaimDataFolder() {
    const std::string folder = ObterCaminhoArquivoKestrin("");
    auto lock = std::make_unique<TInstanceLock>(folder);
    if (lock->HeldByAnother()) {
        // What a user expects of a second start: the first one's window.
        if (!platform::AskRunningToComeForward(InstanceKey(folder))) Dialogs().ShowMessage(kAlreadyOpen);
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

TComeForwardServer::TComeForwardServer(const std::string& Folder, std::function<void()> ComeForward)
    : FListener(InstanceKey(Folder)), FComeForward(std::move(ComeForward)) {
    if (!FListener.Listening()) return;
    FPoll.setInterval(kPollIntervalMs);
    connect(&FPoll, &QTimer::timeout, this, [this] {
        if (FListener.TakeRequests()) RunHandler([this] { FComeForward(); });
    });
    FPoll.start();
}

}  // namespace kestrin::app
