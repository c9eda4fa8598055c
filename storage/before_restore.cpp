#include "storage/before_restore.h"

#include <sys/stat.h>

#include <cerrno>

#include "crypto/errors.h"
#include "crypto/stream.h"
#include "storage/data_folder.h"
#include "storage/safe_file_stream.h"

namespace kestrin {

std::string BeforeRestorePath(const std::string& ContentPath) { return ContentPath + ".before-restore"; }

void KeepBeforeRestore(const std::string& ContentPath) {
    if (!FileExists(ContentPath)) return;
    CopyFileSafely(ContentPath, BeforeRestorePath(ContentPath));
}

void CopyFileSafely(const std::string& Source, const std::string& Target) {
    TFileStream source(Source, TFileMode::fmOpenRead);
    struct stat st {};
    if (::fstat(source.Handle(), &st) != 0) throw EFOpenError(Source, SystemErrorText(errno));

    TSafeFileStream target(Target);
    target.CopyFrom(source, 0);
    if (::fchmod(target.Handle(), st.st_mode & 0777) != 0) throw EFCreateError(Target, SystemErrorText(errno));
    target.Commit();
}

}  // namespace kestrin
