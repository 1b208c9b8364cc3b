#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/file_creation.h"
#include "platform/files.h"
#include "tests/fixtures/support.h"
#include "tests/support/links_and_fifos.h"

namespace ombrant {
namespace {

using testing::TempDir;

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    write_file(a, "A");
    write_file(b, "B");
    EXPECT_FALSE(rename_no_replace(a, b));
    EXPECT_EQ(read_file(a), "A");
    EXPECT_EQ(read_file(b), "B");
    EXPECT_TRUE(rename_no_replace(a, c));
    EXPECT_FALSE(path_exists(a));
    EXPECT_EQ(read_file(c), "A");
    EXPECT_THROW(rename_no_replace(dir.file("gone"), dir.file("d")), SystemError);
}

TEST(WriteFileIfAbsent, KeepsAnExistingFileAndLeavesNoScratch) {
    TempDir dir;
    const std::string path = dir.file("dxo_tag.config");
    write_file_if_absent(path, "one");
    write_file_if_absent(path, "two");
    EXPECT_EQ(read_file(path), "one");
    EXPECT_EQ(list_dir(dir.path).size(), 1u);
    // Anything but a file in the way is a failure, not success.
    const std::string folder = dir.file("folder");
    create_dirs(folder);
    EXPECT_THROW(write_file_if_absent(folder, "x"), SystemError);
    EXPECT_EQ(list_dir(dir.path).size(), 2u);
    // A link in its place is refused too, whether it leads to a file or nowhere.
    const std::string victim = dir.file("victim"), nowhere = dir.file("nowhere");
    write_file(victim, "the user's");
    for (const std::string& target : {victim, nowhere}) {
        SCOPED_TRACE(target);
        const std::string link = dir.file("linked.config");
        remove_entry(link);
        if (!make_symlink(target, link)) GTEST_SKIP() << "links need a privilege here";
        EXPECT_THROW(write_file_if_absent(link, "x"), SystemError);
        EXPECT_EQ(read_file(victim), "the user's");
        EXPECT_FALSE(path_exists(nowhere));
    }
}

} // namespace
} // namespace ombrant
