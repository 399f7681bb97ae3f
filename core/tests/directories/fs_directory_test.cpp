#include "directories/fs_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/fixtures.h"

namespace quenda {
namespace {

using testing::TempDir;

TEST(FsDirectoryExists, AnswersWithoutFailing) {
    TempDir dir;
    dir.write("file", "x");
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink(dir.file("file"), dir.file("link"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    FsDirectory fs(dir.path());
    struct Case {
        const char* name;
        bool exists;
    };
    const Case cases[] = {{"file", true}, {"sub", true}, {"link", true},
                          {"dangling", false}, {"missing", false}};
    for (const auto& c : cases) {
        auto r = fs.exists(c.name);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.exists) << c.name;
    }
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

TEST(FsDirectoryPaths, RootIsJoinedAsOneComponent) {
    EXPECT_EQ(FsDirectory("").resolve("schema.json"), "schema.json");
    EXPECT_EQ(FsDirectory("idx").resolve("schema.json"), "idx/schema.json");
    EXPECT_EQ(FsDirectory("idx/").resolve("schema.json"), "idx/schema.json");
}

TEST(FsDirectoryPaths, RelativeRootResolvesAgainstTheWorkingDirectory) {
    TempDir dir;
    dir.write("f", "abc");
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    FsDirectory fs("");
    auto r = fs.open_read("f");
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->read_all().size(), 3u);
}

}  // namespace
}  // namespace quenda
