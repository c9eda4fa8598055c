// The windows' copies of a password: what is typed in a box or a prompt, or
// read from the master password file, is held only while it is used.
#pragma once

#include <string>
#include <utility>

#include "crypto/secure_memory.h"

namespace kestrin::ui {

// A copy of a password that is wiped when it goes out of scope. Built from an
// answer handed over as a temporary (a prompt's, a box's text): a short
// string is copied, not handed over, by a move, so what it leaves in the
// source is wiped too.
struct TTemporaryPassword {
    std::string Value;
    explicit TTemporaryPassword(std::string value) : Value(std::move(value)) { SecureClear(value); }
    ~TTemporaryPassword() { SecureClear(Value); }
    TTemporaryPassword(const TTemporaryPassword&) = delete;
    TTemporaryPassword& operator=(const TTemporaryPassword&) = delete;
};

}  // namespace kestrin::ui
