/*
 * Models, for one folder, what a power cut may leave on the disk, while passing each file call on
 * to FaultyFileSystem. Creations, renames and removals in the folder become steps that move FNames
 * forward at once, while FFlushedNames moves only on SyncFolder and a node's Flushed bytes only on
 * Sync. After each step Cut rereads every named file, checks the folder's names against the model,
 * and then tries every choice, or a sample, of which unflushed steps and dirty files survive,
 * keeping each distinct disk. FHandles maps open handles to nodes, so that Sync knows which file
 * it flushed.
 */
#include "tests/support/power_cut_file_system.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <set>

#include "platform/files.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {

namespace {

// Up to this many unflushed steps and files every subset is tried; beyond,
// this many drawn ones.
constexpr std::size_t kEverySubsetUpTo = 10;
// Above kEverySubsetUpTo units, all 2^units choices would grow too fast: 10 units give 1024
// choices, while 11 units take the sampled path with these 512 draws plus the none-kept and
// all-kept choices.
constexpr std::size_t kSampled = 512;

// The files directly in folder, by name.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    // Only regular files count, so subfolders are never modelled; Lay likewise leaves them in
    // place. This iterator throws if the folder cannot be read.
    for (const auto& entry : std::filesystem::directory_iterator(Utf8Path(folder)))
        if (entry.is_regular_file()) names.push_back(Utf8Name(entry.path().filename()));
    return names;
}

// A folder as one name for it: "/a/b/" and "/a/b" are the same folder.
std::string WithoutEndSeparators(std::string folder) {
    while (folder.size() > 1 && platform::IsPathSeparator(folder.back())) folder.pop_back();
    return folder;
}

// The bytes of the file open at handle, read by offset (so its position
// stays) through the real file system, in runs and a buffer aligned as
// direct reads need them.
std::optional<std::string> BytesOf(TSaveFileSystem& fileSystem, std::intptr_t handle) {
    // Runs of 64 KiB into a 4096-byte-aligned buffer; the bytes are copied out after each run.
    constexpr std::size_t kRun = 64 << 10;
    struct TAligned {
        void* Bytes = ::operator new (kRun, std::align_val_t{4096});
        ~TAligned() { ::operator delete (Bytes, std::align_val_t{4096}); }
    } buffer;
    std::string bytes;
    for (;;) {
        // The qualified call skips virtual dispatch, so this read is TSaveFileSystem's own ReadAt
        // and not an override in the layers above it.
        const int64_t n =
            fileSystem.TSaveFileSystem::ReadAt(handle, buffer.Bytes, kRun, static_cast<int64_t>(bytes.size()));
        // A failed read gives nullopt, and Sync then keeps the node's Now from the last Refresh.
        if (n < 0) return std::nullopt;
        // A zero-byte read means end of file; each run's offset is the count read so far.
        if (n == 0) return bytes;
        bytes.append(static_cast<const char*>(buffer.Bytes), static_cast<std::size_t>(n));
    }
}

}  // namespace

// Every file already there gets Flushed equal to Now, so nothing starts out dirty.
PowerCutFileSystem::PowerCutFileSystem(const std::string& Folder) : FFolder(WithoutEndSeparators(Folder)) {
    NoUnnamedFiles = true;
    for (const std::string& name : FilesIn(FFolder)) {
        const std::string bytes = ReadFileBytes(FFolder + "/" + name);
        FNodes[FNextNode] = {bytes, bytes};
        FNames[name] = FNextNode++;
    }
    // The names count as flushed too, so FSteps is empty and this first cut has zero units, one
    // choice and one disk: the folder as found.
    FFlushedNames = FNames;
    Cut("the start");
}

// Only files directly in FFolder are watched; a path in a subfolder has a different FolderOf and
// is passed through unmodelled.
bool PowerCutFileSystem::Watched(const std::string& Path) const {
    return WithoutEndSeparators(platform::FolderOf(Path)) == FFolder;
}

std::optional<int> PowerCutFileSystem::NodeAt(const std::string& Name) const {
    const auto found = FNames.find(Name);
    if (found == FNames.end()) return std::nullopt;
    return found->second;
}

// Searches the current names only, so a file removed while still open has no name and gives
// nullopt.
std::optional<std::string> PowerCutFileSystem::NameOf(int Node) const {
    for (const auto& [name, node] : FNames)
        if (node == Node) return name;
    return std::nullopt;
}

// The cache's bytes of every named file, read now. A file open without
// sharing (Windows) cannot be read, and is not being written either: its
// bytes stay as last read.
void PowerCutFileSystem::Refresh() {
    for (const auto& [name, node] : FNames) {
        // A file that cannot be opened keeps its last known Now.
        std::ifstream in(Utf8Path(FFolder + "/" + name), std::ios::binary);
        if (in) FNodes[node].Now.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

void PowerCutFileSystem::Record(const TStep& Step, const std::string& After) {
    // Entries apply in order, so a rename step first erases the old name and then sets the new
    // one.
    for (const auto& [name, node] : Step) {
        if (node)
            FNames[name] = *node;
        else
            FNames.erase(name);
    }
    FSteps.push_back(Step);
    Cut(After);
}

void PowerCutFileSystem::Cut(const std::string& After) {
    // Refresh comes first, so that the dirty check below compares the bytes the cache holds now.
    Refresh();
    std::vector<std::string> seen = FilesIn(FFolder);
    std::set<std::string> known;
    for (const auto& [name, node] : FNames) known.insert(name);
    // A mismatch is noted in FUnseen, not thrown, and the cut is still worked out from the model.
    if (std::set<std::string>(seen.begin(), seen.end()) != known)
        FUnseen.push_back("the folder's files differ from the model's after " + After);

    // What a cut may keep: each unflushed step, each file with unflushed bytes.
    // (Only files a name on the disk may lead to.)
    std::set<int> reachable;
    // A node created and removed again since the last SyncFolder stays reachable through its
    // creation step, because a cut may keep that step and drop the removal.
    for (const auto& [name, id] : FFlushedNames) reachable.insert(id);
    for (const TStep& step : FSteps)
        for (const auto& [name, id] : step)
            if (id) reachable.insert(*id);
    std::vector<int> dirty;
    // FNodes.at throws for an id with no node. dirty is in ascending id order, and dirty[i] is
    // unit FSteps.size() + i.
    for (const int id : reachable)
        if (FNodes.at(id).Now != FNodes.at(id).Flushed) dirty.push_back(id);
    // The first FSteps.size() units choose steps and the rest choose dirty files; with 2 steps and
    // 1 dirty file there are 3 units and 8 masks.
    const std::size_t units = FSteps.size() + dirty.size();
    std::vector<std::vector<bool>> choices;
    if (units <= kEverySubsetUpTo) {
        for (std::uint32_t mask = 0; mask < (1u << units); ++mask) {
            std::vector<bool> keep(units);
            for (std::size_t i = 0; i < units; ++i) keep[i] = ((mask >> i) & 1u) != 0;
            choices.push_back(keep);
        }
    } else {
        // The seed depends only on the number of cuts so far, so a rerun draws the same samples,
        // while each cut draws different ones.
        std::mt19937 random(20261218u + static_cast<unsigned>(FCuts.size()));
        // The none-kept and all-kept disks are always among the samples.
        choices.push_back(std::vector<bool>(units, false));
        choices.push_back(std::vector<bool>(units, true));
        for (std::size_t n = 0; n < kSampled; ++n) {
            std::vector<bool> keep(units);
            for (std::size_t i = 0; i < units; ++i) keep[i] = (random() & 1u) != 0;
            choices.push_back(keep);
        }
    }

    std::set<TDiskFiles> disks;
    for (const std::vector<bool>& keep : choices) {
        // Each choice replays only its kept steps over the flushed names, so a later step may
        // survive without an earlier one. For example, with "create x" dropped and "rename x to y"
        // kept, y names the new node with its Flushed bytes.
        std::map<std::string, int> names = FFlushedNames;
        for (std::size_t i = 0; i < FSteps.size(); ++i) {
            if (!keep[i]) continue;
            for (const auto& [name, node] : FSteps[i]) {
                if (node)
                    names[name] = *node;
                else
                    names.erase(name);
            }
        }
        std::set<int> keptBytes;
        for (std::size_t i = 0; i < dirty.size(); ++i)
            if (keep[FSteps.size() + i]) keptBytes.insert(dirty[i]);
        TDiskFiles disk;
        for (const auto& [name, id] : names) {
            const TNode& node = FNodes.at(id);
            // A file gets its Now bytes only when its dirty unit is kept; for a clean node Now and
            // Flushed are equal anyway.
            disk[name] = keptBytes.count(id) != 0 ? node.Now : node.Flushed;
        }
        // The set merges choices that end in the same disk, so Disks holds each outcome once, in
        // TDiskFiles order.
        disks.insert(std::move(disk));
    }
    FCuts.push_back({After, std::vector<TDiskFiles>(disks.begin(), disks.end())});
}

void PowerCutFileSystem::Lay(const std::string& Folder, const TDiskFiles& Disk) {
    // Removes only regular files, so subfolders and their content stay, and then writes each file
    // of Disk in their place.
    for (const std::string& name : FilesIn(Folder)) std::filesystem::remove(Utf8Path(Folder + "/" + name));
    for (const auto& [name, bytes] : Disk) WriteFileBytes(Folder + "/" + name, bytes);
}

std::intptr_t PowerCutFileSystem::CreateUnnamed(const std::string&) {
    // Refusing unnamed files makes every creation go through CreateNamed and so become a step in
    // the folder.
    errno = EOPNOTSUPP;
    return -1;
}

std::intptr_t PowerCutFileSystem::CreateNamed(const std::string& Path) {
    const std::intptr_t handle = FaultyFileSystem::CreateNamed(Path);
    // A failed creation, or one outside the folder, changes nothing in the model.
    if (handle == -1 || !Watched(Path)) return handle;
    const int id = FNextNode++;
    // A new node has empty Flushed and Now bytes, so what is written to it stays dirty until Sync.
    FNodes[id] = {};
    FHandles[handle] = id;
    Record({{platform::NameOf(Path), id}}, "creating " + platform::NameOf(Path));
    return handle;
}

std::intptr_t PowerCutFileSystem::Duplicate(std::intptr_t Handle) {
    const std::intptr_t copy = FaultyFileSystem::Duplicate(Handle);
    const auto found = FHandles.find(Handle);
    // A duplicate of a tracked handle shares its node, so a Sync through either handle flushes
    // that file.
    if (copy != -1 && found != FHandles.end()) FHandles[copy] = found->second;
    return copy;
}

int PowerCutFileSystem::Close(std::intptr_t Handle) {
    // The entry goes before the real close; erasing a handle that is not tracked does nothing.
    FHandles.erase(Handle);
    return FaultyFileSystem::Close(Handle);
}

int PowerCutFileSystem::Sync(std::intptr_t Handle) {
    const int result = FaultyFileSystem::Sync(Handle);
    const auto found = FHandles.find(Handle);
    // A failed Sync, or one on an untracked handle, flushes nothing in the model and makes no cut.
    if (result != 0 || found == FHandles.end()) return result;
    // Read through the handle: the file may be open without sharing (Windows).
    TNode& node = FNodes[found->second];
    if (std::optional<std::string> bytes = BytesOf(*this, Handle)) node.Now = *bytes;
    node.Flushed = node.Now;
    // A file that was removed while still open has no name, so the cut is labelled "a file".
    const std::optional<std::string> name = NameOf(found->second);
    Cut("flushing " + name.value_or("a file"));
    return result;
}

int PowerCutFileSystem::Rename(const std::string& From, const std::string& To) {
    Refresh();  // the bytes of a file that loses its name stay known
    const int result = FaultyFileSystem::Rename(From, To);
    // A rename to a path outside the folder is not recorded, so the next Cut's name check reports
    // the difference in FUnseen.
    if (result != 0 || !Watched(To)) return result;
    const std::string from = platform::NameOf(From), to = platform::NameOf(To);
    // A source outside the folder, or one the model does not know, has no node, and it is reported
    // as unseen rather than recorded as a step.
    const std::optional<int> node = Watched(From) ? NodeAt(from) : std::nullopt;
    if (!node) {
        FUnseen.push_back("a file from outside renamed to " + to);
        return result;
    }
    // Both names go in one step, so a cut keeps or drops the rename whole: the file is under
    // either its old name or its new one.
    Record({{from, std::nullopt}, {to, *node}}, "renaming " + from + " to " + to);
    return result;
}

int PowerCutFileSystem::Remove(const std::string& Path) {
    // The bytes are read before the removal, because a cut that drops this step still shows the
    // file.
    Refresh();
    const int result = FaultyFileSystem::Remove(Path);
    // Removing a file the model does not know records nothing.
    if (result == 0 && Watched(Path) && NodeAt(platform::NameOf(Path)))
        Record({{platform::NameOf(Path), std::nullopt}}, "removing " + platform::NameOf(Path));
    return result;
}

void PowerCutFileSystem::RemoveIfUnused(const std::string& Path) {
    Refresh();
    FaultyFileSystem::RemoveIfUnused(Path);
    std::error_code error;
    // RemoveIfUnused returns nothing, so the removal is judged by the file being gone afterwards;
    // with the error_code overload an error reads as absent rather than throwing.
    if (Watched(Path) && NodeAt(platform::NameOf(Path)) && !std::filesystem::exists(Utf8Path(Path), error))
        Record({{platform::NameOf(Path), std::nullopt}}, "removing the leftover " + platform::NameOf(Path));
}

int PowerCutFileSystem::SyncFolder(const std::string& Folder) {
    const int result = FaultyFileSystem::SyncFolder(Folder);
    // Only a sync of the watched folder itself flushes the names.
    if (result != 0 || WithoutEndSeparators(Folder) != FFolder) return result;
    // From here the names are sure and FSteps is empty; bytes not yet synced stay dirty units.
    FFlushedNames = FNames;
    FSteps.clear();
    Cut("flushing the folder");
    return result;
}

}  // namespace kestrin::test
