#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "tests/fixtures/support.h"
#include "tests/support/links_and_fifos.h"

namespace ombrant {
namespace {

using testing::TempDir;

TEST(FileLock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
    TempDir dir;
    const std::string path = dir.file("photo.tif.Ombrant.lock");
    {
        std::optional<FileLock> first = FileLock::try_acquire(path);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->held());
        EXPECT_FALSE(FileLock::try_acquire(path));
        EXPECT_FALSE(FileLock::acquire(path, std::chrono::milliseconds(50)));
        // Moving the lock keeps it held.
        FileLock moved = std::move(*first);
        EXPECT_FALSE(first->held());
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(FileLock::try_acquire(path));
    }
    EXPECT_FALSE(path_exists(path));
    // A lock file left behind with no holder (a killed one's) is taken over.
    write_file(path, "");
    std::optional<FileLock> again = FileLock::acquire(path, std::chrono::seconds(5));
    ASSERT_TRUE(again);
    again->release();
    EXPECT_FALSE(path_exists(path));
    EXPECT_THROW(FileLock::try_acquire(path_join(dir.file("missing"), "x.lock")), SystemError);
}

// A link planted at the lock's name, to a file or to nowhere: refused, and neither is
// the file it points to touched nor anything made where it points.
TEST(FileLock, ALinkAtTheLockNameIsRefusedAndNothingElsewhereIsMadeOrRemoved) {
    TempDir dir;
    const std::string lock = dir.file("photo.tif.Ombrant.lock");
    const std::string victim = dir.file("victim.txt");
    const std::string nowhere = dir.file("nowhere.txt");
    write_file(victim, "the user's");
    for (const std::string& target : {victim, nowhere}) {
        SCOPED_TRACE(target);
        remove_entry(lock);
        if (!make_symlink(target, lock)) GTEST_SKIP() << "links need a privilege here";
        EXPECT_THROW(FileLock::try_acquire(lock), SystemError);
        EXPECT_EQ(read_file(victim), "the user's");
        EXPECT_FALSE(path_exists(nowhere));
    }
}

// The lock is on the file at its name, never on one a holder just removed: holders in
// turn, each making a marker that only one holder at a time can make, never meet.
TEST(FileLock, HoldersInTurnNeverMeet) {
    TempDir dir;
    const std::string lock = dir.file("photo.tif.Ombrant.lock");
    const std::string marker = dir.file("marker");
    std::atomic<int> met{0}, taken{0};
    {
        std::vector<std::jthread> holders;
        for (int t = 0; t < 6; ++t) {
            holders.emplace_back([&] {
                for (int i = 0; i < 150; ++i) {
                    std::optional<FileLock> held = FileLock::acquire(lock, std::chrono::minutes(2));
                    if (!held) continue;
                    ++taken;
                    try {
                        write_new_file(marker, "mine");
                        remove_file(marker);
                    } catch (const SystemError&) {
                        ++met;
                    }
                }
            });
        }
    }
    EXPECT_EQ(taken.load(), 6 * 150);
    EXPECT_EQ(met.load(), 0);
    EXPECT_FALSE(path_exists(lock));
}

} // namespace
} // namespace ombrant
