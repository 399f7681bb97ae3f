/*
 * Tests Error and IoError. Each Error variant renders a fixed prefix followed by its detail. An
 * IoError built from errno renders the system description plus "(os error N)", while fixed and
 * owned messages render bare. The tests also cover the errno-to-IoErrorKind mapping and
 * QUENDA_TRY_ASSIGN's early return of errors.
 */
#include "error/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quenda {
namespace {

// Error wrapping an IoError adds "IO error: " in front of the IoError's own text.
TEST(ErrorDisplay, EveryVariantRendersItsFixedText) {
    struct Case {
        Error error;
        const char* display;
    };
    const Case cases[] = {
        {Error(IoError::fixed(IoErrorKind::InvalidData, "Store too small")), "IO error: Store too small"},
        {Error::field_not_found("title"), "Field not found: title"},
        {Error::invalid_field_type("text", "u64"), "Invalid field type: expected text, got u64"},
        {Error::index_corruption("Invalid segment ID: xyz"), "Index corruption: Invalid segment ID: xyz"},
        {Error::serialization("expected value at line 1 column 1"),
         "Serialization error: expected value at line 1 column 1"},
        {Error::index_closed(), "Index is closed"},
        {Error::document_not_found(7), "Document not found: 7"},
        {Error::schema("bad"), "Schema error: bad"},
        {Error::query("bad"), "Query error: bad"},
        {Error::internal("bad"), "Internal error: bad"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// ENOENT maps to NotFound and keeps its code. The display pairs the system's description with the
// number, and wrapping in Error only adds the prefix.
TEST(IoErrorDisplay, OsErrorShowsDescriptionAndNumber) {
    IoError e = IoError::from_os(ENOENT);
    EXPECT_EQ(e.kind(), IoErrorKind::NotFound);
    EXPECT_EQ(e.os_code(), ENOENT);
    EXPECT_EQ(e.display(), "No such file or directory (os error 2)");
    EXPECT_EQ(Error(e).display(), "IO error: No such file or directory (os error 2)");
}

TEST(IoErrorDisplay, MessagesShowWithoutTheirKind) {
    EXPECT_EQ(IoError::fill_buffer().display(), "failed to fill whole buffer");
    EXPECT_EQ(IoError::fill_buffer().kind(), IoErrorKind::UnexpectedEof);
    // An owned message carries no OS code, so os_code() is empty.
    IoError owned = IoError::owned(IoErrorKind::InvalidInput, "Range 0..1 out of bounds (file size: 0)");
    EXPECT_EQ(owned.display(), "Range 0..1 out of bounds (file size: 0)");
    EXPECT_FALSE(owned.os_code().has_value());
}

TEST(IoErrorKinds, ErrnoMapsToKind) {
    EXPECT_EQ(io_error_kind_from_errno(EACCES), IoErrorKind::PermissionDenied);
    EXPECT_EQ(io_error_kind_from_errno(EISDIR), IoErrorKind::IsADirectory);
    EXPECT_EQ(io_error_kind_from_errno(EINTR), IoErrorKind::Interrupted);
    EXPECT_EQ(io_error_kind_from_errno(EIO), IoErrorKind::Uncategorized);
}

// Rejects negatives with an InvalidInput IoError; zero and positives pass through as values.
EngineResult<int> parse_positive(int v) {
    if (v < 0) return err(IoError::fixed(IoErrorKind::InvalidInput, "negative"));
    return v;
}

EngineResult<int> doubled(int v) {
    // On error, the macro returns that error from doubled so the multiplication never runs; on
    // success it binds the value to x.
    QUENDA_TRY_ASSIGN(int x, parse_positive(v));
    return x * 2;
}

TEST(ResultPropagation, TryAssignPassesErrorsThroughUnchanged) {
    auto ok = doubled(4);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 8);
    auto bad = doubled(-1);
    ASSERT_FALSE(bad);
    // The message is the one parse_positive built, showing the error passed through unchanged
    // apart from Error's display prefix.
    EXPECT_EQ(bad.error().display(), "IO error: negative");
}

}  // namespace
}  // namespace quenda
