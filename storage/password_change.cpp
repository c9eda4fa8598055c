#include "storage/password_change.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "storage/master_password_file.h"
#include "storage/protected_format.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "streams/stream.h"

namespace kestrin {

namespace {

// The marker's first line, for a user who finds it; one line per staged file
// follows: "file <size> <hash> <target>", the master password file first.
constexpr char kMarkerText[] = "Kestrin is changing the master password; its next start finishes the change.\n";
constexpr char kRecordPrefix[] = "file ";

std::string LastErrorText() { return platform::ErrorText(platform::LastError()); }

// What a marker says of one staged file: where it goes, and what it holds.
struct TRecord {
    std::string Target;  // links resolved
    int64_t Size = -1;
    uint64_t Hash = 0;
    bool operator==(const TRecord&) const = default;
};

// The size and hash of the file at Path; Size -1 when there is none.
TRecord Fingerprint(const std::string& Path) {
    TRecord record;
    if (!FileExists(Path)) return record;
    TFileStream file(Path, TFileMode::fmOpenRead);
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    std::vector<uint8_t> buffer(std::size_t{1} << 20);
    int64_t size = 0;
    for (int32_t n; (n = file.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
        XXH3_64bits_update(&state, buffer.data(), static_cast<std::size_t>(n));
        size += n;
    }
    record.Size = size;
    record.Hash = XXH3_64bits_digest(&state);
    return record;
}

// Whether the file at Path holds what Record says (and is there at all).
bool Holds(const std::string& Path, const TRecord& Record) {
    const TRecord found = Fingerprint(Path);
    return found.Size == Record.Size && found.Hash == Record.Hash;
}

// The two files a change replaces, as the names the caller knows and as the
// files the bytes really go to.
struct TTargets {
    std::string PasswordName, ContentName;  // in the data folder
    std::string Password, Content;          // links followed
    std::string Marker, Folder;
};

std::string Resolved(TSaveFileSystem& fileSystem, const std::string& name) {
    std::string target;
    if (!fileSystem.ResolveTarget(name, target)) throw EFCreateError(name, LastErrorText());
    if (target.find_first_of("\r\n") != std::string::npos) throw EFCreateError(name, "the path holds a line break");
    return target;
}

TTargets TargetsOf(TSaveFileSystem& fileSystem, const std::string& folder) {
    TTargets targets;
    targets.Folder = folder;
    targets.PasswordName = folder + ARQUIVO_SENHA;
    targets.ContentName = folder + ARQUIVO_CONTEUDO;
    targets.Password = Resolved(fileSystem, targets.PasswordName);
    targets.Content = Resolved(fileSystem, targets.ContentName);
    targets.Marker = folder + kPasswordChangeMarker;
    return targets;
}

// Flushes the folders of the given paths; throws EFCreateError naming the
// first path whose folder refused.
void SyncFoldersOf(TSaveFileSystem& fileSystem, const std::vector<std::string>& paths) {
    std::set<std::string> done;
    for (const std::string& path : paths) {
        const std::string folder = platform::FolderOf(path);
        if (!done.insert(folder).second) continue;
        if (fileSystem.SyncFolder(folder) != 0) throw EFCreateError(path, LastErrorText());
    }
}

std::string MarkerContent(const TRecord& password, const TRecord& content) {
    std::string text = kMarkerText;
    for (const TRecord* record : {&password, &content}) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%" PRId64 " %016" PRIx64 " ", record->Size, record->Hash);
        text += kRecordPrefix;
        text += numbers;
        text += record->Target;
        text += '\n';
    }
    return text;
}

// What a marker holds. Legacy: a marker of a build that named no files
// (just the first line), whose change renames whatever is staged.
struct TMarker {
    bool Legacy = false;
    TRecord Password, Content;
};

std::string ReadWhole(const std::string& path) {
    TFileStream file(path, TFileMode::fmOpenRead);
    std::string text;
    char chunk[4096];
    for (int32_t n; (n = file.Read(chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > 64 * 1024) throw EReadError();  // no marker is this long
    }
    return text;
}

bool ParseRecord(const std::string& line, TRecord& record) {
    if (line.compare(0, sizeof kRecordPrefix - 1, kRecordPrefix) != 0) return false;
    long long size = 0;
    unsigned long long hash = 0;
    int used = 0;
    if (std::sscanf(line.c_str() + sizeof kRecordPrefix - 1, "%lld %16llx %n", &size, &hash, &used) != 2 || used == 0)
        return false;
    record.Size = size;
    record.Hash = hash;
    record.Target = line.substr(sizeof kRecordPrefix - 1 + static_cast<std::size_t>(used));
    return size >= 0 && !record.Target.empty();
}

TMarker ReadMarker(const std::string& path) {
    const std::string text = ReadWhole(path);
    TMarker marker;
    if (text == kMarkerText) {
        marker.Legacy = true;
        return marker;
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) throw EReadError();  // cut short: not a marker this program wrote
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() != 3 || lines[0] + "\n" != kMarkerText || !ParseRecord(lines[1], marker.Password) ||
        !ParseRecord(lines[2], marker.Content))
        throw EReadError();
    return marker;
}

void RemoveIfThere(TSaveFileSystem& fileSystem, const std::string& path) {
    if (FileExists(path)) fileSystem.Remove(path);
}

// Removes the staged files of the targets as they are named in the folder and
// as links lead today.
void RemoveStaged(TSaveFileSystem& fileSystem, const std::string& folder) {
    std::set<std::string> staged;
    for (const char* name : {ARQUIVO_SENHA, ARQUIVO_CONTEUDO}) {
        staged.insert(StagedPath(folder + name));
        std::string target;
        if (fileSystem.ResolveTarget(folder + name, target)) staged.insert(StagedPath(target));
    }
    for (const std::string& path : staged) RemoveIfThere(fileSystem, path);
}

// Moves Target's staged file over it; throws EFCreateError for Name.
void PutInPlace(TSaveFileSystem& fileSystem, const std::string& target, const std::string& name) {
    if (fileSystem.Rename(StagedPath(target), target) != 0) throw EFCreateError(name, LastErrorText());
}

// Removes the marker of a change whose renames have not begun; true when the
// change is undone, false when the marker stays (it is then committed).
bool Undo(TSaveFileSystem& fileSystem, const TTargets& targets) {
    if (fileSystem.Remove(targets.Marker) != 0) return false;
    // The marker's removal reaches the disk before the staged files go, so
    // that no power cut brings it back beside only some of them.
    fileSystem.SyncFolder(targets.Folder);
    RemoveIfThere(fileSystem, StagedPath(targets.Password));
    RemoveIfThere(fileSystem, StagedPath(targets.Content));
    return true;
}

// Whether the change a marker names is one to finish: each file is either
// staged as the marker says or in place already. (Nothing writes either file
// while a marker is there, so a file in place still holds what it names.)
bool MarkerCommitsWhatIsThere(const TMarker& marker) {
    const auto stagedOrInPlace = [](const TRecord& record) {
        return Holds(StagedPath(record.Target), record) || Holds(record.Target, record);
    };
    return stagedOrInPlace(marker.Password) && stagedOrInPlace(marker.Content);
}

void FinishOrDrop(TSaveFileSystem& fileSystem, const std::string& folder) {
    const std::string markerPath = folder + kPasswordChangeMarker;
    const TMarker marker = ReadMarker(markerPath);
    std::vector<std::string> touched{markerPath};
    if (marker.Legacy) {
        // Written only once both staged files were complete: one that is
        // missing was renamed already.
        for (const char* name : {ARQUIVO_SENHA, ARQUIVO_CONTEUDO}) {
            const std::string target = Resolved(fileSystem, folder + name);
            if (FileExists(StagedPath(target))) PutInPlace(fileSystem, target, folder + name);
            touched.push_back(target);
        }
    } else if (MarkerCommitsWhatIsThere(marker)) {
        const std::pair<const TRecord*, const char*> files[] = {{&marker.Password, ARQUIVO_SENHA},
                                                                {&marker.Content, ARQUIVO_CONTEUDO}};
        for (const auto& [record, name] : files) {
            const std::string staged = StagedPath(record->Target);
            if (Holds(staged, *record))
                PutInPlace(fileSystem, record->Target, folder + name);
            else
                RemoveIfThere(fileSystem, staged);
            touched.push_back(record->Target);
        }
    } else {
        // Not the change this marker committed (its files were dropped, or
        // were never all staged): what is staged goes, the pair stays.
        RemoveIfThere(fileSystem, StagedPath(marker.Password.Target));
        RemoveIfThere(fileSystem, StagedPath(marker.Content.Target));
    }
    SyncFoldersOf(fileSystem, touched);
    if (fileSystem.Remove(markerPath) != 0) {
        const std::string text = LastErrorText();
        throw EStreamError("Unable to remove file \"" + markerPath + "\": " + text);
    }
    fileSystem.SyncFolder(folder);
    RemoveStaged(fileSystem, folder);
}

}  // namespace

std::string StagedPath(const std::string& Target) { return Target + ".password-change"; }

bool PasswordChangePending(const std::string& Folder) { return FileExists(Folder + kPasswordChangeMarker); }

void RecoverPasswordChange(const std::string& Folder) {
    TSaveFileSystem& fileSystem = TSaveFileSystem::Current();
    if (!PasswordChangePending(Folder)) {
        // Never committed: what was staged is dropped.
        RemoveStaged(fileSystem, Folder);
        return;
    }
    try {
        FinishOrDrop(fileSystem, Folder);
    } catch (const std::exception& error) {
        throw EPasswordChangeUnfinished(error.what());
    }
}

TPasswordChangeOutcome ChangeMasterPassword(const std::string& Folder, const IMemo& Memo,
                                            const std::string& NewPassword, const std::string& MasterKey,
                                            text::TTextKernel Kernel,
                                            const std::function<void(TPasswordChangeStep)>& AfterStep,
                                            const TProtectedKey* ProtectedKey) {
    const auto done = [&](TPasswordChangeStep step) {
        if (AfterStep) AfterStep(step);
    };
    TSaveFileSystem& fileSystem = TSaveFileSystem::Current();
    // An earlier change never mixes with this one: it is finished first, or
    // this one does not start.
    RecoverPasswordChange(Folder);

    const TTargets targets = TargetsOf(fileSystem, Folder);
    // Refused as a save refuses them, before anything is staged: a rename
    // would get round a file's protection.
    for (const auto& [target, name] :
         {std::pair{&targets.Password, &targets.PasswordName}, std::pair{&targets.Content, &targets.ContentName}})
        if (fileSystem.CheckReadWrite(*target) != 0 && platform::LastError() != platform::ErrorNotFound())
            throw EFCreateError(*name, LastErrorText());

    try {
        if (ProtectedKey != nullptr)
            WritePasswordVerifier(StagedPath(targets.Password), *ProtectedKey);
        else
            WritePasswordFile(StagedPath(targets.Password), NewPassword, MasterKey);
        done(TPasswordChangeStep::PasswordStaged);
        if (ProtectedKey != nullptr)
            WriteProtectedText(Memo, StagedPath(targets.Content), *ProtectedKey, Kernel);
        else
            WriteEncryptedText(Memo, StagedPath(targets.Content), NewPassword, Kernel);
        done(TPasswordChangeStep::ContentStaged);
        // The staged files' names are durable before the marker that names
        // them is written.
        SyncFoldersOf(fileSystem, {StagedPath(targets.Password), StagedPath(targets.Content)});
        TRecord password = Fingerprint(StagedPath(targets.Password));
        TRecord content = Fingerprint(StagedPath(targets.Content));
        password.Target = targets.Password;
        content.Target = targets.Content;
        const std::string marker = MarkerContent(password, content);
        // Atomically: there is a whole marker or none.
        TSafeFileStream file(targets.Marker);
        file.WriteBuffer(marker.data(), static_cast<int32_t>(marker.size()));
        file.Commit();
    } catch (...) {
        RemoveIfThere(fileSystem, StagedPath(targets.Password));
        RemoveIfThere(fileSystem, StagedPath(targets.Content));
        throw;
    }
    if (fileSystem.SyncFolder(Folder) != 0) {
        const EFCreateError error(targets.Marker, LastErrorText());
        if (Undo(fileSystem, targets)) throw error;
        return {false, error.what()};
    }
    done(TPasswordChangeStep::MarkerWritten);

    if (fileSystem.Rename(StagedPath(targets.Password), targets.Password) != 0) {
        const EFCreateError error(targets.PasswordName, LastErrorText());
        // Nothing is replaced yet: without its marker the change is undone.
        if (Undo(fileSystem, targets)) throw error;
        return {false, error.what()};
    }
    done(TPasswordChangeStep::PasswordReplaced);
    // The new password is in place: from here the change can only go forward,
    // and what stops it leaves the marker for the next start to finish it.
    if (fileSystem.Rename(StagedPath(targets.Content), targets.Content) != 0)
        return {false, EFCreateError(targets.ContentName, LastErrorText()).what()};
    done(TPasswordChangeStep::ContentReplaced);
    try {
        SyncFoldersOf(fileSystem, {targets.Password, targets.Content});
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    done(TPasswordChangeStep::FolderFlushed);
    if (fileSystem.Remove(targets.Marker) != 0)
        return {false, "Unable to remove file \"" + targets.Marker + "\": " + LastErrorText()};
    // A marker that a power cut brings back finds nothing staged to finish.
    fileSystem.SyncFolder(Folder);
    done(TPasswordChangeStep::MarkerRemoved);
    return {};
}

}  // namespace kestrin
