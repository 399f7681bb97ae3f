/*
 * Implements the I/O error record: kind names, the mapping from operating-system error numbers to
 * kinds, the three factories and the display text. from_os keeps the raw number beside its mapped
 * kind, so both os_code and display can use it. Fixed and owned messages carry no number.
 */
#include "error/io_error.h"

#include <cerrno>
#include <cstring>

namespace quenda {

// Returns the enumerator's own spelling; the return after the switch covers a kind value outside
// the enumerators.
const char* io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::AlreadyExists: return "AlreadyExists";
        case IoErrorKind::WouldBlock: return "WouldBlock";
        case IoErrorKind::NotADirectory: return "NotADirectory";
        case IoErrorKind::IsADirectory: return "IsADirectory";
        case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
        case IoErrorKind::FilesystemLoop: return "FilesystemLoop";
        case IoErrorKind::StorageFull: return "StorageFull";
        case IoErrorKind::FileTooLarge: return "FileTooLarge";
        case IoErrorKind::InvalidFilename: return "InvalidFilename";
        case IoErrorKind::TimedOut: return "TimedOut";
        case IoErrorKind::OutOfMemory: return "OutOfMemory";
        case IoErrorKind::Unsupported: return "Unsupported";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::Other: return "Other";
        case IoErrorKind::Uncategorized: return "Uncategorized";
    }
    return "Uncategorized";
}

// Some numbers share a kind: EPERM and EACCES, and ENOSYS and EOPNOTSUPP. Any number not listed
// becomes Uncategorized. InvalidData, UnexpectedEof and Other never come from here, only from
// fixed or owned.
IoErrorKind io_error_kind_from_errno(int code) {
    switch (code) {
        case ENOENT: return IoErrorKind::NotFound;
        case EPERM:
        case EACCES: return IoErrorKind::PermissionDenied;
        case EEXIST: return IoErrorKind::AlreadyExists;
        case EAGAIN: return IoErrorKind::WouldBlock;
        case ENOTDIR: return IoErrorKind::NotADirectory;
        case EISDIR: return IoErrorKind::IsADirectory;
        case EROFS: return IoErrorKind::ReadOnlyFilesystem;
        case ELOOP: return IoErrorKind::FilesystemLoop;
        case ENOSPC: return IoErrorKind::StorageFull;
        case EFBIG: return IoErrorKind::FileTooLarge;
        case ENAMETOOLONG: return IoErrorKind::InvalidFilename;
        case ETIMEDOUT: return IoErrorKind::TimedOut;
        case ENOMEM: return IoErrorKind::OutOfMemory;
        case ENOSYS:
        case EOPNOTSUPP: return IoErrorKind::Unsupported;
        case EINVAL: return IoErrorKind::InvalidInput;
        case EINTR: return IoErrorKind::Interrupted;
        default: return IoErrorKind::Uncategorized;
    }
}

IoError IoError::from_os(int code) { return IoError(io_error_kind_from_errno(code), code); }

// Keeps only the pointer, not a copy, so the message must outlive the error.
IoError IoError::fixed(IoErrorKind kind, const char* message) { return IoError(kind, Fixed{message}); }

IoError IoError::owned(IoErrorKind kind, std::string message) { return IoError(kind, std::move(message)); }

// For example, this error's display() is "failed to fill whole buffer" and its kind() is
// UnexpectedEof.
IoError IoError::fill_buffer() { return fixed(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

// Empty for fixed and owned messages, which hold no number.
std::optional<int> IoError::os_code() const noexcept {
    if (const int* code = std::get_if<int>(&detail_)) return *code;
    return std::nullopt;
}

std::string IoError::display() const {
    if (const int* code = std::get_if<int>(&detail_)) {
        char buf[256];
        // GNU strerror_r may return a static string instead of filling buf.
        const char* text = strerror_r(*code, buf, sizeof buf);
        // The number is appended whether strerror_r filled buf or returned its own text.
        return std::string(text) + " (os error " + std::to_string(*code) + ")";
    }
    if (const std::string* text = std::get_if<std::string>(&detail_)) return *text;
    // Only Fixed remains here, since detail_ holds one of three alternatives.
    return std::get<Fixed>(detail_).text;
}

}  // namespace quenda
