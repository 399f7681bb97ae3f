/*
 * Tests lazy file handles opened through the filesystem directory. Reads take half-open byte
 * ranges, which are checked against the size recorded when the handle was opened. Out-of-range and
 * reversed ranges are refused as InvalidInput with a fixed message, and a file changed underneath
 * yields an early-eof or OS error instead. Slices shift a range by their offset and check their
 * own length before the file's. Read-ahead bytes attached to a handle answer one exact-range read,
 * shared by every copy of that handle.
 */
#include "directories/file_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "directories/fs_directory.h"
#include "support/fixtures.h"

namespace quenda {
namespace {

using testing::TempDir;

// Byte i is 'a' + i % 26, so any offset's expected byte can be computed; offset 40 gives 'a' + 14.
std::string fifty_bytes() {
    std::string s;
    for (int i = 0; i < 50; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

TEST(LazyFileHandle, BoundsAgainstTheSizeTakenAtOpening) {
    TempDir dir;
    dir.write("f", fifty_bytes());
    FsDirectory fs(dir.path());
    auto handle = fs.open_lazy("f");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->file_size(), 50u);

    // Ranges are half-open: 40..50 ends exactly at the file size and yields ten bytes.
    auto tail = handle->read_bytes_range({40, 50});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), 10u);
    EXPECT_EQ(tail->as_slice()[0], 'a' + 40 % 26);

    struct Case {
        ByteRange range;
        const char* message;
    };
    const Case refused[] = {
        {{40, 51}, "Range 40..51 out of bounds (file size: 50)"},
        {{40, 60}, "Range 40..60 out of bounds (file size: 50)"},
        {{30, 20}, "Range 30..20 starts after its end"},
    };
    for (const auto& c : refused) {
        auto r = handle->read_bytes_range(c.range);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(r.error().display(), c.message);
    }
}

TEST(LazyFileHandle, EmptyFile) {
    TempDir dir;
    dir.write("empty", std::string());
    FsDirectory fs(dir.path());
    auto whole = fs.open_read("empty");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->read_all().empty());
    auto handle = fs.open_lazy("empty");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->file_size(), 0u);
    // An empty range at offset 0 fits a zero-byte file, but one byte past it is refused.
    auto nothing = handle->read_bytes_range({0, 0});
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    auto past = handle->read_bytes_range({0, 1});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().display(), "Range 0..1 out of bounds (file size: 0)");
}

TEST(LazyFileHandle, FileShrunkAfterOpeningIsEarlyEof) {
    TempDir dir;
    dir.write("f", fifty_bytes());
    FsDirectory fs(dir.path());
    auto handle = fs.open_lazy("f");
    ASSERT_TRUE(handle);
    // The handle still holds the size 50, so 10..30 passes the bounds check and only the short
    // read reveals the shrink, as UnexpectedEof rather than InvalidInput.
    std::filesystem::resize_file(dir.file("f"), 20);
    auto r = handle->read_bytes_range({10, 30});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(r.error().display(), "early eof");
    // No state is kept between reads: a range that still fits reads fine.
    EXPECT_TRUE(handle->read_bytes_range({0, 20}));
}

TEST(LazyFileHandle, RemovedFileFailsWithTheSystemError) {
    TempDir dir;
    dir.write("f", fifty_bytes());
    FsDirectory fs(dir.path());
    auto handle = fs.open_lazy("f");
    ASSERT_TRUE(handle);
    dir.remove("f");
    // Once the name is removed the read must fail with the OS's not-found error, which a
    // descriptor kept open since opening would not give.
    auto r = handle->read_bytes_range({0, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "No such file or directory (os error 2)");
}

// Bytes read ahead stand in for exactly one read of exactly their range; the
// file is read for everything else. The bytes handed over are marked ("XY")
// so that a read can be told from the one taken.
TEST(LazyFileHandle, ReadAheadIsTakenOnceForItsRangeOnly) {
    TempDir dir;
    dir.write("f", fifty_bytes());
    FsDirectory fs(dir.path());
    auto opened = fs.open_lazy("f");
    ASSERT_TRUE(opened);
    const Bytes marked{'X', 'Y'};
    const LazyFileHandle handle = opened->with_read_ahead({40, 42}, OwnedBytes::from_vec(Bytes(marked)));
    // The copy shares the read-ahead with the handle, so taking it through one leaves none for the
    // other.
    const LazyFileHandle copy = handle;  // as the readers keep it
    auto text = [](const IoResult<OwnedBytes>& got) {
        if (!got) return "error: " + got.error().display();
        return std::string(got->as_slice().begin(), got->as_slice().end());
    };
    const std::string file = fifty_bytes();
    // Both ranges overlap the read-ahead without matching it exactly, so they come from the file
    // and leave it untaken.
    EXPECT_EQ(text(copy.read_bytes_range({40, 43})), file.substr(40, 3));
    EXPECT_EQ(text(copy.read_bytes_range({41, 42})), file.substr(41, 1));
    // A refused range does not consume the read-ahead either.
    EXPECT_EQ(text(handle.read_bytes_range({40, 51})), "error: Range 40..51 out of bounds (file size: 50)");
    EXPECT_EQ(text(copy.read_bytes_range({40, 42})), "XY");
    // The copy already took "XY", so this exact range now reads the file; the handle opened
    // without read-ahead never saw it.
    EXPECT_EQ(text(handle.read_bytes_range({40, 42})), file.substr(40, 2));
    EXPECT_EQ(text(opened->read_bytes_range({40, 42})), file.substr(40, 2));
    // A removed file fails as before, once the bytes read ahead are taken.
    const LazyFileHandle again = opened->with_read_ahead({0, 2}, OwnedBytes::from_vec(Bytes(marked)));
    dir.remove("f");
    // The read-ahead is served without touching the file, so it still succeeds after removal, but
    // only once.
    EXPECT_EQ(text(again.read_bytes_range({0, 2})), "XY");
    EXPECT_EQ(text(again.read_bytes_range({0, 2})), "error: No such file or directory (os error 2)");
}

TEST(LazyFileSlice, ChecksItsLengthThenTheFile) {
    TempDir dir;
    dir.write("f", fifty_bytes());
    FsDirectory fs(dir.path());
    auto handle = fs.open_lazy("f");
    ASSERT_TRUE(handle);

    // Offset 10 and length 20, so slice range 0..20 maps to file bytes 10..30.
    LazyFileSlice window(*handle, 10, 20);
    auto inside = window.read_bytes_range({0, 20});
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->as_slice()[0], 'a' + 10);
    auto past = window.read_bytes_range({5, 21});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().display(), "Range 5..21 out of bounds (slice len: 20)");

    // A slice may claim more than the file holds: the file's test applies.
    LazyFileSlice oversized(*handle, 0, 100);
    // 40..60 fits the slice's claimed length of 100 but not the 50-byte file, so the message
    // reports the file's bounds.
    auto beyond = oversized.read_bytes_range({40, 60});
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().display(), "Range 40..60 out of bounds (file size: 50)");

    // The shifted range is exact, not wrapped, and fails the file's test.
    LazyFileSlice far(*handle, UINT64_MAX - 5, 100);
    // Offset 18446744073709551610 plus 10 is 18446744073709551620, which exceeds u64; wrapping
    // would have given the readable range 4..14, so the message shows the true sum.
    auto wrapped = far.read_bytes_range({0, 10});
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(wrapped.error().display(),
              "Range 18446744073709551610..18446744073709551620 out of bounds (file size: 50)");
    // The message keeps the slice's own coordinates, so a reversed range is refused before any
    // shift.
    auto backwards = window.read_bytes_range({15, 5});
    ASSERT_FALSE(backwards);
    EXPECT_EQ(backwards.error().display(), "Range 15..5 starts after its end");
}

}  // namespace
}  // namespace quenda
