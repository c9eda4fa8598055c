// The master password file: under the key phrase, a 4-byte little-endian
// signed length N followed by the password's N bytes, zero-filled to a block.
#pragma once

#include <string>

namespace kestrin {

// Writes ASenha to Path under MasterKey, creating the data folder if needed
// and replacing any old file atomically (temporary file + rename), 0600.
void WritePasswordFile(const std::string& Path, const std::string& ASenha, const std::string& MasterKey);

// Reads the stored password; empty when no file exists or N <= 0. A file too
// short for its length field or its N bytes raises EReadError before any room
// is reserved for the password.
std::string ReadPasswordFile(const std::string& Path, const std::string& MasterKey);

}  // namespace kestrin
