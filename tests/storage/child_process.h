// Runs a piece of a test in a child process under resource limits, to make
// file writes fail part-way (RLIMIT_FSIZE) or large allocations fail
// (RLIMIT_AS) without touching the test process.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <optional>
#include <string>

namespace kestrin::test {

struct ChildLimits {
    std::optional<rlim_t> FileSize;     // bytes a file may reach; writes beyond fail (EFBIG)
    std::optional<rlim_t> AddressSpace;  // bytes of address space (ignored under AddressSanitizer)
};

// Runs body in a forked child and returns what it returned. An exception
// that leaves body comes back as "exception: <what>". Fails the test (and
// returns "child failed") if the child does not end normally.
std::string RunInChild(const ChildLimits& limits, const std::function<std::string()>& body);

}  // namespace kestrin::test
