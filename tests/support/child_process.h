// Runs a piece of a test in a forked child: under a file size limit (a full
// disk), with little address space above what the process already uses, as
// the unprivileged user nobody, or with its output captured. Needs no test
// framework, so Qt Test and GoogleTest executables share it.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrin::test {

struct ChildOptions {
    // Bytes a file may reach: a write beyond fails with EFBIG (SIGXFSZ is
    // ignored), as on a full disk.
    std::optional<rlim_t> FileSize{};
    // Address space the child may add to what it has at the start: an
    // allocation out of proportion to the input then fails.
    std::optional<std::size_t> AddressSpaceHeadroom{};
    // Become nobody (uid and gid 65534) first, so that file permissions
    // count even when the tests run as root. Ignored when not root.
    bool DropPrivileges = false;
    // When set, the child's standard output and error go to this file.
    std::string OutputFile{};
};

// Runs body in a child and returns what it returned; an exception that
// leaves body comes back as "exception: <what>". A child that crashes or
// exits comes back as "child ended: ...", one that hangs (a minute) is
// killed and comes back as "child hung".
std::string RunInChild(const ChildOptions& options, const std::function<std::string()>& body);

// True when this process runs as root (permissions do not stop it).
bool RunningAsRoot();

// Runs body in a child that ends at once (as a kill would) where body calls
// die; returns whether the child ended that way.
bool KilledInChild(const std::function<void(const std::function<void()>& die)>& body);

}  // namespace kestrin::test
