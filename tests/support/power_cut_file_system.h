// A save's file system that knows what a power cut may lose. For one folder
// it keeps what the disk is sure to hold (the names as of the folder's last
// SyncFolder, each file's bytes as of its last Sync) and what is not flushed
// yet: the creations, renames and removals made since that SyncFolder, and
// for each file the writes since its Sync (as one unit: the file's bytes now
// or as last flushed). After each step it works out the disks a cut at that
// moment may leave: each keeps any subset of what was not flushed and drops
// the rest. Every subset where there are few, else a fair sample drawn with a
// fixed seed. The faults of FaultyFileSystem can be set beside it.
//
// Files are always named (no unnamed temporary files), so that every
// creation is a step in the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/faulty_file_system.h"

namespace kestrin::test {

// A disk after a cut: each file in the folder with its bytes.
using TDiskFiles = std::map<std::string, std::string>;

struct TPowerCut {
    std::string After;              // the step, in words
    std::vector<TDiskFiles> Disks;  // each different
};

class PowerCutFileSystem : public FaultyFileSystem {
public:
    // Folder: what is in it now counts as on the disk.
    explicit PowerCutFileSystem(const std::string& Folder);

    // A cut now (every step makes one; a test adds one where it tells the
    // user something).
    void Cut(const std::string& After);
    const std::vector<TPowerCut>& Cuts() const { return FCuts; }
    // Changes in the folder that did not go through this file system (the
    // model would not know them): each in words. None is expected.
    const std::vector<std::string>& Unseen() const { return FUnseen; }

    // Puts Disk in Folder in the place of the files there (folders in it stay).
    static void Lay(const std::string& Folder, const TDiskFiles& Disk);

    std::intptr_t CreateUnnamed(const std::string& Folder) override;
    std::intptr_t CreateNamed(const std::string& Path) override;
    std::intptr_t Duplicate(std::intptr_t Handle) override;
    int Close(std::intptr_t Handle) override;
    int Sync(std::intptr_t Handle) override;
    int Rename(const std::string& From, const std::string& To) override;
    int Remove(const std::string& Path) override;
    void RemoveIfUnused(const std::string& Path) override;
    int SyncFolder(const std::string& Folder) override;

private:
    struct TNode {
        std::string Flushed;  // the bytes the disk holds for sure
        std::string Now;      // the bytes as the system's cache holds them
    };
    // One step in the folder: names given a file (or none: removed).
    using TStep = std::vector<std::pair<std::string, std::optional<int>>>;

    bool Watched(const std::string& Path) const;
    std::optional<int> NodeAt(const std::string& Name) const;
    std::optional<std::string> NameOf(int Node) const;
    void Record(const TStep& Step, const std::string& After);
    void Refresh();

    std::string FFolder;  // as FolderOf gives it
    std::map<int, TNode> FNodes;
    std::map<std::string, int> FFlushedNames, FNames;  // on the disk for sure; now
    std::vector<TStep> FSteps;                         // since the last SyncFolder
    std::map<std::intptr_t, int> FHandles;             // open files
    int FNextNode = 0;
    std::vector<TPowerCut> FCuts;
    std::vector<std::string> FUnseen;
};

}  // namespace kestrin::test
