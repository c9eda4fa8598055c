// A file written safely: the bytes go to a temporary file beside the target,
// which replaces the target only on Commit() (flushed to disk first, then
// renamed over it). Without Commit() the temporary file is removed and the
// target stays as it was.
#pragma once

#include <string>

#include "crypto/stream.h"

namespace kestrin {

class TSafeFileStream : public THandleStream {
public:
    // Creates the temporary file (0600). A symbolic link at FileName is
    // followed: its target's content is replaced, the link stays. Failure:
    // EFCreateError naming FileName.
    explicit TSafeFileStream(const std::string& FileName);
    ~TSafeFileStream() override;  // removes the temporary file unless committed

    // fsync, close, rename over the target, fsync the folder. Throws
    // EWriteError "Stream write error" or EFCreateError naming the target.
    void Commit();

    const char* ClassName() const override { return "TFileStream"; }
    const std::string& FileName() const { return FFileName; }
    const std::string& TempName() const { return FTempName; }

private:
    std::string FFileName;    // as the caller named it (for messages)
    std::string FTargetName;  // with links resolved
    std::string FTempName;
    bool FCommitted = false;
};

}  // namespace kestrin
