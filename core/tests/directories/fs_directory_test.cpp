/*
 * Tests the filesystem directory's name resolution and its ways to reach files: exists, whole-file
 * reads with or without a byte bound, and lazy handles. Each failure is checked by kind and by the
 * OS or library message it displays. A fixture places a FIFO, device links, a socket and a
 * subdirectory beside a regular file. The tests require every open, and every later range read, to
 * refuse anything but a regular file while following symbolic links, and they require exists to
 * answer true for all of them. An alarm guards the fixture against opens that would block.
 */
#include "directories/fs_directory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support/fixtures.h"

namespace quenda {
namespace {

using testing::TempDir;

TEST(FsDirectoryExists, AnswersWithoutFailing) {
    TempDir dir;
    dir.write("file", "x");
    std::filesystem::create_directory(dir.file("sub"));
    // The dangling link points nowhere, so the cases expect exists to follow links and report it
    // absent.
    std::filesystem::create_symlink(dir.file("file"), dir.file("link"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    FsDirectory fs(dir.path());
    struct Case {
        const char* name;
        bool exists;
    };
    const Case cases[] = {{"file", true}, {"sub", true}, {"link", true}, {"dangling", false}, {"missing", false}};
    for (const auto& c : cases) {
        auto r = fs.exists(c.name);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.exists) << c.name;
    }
    // A name with an embedded NUL names no file; exists answers false here, whereas open_read
    // refuses the same kind of name as InvalidInput.
    auto nul = fs.exists(std::string_view("file\0x", 6));
    ASSERT_TRUE(nul);
    EXPECT_FALSE(*nul);
}

TEST(FsDirectoryOpenRead, ReadsWholeFilesAndReportsSystemErrors) {
    TempDir dir;
    dir.write("schema.json", "{\"a\": 1}");
    std::filesystem::create_directory(dir.file("sub"));
    FsDirectory fs(dir.path());

    auto ok = fs.open_read("schema.json");
    ASSERT_TRUE(ok);
    OwnedBytes bytes = ok->read_all();
    EXPECT_EQ(std::string(bytes.as_slice().begin(), bytes.as_slice().end()), "{\"a\": 1}");

    auto missing = fs.open_read("segments.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");

    // A directory fails with the OS's own error text, not a refusal worded by the library.
    auto directory = fs.open_read("sub");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().display(), "Is a directory (os error 21)");

    auto nul = fs.open_read(std::string_view("schema.json\0", 12));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), IoErrorKind::InvalidInput);

    auto lazy_missing = fs.open_lazy("seg.post");
    ASSERT_FALSE(lazy_missing);
    EXPECT_EQ(lazy_missing.error().kind(), IoErrorKind::NotFound);
}

// A bounded whole-file read gives what open_read gives, or none for a file
// longer than the bound; its errors are open_read's.
TEST(FsDirectoryOpenReadWithin, ReadsUpToTheBoundAndRefusesPastIt) {
    TempDir dir;
    struct Case {
        const char* what;
        size_t length;
        uint64_t max_bytes;
        bool read;
    };
    // The outer result always succeeds here; only the inner value says whether the file was read.
    // A file exactly at the bound is read, and one byte more yields none.
    const Case cases[] = {
        {"empty, no room", 0, 0, true},
        {"shorter", 3, 4, true},
        {"exactly the bound", 3, 3, true},
        {"one byte past", 3, 2, false},
        {"past a bound of none", 1, 0, false},
        {"longer than a growth step, at the bound", 200000, 200000, true},
        {"longer than a growth step, one past", 200001, 200000, false},
        {"unbounded", 200000, UINT64_MAX, true},
    };
    FsDirectory fs(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Contents vary by position, so a chunk misplaced or repeated past a growth step would not
        // compare equal.
        std::string contents(c.length, 'x');
        for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + i % 26);
        dir.write("f", contents);
        auto r = fs.open_read_within("f", c.max_bytes);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->has_value(), c.read);
        if (!c.read) continue;
        OwnedBytes bytes = (*r)->read_all();
        EXPECT_EQ(std::string(bytes.as_slice().begin(), bytes.as_slice().end()), contents);
    }

    // A file that holds more than its size said when opened (as one growing
    // while read does) is refused once past the bound, and read whole within it.
    std::filesystem::create_symlink("/proc/self/status", dir.file("status"));
    // Files under /proc report a size of 0 yet give their contents when read, so the bound must be
    // enforced on the bytes actually read.
    auto grown = fs.open_read_within("status", 16);
    ASSERT_TRUE(grown);
    EXPECT_FALSE(grown->has_value());
    auto whole = fs.open_read_within("status", 1 << 20);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->has_value());
    EXPECT_GT((*whole)->read_all().size(), 16u);

    std::filesystem::create_directory(dir.file("sub"));
    struct Refused {
        std::string_view name;
        std::string message;
    };
    const Refused refused[] = {
        {"missing", "No such file or directory (os error 2)"},
        {"sub", "Is a directory (os error 21)"},
        {std::string_view("f\0", 2), "file name contained an unexpected NUL byte"},
    };
    for (const Refused& c : refused) {
        // The bound of 0 is never reached: each name fails while opening, with exactly open_read's
        // message.
        auto r = fs.open_read_within(c.name, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.message);
        EXPECT_EQ(fs.open_read(c.name).error().display(), c.message);
    }
}

// Ends the test process if a file operation blocks: a FIFO without a writer
// would otherwise stall the test for good. A hang guard only: generous, as a
// busy machine can slow the test many times over.
class Deadline {
public:
    // alarm delivers SIGALRM after the given seconds, and its default action ends the process,
    // turning a hang into a failure; alarm(0) in the destructor cancels it.
    explicit Deadline(unsigned seconds) { alarm(seconds); }
    ~Deadline() { alarm(0); }
};

// A directory holding one file of each type the library may meet, every name
// a plain file name as the index uses them.
class OddFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("regular", "0123456789");
        std::filesystem::create_symlink(dir_.file("regular"), dir_.file("link"));
        // Opening this FIFO for reading could wait for a writer that never comes, which is what
        // deadline_ guards against.
        ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0) << std::strerror(errno);
        // /dev/zero never ends and /dev/null is empty, and both stat as character devices once the
        // link is followed.
        std::filesystem::create_symlink("/dev/zero", dir_.file("zero"));
        std::filesystem::create_symlink("/dev/null", dir_.file("null"));
        std::filesystem::create_directory(dir_.file("sub"));
        socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_.file("socket");
        // sun_path must hold the path and its NUL terminator, hence the strict less-than before
        // copying size + 1 bytes.
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // Binding creates the socket file at that path, giving a name that stats as a socket.
        ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    }
    void TearDown() override {
        // socket_ stays -1 if SetUp failed before creating it, so nothing is closed then.
        if (socket_ >= 0) close(socket_);
    }

    struct Refusal {
        const char* name;
        IoErrorKind kind;
        std::string message;
    };
    // Each message quotes the name as given; the directory gets the OS's error and the
    // IsADirectory kind instead.
    static std::vector<Refusal> refusals() {
        return {
            {"fifo", IoErrorKind::InvalidInput, "\"fifo\" is a FIFO, not a regular file"},
            {"zero", IoErrorKind::InvalidInput, "\"zero\" is a character device, not a regular file"},
            {"null", IoErrorKind::InvalidInput, "\"null\" is a character device, not a regular file"},
            {"socket", IoErrorKind::InvalidInput, "\"socket\" is a socket, not a regular file"},
            {"sub", IoErrorKind::IsADirectory, "Is a directory (os error 21)"},
        };
    }

    TempDir dir_;
    int socket_ = -1;
    // Armed when the fixture is constructed, before SetUp, and cancelled when it is destroyed, so
    // it covers the whole test.
    Deadline deadline_{600};
};

TEST_F(OddFiles, WholeFileReadsRefuseAllButRegularFiles) {
    FsDirectory fs(dir_.path());
    for (const auto& c : refusals()) {
        SCOPED_TRACE(c.name);
        auto r = fs.open_read(c.name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << io_error_kind_name(r.error().kind());
        EXPECT_EQ(r.error().display(), c.message);
        auto within = fs.open_read_within(c.name, 1 << 20);
        ASSERT_FALSE(within);
        EXPECT_EQ(within.error().display(), c.message);
    }
    for (const char* name : {"regular", "link"}) {
        auto r = fs.open_read(name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->read_all().size(), 10u) << name;
    }
}

TEST_F(OddFiles, LazyOpensRefuseAllButRegularFiles) {
    FsDirectory fs(dir_.path());
    for (const auto& c : refusals()) {
        SCOPED_TRACE(c.name);
        auto r = fs.open_lazy(c.name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << io_error_kind_name(r.error().kind());
        EXPECT_EQ(r.error().display(), c.message);
    }
    auto link = fs.open_lazy("link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->file_size(), 10u);
    auto bytes = link->read_bytes_range({2, 5});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->as_slice().begin(), bytes->as_slice().end()), "234");
}

TEST_F(OddFiles, EveryRangeReadChecksTheFileItOpens) {
    FsDirectory fs(dir_.path());
    // Opened while regular, then the name is given to something else.
    for (const auto& c : refusals()) {
        SCOPED_TRACE(c.name);
        // Each round recreates a regular file and opens it lazily, then moves the odd file into
        // its name, so only the range read can see the change.
        dir_.write("segment", "0123456789");
        auto handle = fs.open_lazy("segment");
        ASSERT_TRUE(handle);
        dir_.remove("segment");
        std::filesystem::rename(dir_.file(c.name), dir_.file("segment"));
        auto r = handle->read_bytes_range({0, 4});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << io_error_kind_name(r.error().kind());
        std::string expected = c.message;
        // The refusal names the file the handle was opened for, so the quoted name is swapped for
        // "segment"; the directory's OS message has no quoted name and stays as it is.
        if (auto quoted = expected.find(std::string("\"") + c.name + "\""); quoted != std::string::npos)
            expected.replace(quoted, std::strlen(c.name) + 2, "\"segment\"");
        EXPECT_EQ(r.error().display(), expected);
        // Moves the odd file back so that later rounds find it under its own name.
        std::filesystem::rename(dir_.file("segment"), dir_.file(c.name));
    }
}

TEST_F(OddFiles, ExistsAnswersFromMetadata) {
    FsDirectory fs(dir_.path());
    // exists is expected to look only at metadata, so even the FIFO answers true without being
    // opened.
    for (const char* name : {"regular", "link", "fifo", "zero", "null", "socket", "sub"}) {
        auto r = fs.exists(name);
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r) << name;
    }
}

TEST(FsDirectoryPaths, RootIsJoinedAsOneComponent) {
    // An empty root leaves the name bare, and a trailing slash on the root is not doubled.
    EXPECT_EQ(FsDirectory("").resolve("schema.json"), "schema.json");
    EXPECT_EQ(FsDirectory("idx").resolve("schema.json"), "idx/schema.json");
    EXPECT_EQ(FsDirectory("idx/").resolve("schema.json"), "idx/schema.json");
}

TEST(FsDirectoryPaths, RelativeRootResolvesAgainstTheWorkingDirectory) {
    TempDir dir;
    dir.write("f", "abc");
    // getcwd with a null buffer allocates its result, which is released with free below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    FsDirectory fs("");
    auto r = fs.open_read("f");
    // The working directory is restored before any ASSERT that could return early, so a failure
    // cannot leave later tests in the temporary directory.
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().size(), 3u);
}

}  // namespace
}  // namespace quenda
