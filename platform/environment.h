// The process's environment and the user's home folder.
#pragma once

#include <string>

namespace kestrin::platform {

// The variable's value as UTF-8; empty when it is not set.
std::string GetEnv(const char* Name);
// Sets (or, when Value is null, removes) a variable of this process, as
// GetEnv then sees it.
void SetEnv(const char* Name, const char* Value);
// The user's home folder (HOME, else the account's entry); empty if unknown.
std::string HomeFolder();

}  // namespace kestrin::platform
