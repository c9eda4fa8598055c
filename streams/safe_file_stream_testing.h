// The switch that puts a file system with faults in the place of the real
// one, for tests and the benchmark only: kept out of safe_file_stream.h so
// that nothing in the program can call it by mistake.
#pragma once

#include "streams/safe_file_stream.h"

namespace kestrin {

// Puts FileSystem in the place of TSaveFileSystem::Current() (nullptr: the
// real one again) and returns the one it replaces; a safe file stream keeps
// the one it was created with.
TSaveFileSystem* UseSaveFileSystem(TSaveFileSystem* FileSystem);

}  // namespace kestrin
