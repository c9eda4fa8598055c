// Everything under a folder, to tell whether an attempt changed anything.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace kestrin::test {

// Each entry below Folder (path relative to it): its type and permissions,
// and its bytes (files) or where it points (links).
std::map<std::string, std::string> Snapshot(const std::string& Folder);

// Bytes of the entries that a later snapshot lost or changed.
std::size_t BytesLost(const std::map<std::string, std::string>& Before,
                      const std::map<std::string, std::string>& After);

}  // namespace kestrin::test
