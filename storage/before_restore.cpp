#include "storage/before_restore.h"

#include "platform/files.h"
#include "platform/system_error.h"
#include "storage/data_folder.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "streams/stream.h"

namespace kestrin {

std::string BeforeRestorePath(const std::string& ContentPath) { return ContentPath + ".before-restore"; }

void KeepBeforeRestore(const std::string& ContentPath) {
    if (!FileExists(ContentPath)) return;
    CopyFileSafely(ContentPath, BeforeRestorePath(ContentPath));
}

void CopyFileSafely(const std::string& Source, const std::string& Target) {
    TFileStream source(Source, TFileMode::fmOpenRead);
    TSafeFileStream target(Target);
    target.CopyFrom(source, 0);
    if (!platform::CopyPermissions(source.Handle(), target.Handle()))
        throw EFCreateError(Target, platform::ErrorText(platform::LastError()));
    target.Commit();
}

}  // namespace kestrin
