// File streams that only tests use to write their files, kept out of
// stream.h so that nothing in the program can open a file this way by
// mistake: the program writes files through TSafeFileStream only.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/files_testing.h"
#include "platform/system_error.h"
#include "streams/errors.h"
#include "streams/stream.h"

namespace kestrin {

// A file created, or cut to 0 bytes, for reading and writing, as
// platform::CreateOrTruncateFile makes it. Failure: EFCreateError with the
// path and the operating system's text for the error.
class TCreatedFileStream : public THandleStream {
public:
    explicit TCreatedFileStream(const std::string& FileName) : THandleStream(platform::CreateOrTruncateFile(FileName)) {
        if (FHandle == platform::kNoFile) throw EFCreateError(FileName, platform::ErrorText(platform::LastError()));
    }
    ~TCreatedFileStream() override { platform::CloseFile(FHandle); }

    const char* ClassName() const override { return "TCreatedFileStream"; }
};

}  // namespace kestrin
