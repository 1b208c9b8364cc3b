#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/append_file.h"
#include "platform/code_page.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/files_detail.h"
#include "tests/fixtures/support.h"
#include "tests/support/exclusive_hold.h"
#include "tests/support/file_stamps.h"
#include "tests/support/links_and_fifos.h"

namespace ombrant {
namespace {

using testing::TempDir;

constexpr std::uint32_t readonly_attribute = 0x1;   // FILE_ATTRIBUTE_READONLY
constexpr std::uint32_t directory_attribute = 0x10; // FILE_ATTRIBUTE_DIRECTORY

bool on_windows() {
    return path_separator() == '\\';
}

// Bytes that a text-mode or a NUL-terminated copy would damage.
constexpr char awkward_literal[] = "II*\0\r\n\x1a\xff line\r\nend";
const std::string awkward_bytes(awkward_literal, sizeof awkward_literal - 1);

// "Città 写真.tif": a name with letters beyond Latin-1, so any narrow code page loses it.
const std::string unicode_name = "Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f.tif";

void make_read_only(const std::string& path) {
    namespace fs = std::filesystem;
    fs::permissions(to_fs(path),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool is_read_only(const std::string& path) {
    namespace fs = std::filesystem;
    auto p = fs::status(to_fs(path)).permissions();
    bool no_write =
        (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
        fs::perms::none;
    auto attrs = file_status(path).attributes;
    if (attrs) {
        EXPECT_EQ((*attrs & readonly_attribute) != 0, no_write) << path;
    }
    return no_write;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : list_dir(dir))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// A modification time with every digit in use, well in the past of the file's own.
std::int64_t odd_mtime(const std::string& path) {
    return file_status(path).mtime - 987654321;
}

// The SystemError that step raises; none, and a failure of the test, when it raises none.
std::optional<SystemError> system_error_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const SystemError& e) {
        return e;
    }
    ADD_FAILURE() << "no failure";
    return std::nullopt;
}

void expect_missing_file_error(const SystemError& e, const std::string& path) {
    EXPECT_EQ(e.kind, "SystemError");
    EXPECT_EQ(e.err_no, ENOENT);
    ASSERT_TRUE(e.filename);
    EXPECT_EQ(*e.filename, path);
    if (on_windows()) {
        // ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when a folder is missing too.
        ASSERT_TRUE(e.winerror);
        EXPECT_TRUE(*e.winerror == 2 || *e.winerror == 3) << *e.winerror;
        EXPECT_EQ(e.text, "[WinError " + std::to_string(*e.winerror) + "] " + e.description + ": " +
                              ombrant::quoted(path));
    } else {
        EXPECT_FALSE(e.winerror);
        EXPECT_EQ(e.text, "[Errno 2] No such file or directory: " + ombrant::quoted(path));
    }
}

TEST(PathText, JoinParentAndName) {
    const std::string s(1, path_separator());
    EXPECT_EQ(path_join("a", "b.tif"), "a" + s + "b.tif");
    EXPECT_EQ(path_join("a" + s, "b.tif"), "a" + s + "b.tif");
    EXPECT_EQ(path_join("", "b.tif"), "b.tif");
    EXPECT_EQ(path_parent("a" + s + "b" + s + "c.tif"), "a" + s + "b");
    EXPECT_EQ(path_parent("c.tif"), "");
    EXPECT_EQ(path_name("a" + s + "b" + s + "c.tif"), "c.tif");
    EXPECT_EQ(path_name("c.tif"), "c.tif");
    EXPECT_EQ(path_name("a" + s), "");
    EXPECT_EQ(path_name(path_join(unicode_name, unicode_name)), unicode_name);
    // Windows takes '/' as a separator too; elsewhere '\' is an ordinary character.
    if (on_windows()) {
        EXPECT_EQ(path_parent("C:/photos\\shoot/x.tif"), "C:/photos\\shoot");
        EXPECT_EQ(path_name("C:\\photos/x.tif"), "x.tif");
        EXPECT_EQ(path_join("C:/photos/", "x.tif"), "C:/photos/x.tif");
    } else {
        EXPECT_EQ(path_parent("/photos/a\\b.tif"), "/photos");
        EXPECT_EQ(path_name("/photos/a\\b.tif"), "a\\b.tif");
    }
}

// The form the system's file calls get. On Windows: absolute, with backslashes, "." and
// ".." resolved (the long-path prefix turns the system's own parsing off), and the
// prefix; a device path as given. Elsewhere the path itself.
TEST(PathText, OsPathIsTheLongFormOnWindows) {
    struct Case {
        std::string in, windows;
    };
    const Case cases[] = {
        {"C:\\Photos\\a.tif", "\\\\?\\C:\\Photos\\a.tif"},
        {"C:/Photos/./old/../a.tif", "\\\\?\\C:\\Photos\\a.tif"},
        {"\\\\server\\share\\Photos\\a.tif", "\\\\?\\UNC\\server\\share\\Photos\\a.tif"},
        {"//server/share/a.tif", "\\\\?\\UNC\\server\\share\\a.tif"},
        {"\\\\?\\C:\\Photos\\a.tif", "\\\\?\\C:\\Photos\\a.tif"},
    };
    const bool windows = path_separator() == '\\';
    for (const auto& c : cases)
        EXPECT_EQ(from_fs(os_path(c.in)), windows ? c.windows : c.in) << c.in;
    const std::string here = from_fs(std::filesystem::current_path());
    EXPECT_EQ(from_fs(os_path("a.tif")), windows ? "\\\\?\\" + path_join(here, "a.tif") : "a.tif");
}

// Every file operation on a path of 300 characters, past the 260 that Win32 file calls
// take in the plain form, and on one spelled with "/" and "..", which the long form
// would take literally.
TEST(FileStatus, LongAndUntidyPathsReachTheirFiles) {
    TempDir dir;
    std::string deep = dir.path;
    while (deep.size() < 300 - 70)
        deep = path_join(deep, std::string(60, 'd'));
    create_dirs(deep);
    const std::string name = std::string(300 - deep.size() - 1 - 4, 'f');
    const std::string file = path_join(deep, name + ".tif"), copy = path_join(deep, name + ".bak");
    ASSERT_GE(file.size(), 300u);
    write_file(file, "abc");
    EXPECT_EQ(file_status(file).size, 3u);
    copy_file_with_times(file, copy);
    EXPECT_EQ(file_status(copy).mtime, file_status(file).mtime);
    copy_file_with_mode(file, copy);
    rename_over(copy, file + ".x");
    write_file_replacing(file, "abcd");
    EXPECT_EQ(read_file(file), "abcd");
    std::vector<std::string> names;
    for (const auto& e : list_dir(deep))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{name + ".tif", name + ".tif.x"}));
    remove_file(file + ".x");
    // The same file by a path with forward slashes and a step out and back in.
    const std::string untidy = path_parent(deep) + "/./" + path_name(deep) + "/../" +
                               path_name(deep) + "/" + name + ".tif";
    EXPECT_EQ(read_file(untidy), "abcd");
    remove_file(untidy);
    EXPECT_FALSE(path_exists(file));
}

TEST(FileStatus, SizeTimeAndKind) {
    TempDir dir;
    std::string f = dir.file("a.bin");
    write_file(f, awkward_bytes);
    FileStatus st = file_status(f);
    EXPECT_EQ(st.size, awkward_bytes.size());
    EXPECT_FALSE(st.is_dir);
    EXPECT_TRUE(is_file(f));
    EXPECT_FALSE(is_dir(f));
    EXPECT_TRUE(path_exists(f));

    FileStatus ds = file_status(dir.path);
    EXPECT_TRUE(ds.is_dir);
    EXPECT_TRUE(is_dir(dir.path));
    EXPECT_FALSE(is_file(dir.path));

    // Only Windows has an attribute word.
    EXPECT_EQ(st.attributes.has_value(), on_windows());
    EXPECT_EQ(ds.attributes.has_value(), on_windows());
    if (ds.attributes) {
        EXPECT_NE(*ds.attributes & directory_attribute, 0u);
        EXPECT_EQ(*st.attributes & directory_attribute, 0u);
    }
}

TEST(FileStatus, ModificationTimeKeepsFullResolution) {
    TempDir dir;
    std::string f = dir.file("t.txt");
    write_file(f, "x");
    // The last digit is the unit itself (1 ns, or 100 ns on Windows): it must come back.
    for (std::int64_t t : {odd_mtime(f), odd_mtime(f) + 1, odd_mtime(f) - 10000001}) {
        set_mtime(f, t);
        EXPECT_EQ(file_status(f).mtime, t);
    }
}

TEST(FileStatus, MissingFileIsASystemErrorWithCode2) {
    TempDir dir;
    std::string f = dir.file("absent.tif");
    EXPECT_FALSE(is_file(f));
    EXPECT_FALSE(is_dir(f));
    EXPECT_FALSE(path_exists(f));
    if (const auto e = system_error_of([&] { (void)file_status(f); })) {
        expect_missing_file_error(*e, f);
    }
}

TEST(CopyFile, WithTimesKeepsContentAndExactModificationTime) {
    TempDir dir;
    std::string src = dir.file("src.tif"), dst = dir.file("dst.tif");
    write_file(src, awkward_bytes);
    std::int64_t t = odd_mtime(src);
    set_mtime(src, t);
    write_file(dst, "an older, longer file that the copy replaces whole");

    copy_file_with_times(src, dst);
    EXPECT_EQ(read_file(dst), awkward_bytes);
    EXPECT_EQ(file_status(dst).mtime, t);
    EXPECT_EQ(file_status(src).mtime, t);
    EXPECT_EQ(read_file(src), awkward_bytes);
}

TEST(CopyFile, WithModeCarriesReadOnlyAndGivesNewTimes) {
    TempDir dir;
    std::string src = dir.file("src.tif");
    write_file(src, awkward_bytes);
    std::int64_t old = odd_mtime(src);
    set_mtime(src, old);

    std::string writable = dir.file("writable.tif");
    copy_file_with_mode(src, writable);
    EXPECT_EQ(read_file(writable), awkward_bytes);
    EXPECT_FALSE(is_read_only(writable));
    EXPECT_GT(file_status(writable).mtime, old);

    make_read_only(src);
    ASSERT_TRUE(is_read_only(src));
    std::string ro = dir.file("ro.tif");
    write_file(ro, "to be replaced");
    copy_file_with_mode(src, ro);
    EXPECT_EQ(read_file(ro), awkward_bytes);
    EXPECT_TRUE(is_read_only(ro));
    EXPECT_GT(file_status(ro).mtime, old);
}

// A folder on a memory file system where there is one, so that a copy or a link from
// it crosses to another file system; nothing elsewhere.
std::unique_ptr<TempDir> temp_dir_on_another_file_system() {
    if (!is_dir("/dev/shm") || path_separator() != '/') return nullptr;
    testing::EnvGuard tmp("TMPDIR", "/dev/shm");
    return std::make_unique<TempDir>();
}

TEST(CopyFile, LargeFilesArriveWholeWithinAndAcrossFileSystems) {
    TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    std::uint32_t h = 2166136261u;
    for (char& c : big) {
        h = (h ^ 0x5Bu) * 16777619u;
        c = static_cast<char>(h >> 13);
    }
    std::vector<std::string> sources{dir.file("big.tif")};
    std::unique_ptr<TempDir> other = temp_dir_on_another_file_system();
    if (other) sources.push_back(other->file("big.tif"));
    for (const std::string& src : sources) {
        SCOPED_TRACE(src);
        write_file(src, big);
        const std::string dst = dir.file("copy.tif");
        write_file(dst, std::string(5 * 1024 * 1024, 'x')); // longer: must not survive
        copy_file_with_times(src, dst);
        EXPECT_TRUE(read_file(dst) == big);
        copy_file_with_mode(src, dst);
        EXPECT_TRUE(read_file(dst) == big);
    }
}

TEST(CopyFile, MissingSourceFailsAndLeavesTargetAlone) {
    TempDir dir;
    std::string src = dir.file("absent.tif"), dst = dir.file("dst.tif");
    write_file(dst, "kept");
    for (auto copy : {copy_file_with_times, copy_file_with_mode}) {
        if (const auto e = system_error_of([&] { copy(src, dst); })) {
            EXPECT_EQ(e->err_no, ENOENT);
            ASSERT_TRUE(e->filename);
            EXPECT_EQ(*e->filename, src);
        }
        EXPECT_EQ(read_file(dst), "kept");
    }
}

TEST(CopyFile, OntoItselfKeepsTheContent) {
    TempDir dir;
    std::string f = dir.file("same.tif");
    write_file(f, awkward_bytes);
    std::error_code ec;
    std::string other_name = dir.file("other name.tif");
    std::filesystem::create_hard_link(to_fs(f), to_fs(other_name), ec);
    for (auto copy : {copy_file_with_times, copy_file_with_mode}) {
        EXPECT_THROW(copy(f, f), SystemError);
        EXPECT_EQ(read_file(f), awkward_bytes);
        if (ec) continue; // no hard links on this file system
        EXPECT_THROW(copy(f, other_name), SystemError);
        EXPECT_EQ(read_file(f), awkward_bytes);
    }
}

TEST(LinkFile, SecondNameKeepsTheOldFileWhenTheFirstIsReplaced) {
    TempDir dir;
    const std::string src = dir.file("photo.tif"), dst = dir.file("photo.tif.Pavolt.bak");
    write_file(src, awkward_bytes);
    write_file(dst, "left by an interrupted run, and longer than the source");
    if (!link_file(src, dst)) GTEST_SKIP() << "no hard links on this file system";
    EXPECT_EQ(read_file(dst), awkward_bytes);
    // What the frame duplication relies on: a rename over the first name leaves the
    // file under the second one as it was.
    const std::string rewrite = dir.file("photo.tif.Pavolt.tmp");
    write_file(rewrite, "the rewrite");
    rename_over(rewrite, src);
    EXPECT_EQ(read_file(src), "the rewrite");
    EXPECT_EQ(read_file(dst), awkward_bytes);
}

TEST(LinkFile, KeepsANameItAlreadyHasAndFailsOnAMissingSourceLeavingTheTargetAlone) {
    TempDir dir;
    const std::string f = dir.file("same.tif"), other = dir.file("other.tif");
    write_file(f, awkward_bytes);
    EXPECT_TRUE(link_file(f, f));
    EXPECT_EQ(read_file(f), awkward_bytes);
    if (link_file(f, other)) {
        // As an interrupted run leaves it: the second name stays, the file whole.
        EXPECT_TRUE(link_file(f, other));
        EXPECT_EQ(read_file(f), awkward_bytes);
        EXPECT_EQ(read_file(other), awkward_bytes);
    }
    const std::string absent = dir.file("absent.tif"), kept = dir.file("kept.tif");
    write_file(kept, "kept");
    EXPECT_THROW(link_file(absent, kept), SystemError);
    EXPECT_EQ(read_file(kept), "kept");
}

TEST(RenameOver, ReplacesAnExistingFile) {
    TempDir dir;
    std::string src = dir.file("new.json"), dst = dir.file("old.json");
    write_file(src, "new");
    write_file(dst, "old and longer");
    rename_over(src, dst);
    EXPECT_EQ(read_file(dst), "new");
    EXPECT_FALSE(path_exists(src));
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"old.json"});

    // A missing source names both files.
    if (const auto e = system_error_of([&] { rename_over(src, dst); })) {
        EXPECT_EQ(e->err_no, ENOENT);
        ASSERT_TRUE(e->filename && e->filename2);
        EXPECT_EQ(*e->filename, src);
        EXPECT_EQ(*e->filename2, dst);
        EXPECT_NE(e->text.find(ombrant::quoted(src) + " -> " + ombrant::quoted(dst)),
                  std::string::npos)
            << e->text;
    }
    EXPECT_EQ(read_file(dst), "new");
}

TEST(RemoveFile, RemovesAndReportsAMissingFile) {
    TempDir dir;
    std::string f = dir.file("gone.tif");
    write_file(f, "x");
    remove_file(f);
    EXPECT_FALSE(path_exists(f));
    if (const auto e = system_error_of([&] { remove_file(f); })) {
        expect_missing_file_error(*e, f);
    }
}

TEST(CreateDirs, MakesEveryMissingParent) {
    TempDir dir;
    std::string a = dir.file("a"), b = path_join(a, "b"), c = path_join(b, "c");
    create_dirs(c);
    EXPECT_TRUE(is_dir(a));
    EXPECT_TRUE(is_dir(b));
    EXPECT_TRUE(is_dir(c));
    create_dirs(c);                // existing is fine
    create_dirs(path_join(c, "")); // so is a trailing separator
    EXPECT_TRUE(is_dir(c));

    // A file in the way is a failure, at the leaf and in the middle.
    std::string f = path_join(b, "file");
    write_file(f, "x");
    EXPECT_THROW(create_dirs(f), SystemError);
    EXPECT_THROW(create_dirs(path_join(f, "d")), SystemError);
    EXPECT_EQ(read_file(f), "x");
}

TEST(ReadWrite, WholeFilesAreBytesExactly) {
    TempDir dir;
    std::string f = dir.file("b.bin");
    write_file(f, awkward_bytes);
    EXPECT_EQ(read_file(f), awkward_bytes);
    write_file(f, "");
    EXPECT_EQ(read_file(f), "");
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(f, big);
    EXPECT_EQ(read_file(f), big);
    // A file whose size says nothing of what it holds (procfs, where there is one) is
    // read to its end all the same.
    if (is_file("/proc/self/status")) {
        EXPECT_NE(read_file("/proc/self/status").find("Name:"), std::string::npos);
    }
    EXPECT_THROW(read_file(dir.file("absent")), SystemError);
    EXPECT_THROW(write_file(path_join(dir.file("no-folder"), "x"), "x"), SystemError);
}

// The program's own files are read as the regular files they are, never through a
// link, and a FIFO or a folder in their place is refused at once instead of waited on.
TEST(ReadOwnFile, ReadsARegularFileAndRefusesEverythingElseWithoutWaiting) {
    TempDir dir;
    const std::string own = dir.file("config.ini");
    write_file(own, "[settings]\r\n");
    EXPECT_EQ(read_own_file(own), "[settings]\r\n");
    EXPECT_TRUE(is_own_file(own));

    const std::string folder = dir.file("folder");
    create_dirs(folder);
    EXPECT_THROW(read_own_file(folder), SystemError);
    EXPECT_FALSE(is_own_file(folder));
    EXPECT_THROW(read_own_file(dir.file("missing")), SystemError);
    EXPECT_FALSE(entry_exists(dir.file("missing")));

    const std::string fifo = dir.file("fifo");
    if (make_fifo(fifo)) {
        EXPECT_THROW(read_own_file(fifo), SystemError); // returns: nobody writes into it
        EXPECT_TRUE(entry_exists(fifo));
        EXPECT_FALSE(is_own_file(fifo));
    }
    for (const std::string& target : {own, dir.file("nowhere")}) {
        SCOPED_TRACE(target);
        const std::string link = dir.file("link");
        remove_entry(link);
        if (!make_symlink(target, link)) GTEST_SKIP() << "links need a privilege here";
        EXPECT_THROW(read_own_file(link), SystemError);
        EXPECT_TRUE(entry_exists(link));
        EXPECT_FALSE(is_own_file(link));
    }
}

// Forces the write-behinds made while it lives to run without a thread of their own.
struct WithoutWriteBehindThread {
    WithoutWriteBehindThread() { detail::write_behind_without_thread(true); }
    ~WithoutWriteBehindThread() { detail::write_behind_without_thread(false); }
};

TEST(WriteBehind, SendsAStepAtATimeFromItsThreadOrElseFromTheWriterAndNeverChangesTheFile) {
    constexpr std::uint64_t STEP = detail::WRITE_BEHIND_STEP;
    for (const bool threads : {true, false}) {
        SCOPED_TRACE(threads ? "with its thread" : "where no thread can be started");
        std::optional<WithoutWriteBehindThread> forced;
        if (!threads) forced.emplace();
        TempDir dir;
        const std::string f = dir.file("w.bin");
        write_file(f, "II*");
        WriteBehind behind(f);
        if (!behind.active()) {
            EXPECT_EQ(path_separator(), '\\') << "only Windows writes behind by itself";
            GTEST_SKIP() << "Windows writes files out behind by itself";
        }
        EXPECT_EQ(detail::write_behind_has_thread(behind), threads);
        // The file grows while it is sent, as the rewrite writes it.
        std::string bytes(2 * STEP + 5, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 13 + i / 511);
        write_file(f, bytes);
        auto sent_reaches = [&](std::uint64_t n) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (detail::write_behind_sent(behind) < n &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return detail::write_behind_sent(behind);
        };
        behind.wrote(STEP - 1); // less than a step: nothing goes yet
        EXPECT_EQ(detail::write_behind_sent(behind), 0u);
        behind.wrote(STEP);
        EXPECT_EQ(sent_reaches(STEP), STEP);
        behind.wrote(STEP + 10); // less than a step since the last
        behind.wrote(2 * STEP + 5);
        EXPECT_EQ(sent_reaches(2 * STEP + 5), 2 * STEP + 5);
        EXPECT_EQ(read_file(f), bytes);
    }
}

TEST(WriteBehind, AFileThatCannotBeOpenedMakesItInactive) {
    TempDir dir;
    WriteBehind missing(dir.file("absent"));
    EXPECT_FALSE(missing.active());
    missing.wrote(64u << 20);
    EXPECT_FALSE(path_exists(dir.file("absent")));
}

TEST(WriteFileReplacing, ReplacesAndLeavesNothingBeside) {
    TempDir dir;
    std::string f = dir.file("config.ini");
    write_file_replacing(f, "first\r\n"); // no earlier file
    EXPECT_EQ(read_file(f), "first\r\n");
    write_file_replacing(f, awkward_bytes);
    EXPECT_EQ(read_file(f), awkward_bytes);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"config.ini"});
}

TEST(WriteFileReplacing, AFailedReplacementKeepsTheEarlierOneWhole) {
    TempDir dir;
    // The name is taken by a folder: the new content cannot be put in its place.
    std::string target = dir.file("sidecar.json");
    create_dirs(target);
    write_file(path_join(target, "inside.txt"), "kept");
    EXPECT_THROW(write_file_replacing(target, "new"), SystemError);
    EXPECT_TRUE(is_dir(target));
    EXPECT_EQ(read_file(path_join(target, "inside.txt")), "kept");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"sidecar.json"});
}

TEST(WriteFileReplacing, AHeldFileStaysAsItWas) {
    if (!ExclusiveHold::supported()) GTEST_SKIP() << "only Windows holds files exclusively";
    TempDir dir;
    std::string f = dir.file("sidecar.json");
    write_file(f, "old");
    {
        ExclusiveHold hold(f);
        if (const auto e = system_error_of([&] { write_file_replacing(f, "new"); })) {
            ASSERT_TRUE(e->winerror);
            EXPECT_TRUE(*e->winerror == 32 || *e->winerror == 5) << e->text;
        }
    }
    EXPECT_EQ(read_file(f), "old");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"sidecar.json"});
}

// A link at `link` to `target`, or false where links cannot be made (Windows without
// the privilege).
bool make_link(const std::string& target, const std::string& link) {
    std::error_code ec;
    std::filesystem::create_symlink(to_fs(target), to_fs(link), ec);
    return !ec;
}

bool is_link(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(to_fs(path), ec));
}

TEST(NewFiles, AnEntryAtTheNameIsReplacedNeverWrittenThrough) {
    TempDir dir;
    const std::string victim = dir.file("photo.json"), src = dir.file("photo.tif");
    write_file(victim, "the recipe");
    write_file(src, awkward_bytes);
    struct Case {
        const char* name;
        std::string at; // where the link stands
        std::function<void()> make;
    };
    const std::string out = dir.file("out.bin");
    const Case cases[] = {
        {"replacing a file", scratch_path_for(out), [&] { write_file_replacing(out, "new"); }},
        {"a copy with times", out, [&] { copy_file_with_times(src, out); }},
        {"a copy with mode", out, [&] { copy_file_with_mode(src, out); }},
        {"a second name, or a copy", out,
         [&] {
             if (!link_file(src, out)) copy_file_with_mode(src, out);
         }},
        {"a snapshot", out, [&] { snapshot_file(src, out, dir.file("snap.tmp")); }},
        {"a copy beside, renamed over", scratch_path_for(out),
         [&] {
             replace_file_via(out, [&](const std::string& s) { copy_file_with_times(src, s); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& target : {victim, dir.file("nowhere")}) {
            remove_entry(out);
            if (!make_link(target, c.at)) GTEST_SKIP() << "links need a privilege here";
            c.make();
            EXPECT_EQ(read_file(victim), "the recipe");
            EXPECT_FALSE(path_exists(dir.file("nowhere")));
            EXPECT_FALSE(is_link(out));
            EXPECT_TRUE(is_file(out));
            EXPECT_FALSE(path_exists(scratch_path_for(out)));
        }
    }
    // Made new, a file of that name is refused rather than written through.
    remove_entry(out);
    ASSERT_TRUE(make_link(victim, out));
    EXPECT_THROW(write_new_file(out, "new"), SystemError);
    EXPECT_THROW(create_new_filebuf(out), SystemError);
    EXPECT_EQ(read_file(victim), "the recipe");
}

// The backup of the original: whole, with the original's times, and still the original
// after the rename that replaces the TIFF, as a second name or, across volumes, a copy.
TEST(SnapshotFile, KeepsTheOriginalWholeThroughTheRenameThatReplacesIt) {
    TempDir dir;
    std::vector<std::string> sources{dir.file("photo.tif")};
    std::unique_ptr<TempDir> other = temp_dir_on_another_file_system();
    if (other) sources.push_back(other->file("photo.tif"));
    for (const std::string& src : sources) {
        SCOPED_TRACE(src);
        write_file(src, awkward_bytes);
        const std::int64_t t = odd_mtime(src);
        set_mtime(src, t);
        const std::string dst = dir.file("photo.tif.Ombrant.bak"), scratch = dir.file("bak.tmp");
        write_file(dst, std::string(100000, 'x')); // an older backup: replaced whole
        // Left at the scratch name: removed, never written through.
        const std::string victim = dir.file("photo.json");
        write_file(victim, "the recipe");
        if (!make_link(victim, scratch)) write_file(scratch, "left by an interrupted copy");
        snapshot_file(src, dst, scratch);
        EXPECT_EQ(read_file(victim), "the recipe");
        EXPECT_EQ(read_file(dst), awkward_bytes);
        EXPECT_EQ(file_status(dst).mtime, t);
        EXPECT_FALSE(path_exists(scratch));
        const std::string rewrite = src + ".Pavolt.tmp";
        write_file(rewrite, "the rewrite");
        rename_over(rewrite, src);
        EXPECT_EQ(read_file(src), "the rewrite");
        EXPECT_EQ(read_file(dst), awkward_bytes);
        EXPECT_EQ(file_status(dst).mtime, t);
        // Made again over itself (a session killed before the rename left it): kept.
        snapshot_file(dst, dst, scratch);
        EXPECT_EQ(read_file(dst), awkward_bytes);
    }
    EXPECT_THROW(snapshot_file(dir.file("absent.tif"), dir.file("absent.bak"), dir.file("t")),
                 SystemError);
    EXPECT_FALSE(path_exists(dir.file("absent.bak")));
    EXPECT_FALSE(path_exists(dir.file("t")));
}

TEST(NewFiles, MadeNewWithTheirContentAndRemovedWithoutFollowing) {
    TempDir dir;
    const std::string f = dir.file("new.txt");
    write_new_file(f, awkward_bytes);
    EXPECT_EQ(read_file(f), awkward_bytes);
    try {
        write_new_file(f, "again");
        ADD_FAILURE() << "an existing file was written";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.err_no, EEXIST) << e.text;
    }
    EXPECT_EQ(read_file(f), awkward_bytes);
    {
        std::filebuf buf = create_new_filebuf(dir.file("buf.bin"));
        ASSERT_TRUE(buf.is_open());
        EXPECT_EQ(buf.sputn("abcdef", 6), 6);
        buf.pubseekoff(2, std::ios_base::beg, std::ios_base::in | std::ios_base::out);
        char two[2];
        EXPECT_EQ(buf.sgetn(two, 2), 2);
        EXPECT_EQ(std::string(two, 2), "cd");
        EXPECT_TRUE(buf.close());
    }
    EXPECT_EQ(read_file(dir.file("buf.bin")), "abcdef");
    flush_to_disk(f);
    flush_folder(dir.path);

    remove_entry(f);
    remove_entry(f); // nothing there is fine
    EXPECT_FALSE(path_exists(f));
    create_dirs(dir.file("folder"));
    EXPECT_THROW(remove_entry(dir.file("folder")), SystemError);
    if (make_link(dir.file("folder"), dir.file("link"))) {
        remove_entry(dir.file("link"));
        EXPECT_FALSE(is_link(dir.file("link")));
        EXPECT_TRUE(is_dir(dir.file("folder")));
    }
    const std::string tmp = make_temp_file("ombrant-recipe-", ".txt", "a\r\nb");
    EXPECT_EQ(read_file(tmp), "a\r\nb");
    remove_file(tmp);
}

TEST(WriteFileReplacing, ABareFileNameWorksInTheCurrentFolder) {
    TempDir dir;
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(to_fs(dir.path));
    write_file_replacing("bare.ini", "one");
    write_file_replacing("bare.ini", "two");
    std::filesystem::current_path(old_cwd);
    EXPECT_EQ(read_file(dir.file("bare.ini")), "two");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"bare.ini"});
}

TEST(TempFiles, UniqueEmptyAndNamedAsAsked) {
    std::string tmp = temp_dir();
    EXPECT_TRUE(is_dir(tmp));
    std::string a = make_temp_file("ombrant-recipe-", ".txt");
    std::string b = make_temp_file("ombrant-recipe-", ".txt");
    EXPECT_NE(a, b);
    for (const std::string& f : {a, b}) {
        EXPECT_TRUE(is_file(f)) << f;
        EXPECT_EQ(file_status(f).size, 0u);
        EXPECT_EQ(path_parent(f), tmp);
        std::string name = path_name(f);
        EXPECT_EQ(name.rfind("ombrant-recipe-", 0), 0u) << name;
        ASSERT_GT(name.size(), 4u);
        EXPECT_EQ(name.substr(name.size() - 4), ".txt") << name;
        EXPECT_GT(name.size(), std::string("ombrant-recipe-.txt").size()) << name;
        remove_file(f);
    }
}

TEST(ListDir, EntriesWithKinds) {
    TempDir dir;
    write_file(dir.file("a.tif"), "x");
    write_file(dir.file(".hidden"), "x");
    create_dirs(dir.file("sub"));
    write_file(path_join(dir.file("sub"), "deep.tif"), "x");
    auto entries = list_dir(dir.path);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, ".hidden");
    EXPECT_EQ(entries[1].name, "a.tif");
    EXPECT_EQ(entries[2].name, "sub");
    EXPECT_FALSE(entries[0].is_dir);
    EXPECT_FALSE(entries[1].is_dir);
    EXPECT_TRUE(entries[2].is_dir);
    for (const auto& e : entries)
        EXPECT_FALSE(e.is_link) << e.name;
    EXPECT_TRUE(list_dir(dir.file("sub")).size() == 1);

    create_dirs(dir.file("empty"));
    EXPECT_TRUE(list_dir(dir.file("empty")).empty());
    if (const auto e = system_error_of([&] { list_dir(dir.file("absent")); })) {
        EXPECT_EQ(e->err_no, ENOENT);
    }
}

TEST(ListDir, LinksAreMarkedAsLinks) {
    if (on_windows()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    TempDir dir;
    create_dirs(dir.file("real"));
    write_file(dir.file("f"), "x");
    std::filesystem::create_directory_symlink(to_fs(dir.file("real")), to_fs(dir.file("to-dir")));
    std::filesystem::create_symlink(to_fs(dir.file("f")), to_fs(dir.file("to-file")));
    for (const auto& e : list_dir(dir.path)) {
        EXPECT_EQ(e.is_link, e.name.rfind("to-", 0) == 0) << e.name;
        EXPECT_EQ(e.is_dir, e.name == "real") << e.name;
    }
    // Status follows the link.
    EXPECT_TRUE(file_status(dir.file("to-dir")).is_dir);
    EXPECT_TRUE(is_file(dir.file("to-file")));
}

TEST(UnicodeNames, RoundTripThroughEveryOperation) {
    TempDir dir;
    const std::string folder_name = "Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f";
    std::string folder = path_join(path_join(dir.path, folder_name), folder_name);
    create_dirs(folder);
    EXPECT_TRUE(is_dir(folder));
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{folder_name});

    std::string f = path_join(folder, unicode_name);
    write_file(f, awkward_bytes);
    EXPECT_TRUE(is_file(f));
    EXPECT_EQ(read_file(f), awkward_bytes);
    EXPECT_EQ(file_status(f).size, awkward_bytes.size());
    std::int64_t t = odd_mtime(f);
    set_mtime(f, t);
    EXPECT_EQ(file_status(f).mtime, t);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{unicode_name});

    std::string copy = path_join(folder, "copia " + unicode_name);
    copy_file_with_times(f, copy);
    EXPECT_EQ(read_file(copy), awkward_bytes);
    EXPECT_EQ(file_status(copy).mtime, t);
    std::string copy2 = path_join(folder, "\xe5\x86\x99 2.tif");
    copy_file_with_mode(f, copy2);
    EXPECT_EQ(read_file(copy2), awkward_bytes);

    rename_over(copy, f);
    EXPECT_EQ(read_file(f), awkward_bytes);
    std::string sidecar = path_join(folder, "Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f.json");
    write_file_replacing(sidecar, "{}");
    write_file_replacing(sidecar, "{\"a\": 1}");
    EXPECT_EQ(read_file(sidecar), "{\"a\": 1}");
    std::vector<std::string> expected{unicode_name, path_name(sidecar), "\xe5\x86\x99 2.tif"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);

    remove_file(copy2);
    remove_file(f);
    EXPECT_FALSE(path_exists(f));
    // The failure's text carries the name as it was given.
    if (const auto e = system_error_of([&] { remove_file(f); })) {
        expect_missing_file_error(*e, f);
        EXPECT_NE(e->text.find(unicode_name), std::string::npos) << e->text;
    }
}

// A folder made for this user alone, in a place every user may make folders in: its
// access list grants nobody else anything (on Windows what is made in it inherits that
// list; wine keeps no inheritance, so that is not looked at here). Made there without
// asking, it would take the place's own, which lets other users in on Windows.
TEST(UniqueDirs, OwnerOnlyFoldersAreThisUsersAloneWhereverTheyAreMade) {
    TempDir dir;
    const std::string place = shared_data_dir().value_or(dir.path);
    struct Made {
        std::string path;
        ~Made() {
            std::error_code ec;
            std::filesystem::remove_all(to_fs(path), ec);
        }
    };
    Made mine{make_unique_dir(place, "ombrant-test-", true)};
    EXPECT_EQ(path_parent(mine.path), place);
    EXPECT_EQ(path_name(mine.path).rfind("ombrant-test-", 0), 0u) << mine.path;
    EXPECT_TRUE(is_dir(mine.path));
    write_new_file(path_join(mine.path, "f.txt"), "x");
    EXPECT_EQ(read_file(path_join(mine.path, "f.txt")), "x");
    EXPECT_TRUE(accessible_to_this_user_alone(mine.path));
    Made other{make_unique_dir(place, "ombrant-test-", true)};
    EXPECT_NE(other.path, mine.path);
    if (on_windows()) {
        ASSERT_TRUE(shared_data_dir().has_value()) << "%ProgramData% exists on every Windows";
        Made plain{make_unique_dir(place, "ombrant-test-", false)};
        EXPECT_FALSE(accessible_to_this_user_alone(plain.path)) << plain.path;
    }
}

// The copy of a folder that Perl keeps in the ANSI code page (Windows-1252 under wine in
// an English locale): the path where every character has its exact counterpart there,
// never a best-fit look-alike, else the short form; nothing for a name outside the code
// page that has no short form (a missing one here; on Windows also any on a volume
// without short names). Where arguments pass as bytes, the path as it is.
TEST(AnsiForm, ExactConversionOrTheShortFormOrNothing) {
    TempDir dir;
    if (!arguments_pass_through_ansi_code_page()) {
        const std::string odd = dir.file("\xc5\x81ukasz");
        EXPECT_EQ(path_ansi_form(odd), odd);
        EXPECT_TRUE(path_has_exact_ansi_form(odd));
        return;
    }
    struct Case {
        std::string path;
        bool exact;
    };
    const Case cases[] = {
        {"C:\\ProgramData", true},
        {"C:\\Users\\Citt\xc3\xa0 \xc3\xa9t\xc3\xa9", true}, // à, é are in the code page
        {"C:\\Users\\\xc5\x81ukasz", false},                 // Ł is not
        {"C:\\Users\\\xc4\x8c"
         "ech",
         false}, // Č, best-fit "C", is not
        {"C:\\Temp\\\xe4\xb8\xb4\xe6\x97\xb6 \xe6\x96\x87\xe4\xbb\xb6", false}, // Han
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ansi_representable(c.path), c.exact) << c.path;
        // None of them exists here, so none has a short form to fall back to.
        EXPECT_EQ(path_has_exact_ansi_form(c.path), c.exact) << c.path;
        EXPECT_EQ(path_ansi_form(c.path),
                  c.exact ? std::optional<std::string>(c.path) : std::nullopt)
            << c.path;
    }
    // An existing folder outside the code page: wine makes a short name for every name,
    // as Windows does on volumes that keep them; that form names the same folder.
    const std::string odd = dir.file("\xc5\x81ukasz");
    create_dirs(odd);
    write_file(path_join(odd, "f.txt"), "here");
    const std::optional<std::string> form = path_ansi_form(odd);
    ASSERT_TRUE(form.has_value()) << odd;
    EXPECT_NE(*form, odd);
    EXPECT_TRUE(ansi_representable(*form)) << *form;
    EXPECT_EQ(read_file(path_join(*form, "f.txt")), "here");
    EXPECT_TRUE(path_has_exact_ansi_form(odd));
}

} // namespace
} // namespace ombrant
