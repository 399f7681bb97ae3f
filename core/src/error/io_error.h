// The I/O error record: what every file operation and every decode of
// index-file bytes reports. A kind plus one detail: an operating-system error
// number, an owned message or a fixed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "error/result.h"

namespace quenda {

enum class IoErrorKind : uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StorageFull,
    FileTooLarge,
    InvalidFilename,
    TimedOut,
    OutOfMemory,
    Unsupported,
    InvalidInput,
    InvalidData,
    UnexpectedEof,
    Interrupted,
    Other,
    Uncategorized,
};

// The kind's name, for tests and diagnostics (never part of a display text).
const char* io_error_kind_name(IoErrorKind kind);

// The kind the operating system's error number stands for.
IoErrorKind io_error_kind_from_errno(int code);

class IoError {
public:
    // An error reported by the operating system.
    static IoError from_os(int code);
    // A message with static storage duration (format faults, fixed texts).
    static IoError fixed(IoErrorKind kind, const char* message);
    // A message built at run time.
    static IoError owned(IoErrorKind kind, std::string message);

    // The short-read fault of every fixed-width field: "failed to fill whole buffer".
    static IoError fill_buffer();

    IoErrorKind kind() const noexcept { return kind_; }
    std::optional<int> os_code() const noexcept;

    // The operating system's description then " (os error N)", or the message alone.
    std::string display() const;

    friend bool operator==(const IoError& a, const IoError& b) {
        return a.kind_ == b.kind_ && a.display() == b.display();
    }

private:
    struct Fixed {
        const char* text;
    };
    IoError(IoErrorKind kind, std::variant<int, std::string, Fixed> detail) : kind_(kind), detail_(std::move(detail)) {}

    IoErrorKind kind_;
    std::variant<int, std::string, Fixed> detail_;
};

template <class T>
using IoResult = Result<T, IoError>;

}  // namespace quenda
