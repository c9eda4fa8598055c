// Error classes of the byte streams and the cipher. Each carries the message
// text that the application's error box shows.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrin {

class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};

class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EReadError : public EFilerError {
public:
    EReadError() : EFilerError("Stream read error") {}
    // A read that the system refused: "Stream read error: <system text>".
    explicit EReadError(const std::string& systemText) : EFilerError("Stream read error: " + systemText) {}
};

class EWriteError : public EFilerError {
public:
    EWriteError() : EFilerError("Stream write error") {}
    // A write that the system refused: "Stream write error: <system text>".
    explicit EWriteError(const std::string& systemText) : EFilerError("Stream write error: " + systemText) {}
};

class EBlowFishError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// "Unable to create file "<path>": <system text>"
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& path, const std::string& systemText)
        : EStreamError("Unable to create file \"" + path + "\": " + systemText) {}
};

// "Unable to open file "<path>": <system text>"
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& path, const std::string& systemText)
        : EStreamError("Unable to open file \"" + path + "\": " + systemText) {}
};

}  // namespace kestrin
