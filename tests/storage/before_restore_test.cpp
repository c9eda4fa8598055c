// The copy kept before a restore is made only of every byte of the document.
#include <gtest/gtest.h>

#include <string>

#include "platform/system_error.h"
#include "storage/before_restore.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

// A disk that fails after the first 4 KiB of a larger document, or reads that
// end there: no copy is kept, and the copies kept before stay where they are.
TEST(BeforeRestore, ACopyThatDidNotReadEveryByteIsNeverKept) {
    struct Fault {
        const char* What;
        int ReadError;
        std::string Message;
    };
    const Fault faults[] = {
        {"the read fails", EIO, "Stream read error: " + platform::ErrorText(EIO)},
        {"the reads end early", 0, "Stream read error"},
    };
    for (const Fault& fault : faults) {
        ScratchDir dir;
        const std::string content = dir.File("contend.dat");
        WriteFileBytes(content, std::string(48000, 'c'));
        WriteFileBytes(BeforeRestorePath(content), "newest copy");
        WriteFileBytes(BeforeRestorePath(content, 1), "older copy");
        const auto before = Names(dir.Path());

        FaultyFileSystem fileSystem;
        fileSystem.ReadsFailFrom = 4096;
        fileSystem.ReadError = fault.ReadError;
        std::string message = "no error";
        try {
            KeepBeforeRestore(content);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, fault.Message) << fault.What;
        EXPECT_EQ(Names(dir.Path()), before) << fault.What;
        EXPECT_EQ(ReadFileBytes(BeforeRestorePath(content)), "newest copy") << fault.What;
        EXPECT_EQ(ReadFileBytes(BeforeRestorePath(content, 1)), "older copy") << fault.What;
    }
}

}  // namespace
}  // namespace kestrin::test
