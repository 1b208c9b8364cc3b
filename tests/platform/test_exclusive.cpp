/*
 * Checks the operations that let one party win a name: a rename and a write that refuse to
 * replace, and a lock held through a file. A name already taken is an ordinary result, while a
 * missing source or folder, or a folder in the way, throws SystemError.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/exclusive.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "tests/fixtures/support.h"

namespace ombrant {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    spit(a, "A");
    spit(b, "B");
    EXPECT_FALSE(rename_no_replace(a, b));
    EXPECT_EQ(slurp(a), "A");
    EXPECT_EQ(slurp(b), "B");
    EXPECT_TRUE(rename_no_replace(a, c));
    EXPECT_FALSE(path_exists(a));
    EXPECT_EQ(slurp(c), "A");
    EXPECT_THROW(rename_no_replace(dir.file("gone"), dir.file("d")), SystemError);
}

TEST(WriteFileIfAbsent, KeepsAnExistingFileAndLeavesNoScratch) {
    TempDir dir;
    const std::string path = dir.file("dxo_tag.config");
    write_file_if_absent(path, "one");
    write_file_if_absent(path, "two");
    EXPECT_EQ(slurp(path), "one");
    // One entry means that neither write left a temporary file beside the target.
    EXPECT_EQ(list_dir(dir.path).size(), 1u);
    // Anything but a file in the way is a failure, not success.
    const std::string folder = dir.file("folder");
    create_dirs(folder);
    EXPECT_THROW(write_file_if_absent(folder, "x"), SystemError);
    EXPECT_EQ(list_dir(dir.path).size(), 2u);
}

TEST(FileLock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
    TempDir dir;
    const std::string path = dir.file("photo.tif.Ombrant.lock");
    {
        std::optional<FileLock> first = FileLock::try_acquire(path);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->held());
        EXPECT_FALSE(FileLock::try_acquire(path));
        // Waits out its 50 ms and then returns empty instead of throwing.
        EXPECT_FALSE(FileLock::acquire(path, std::chrono::milliseconds(50)));
        // Moving the lock keeps it held.
        FileLock moved = std::move(*first);
        // Both objects are destroyed at the end of this block, so the one moved from must no
        // longer claim the lock.
        EXPECT_FALSE(first->held());
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(FileLock::try_acquire(path));
    }
    EXPECT_FALSE(path_exists(path));
    // A lock file left behind with no holder (a killed one's) is taken over.
    spit(path, "");
    // The file's presence alone does not mean that the lock is held.
    std::optional<FileLock> again = FileLock::acquire(path, std::chrono::seconds(5));
    ASSERT_TRUE(again);
    again->release();
    EXPECT_FALSE(path_exists(path));
    EXPECT_THROW(FileLock::try_acquire(path_join(dir.file("missing"), "x.lock")), SystemError);
}

} // namespace
} // namespace ombrant
