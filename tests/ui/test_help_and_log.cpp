#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/support/child_windows.h"
#include "tests/ui/window_driver.h"
#include "ui/help_and_log.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

TEST(FileUrl, BackslashesBecomeSlashesAndNothingIsEncoded) {
    EXPECT_EQ(file_url("C:\\Program Files\\Ombrant\\help\\Ombrant_Help.html"),
              "file:///C:/Program Files/Ombrant/help/Ombrant_Help.html");
    EXPECT_EQ(file_url("D:\\a b\\%20#x.html"), "file:///D:/a b/%20#x.html");
    EXPECT_EQ(file_url("/opt/ombrant/help/Ombrant_Help.html"),
              "file:///opt/ombrant/help/Ombrant_Help.html");
    EXPECT_EQ(file_url("\\\\server\\share\\h.html"), "file://///server/share/h.html");
}

TEST(HelpRedirect, SendsTheViewerOnToThePartInTheLanguage) {
    const std::string page =
        help_redirect_page("C:\\Program Files\\Ombrant\\help\\Ombrant_Help.html", "de");
    const std::string url = "file:///C:/Program Files/Ombrant/help/Ombrant_Help.html#de";
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0; url=" + url + "\">"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"" + url + "\">"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // A name that would end the attribute or start a tag is written as text.
    const std::string odd = help_redirect_page("/srv/a\"b&c<d>/Ombrant_Help.html", "it");
    EXPECT_NE(odd.find("url=file:///srv/a&quot;b&amp;c&lt;d&gt;/Ombrant_Help.html#it\""),
              std::string::npos)
        << odd;
}

// Notepad comes from the system folder by its full name: a notepad.exe planted in the
// current folder (a download folder the host was started in, say) is never the one run.
TEST(TextViewer, NotepadComesFromTheSystemFolder) {
    if (path_separator() == '/') {
        EXPECT_EQ(text_viewer_program(), "xdg-open");
        return;
    }
    std::optional<std::string> root = get_env("SystemRoot");
    if (!root) root = get_env("windir");
    ASSERT_TRUE(root) << "no SystemRoot";
    const std::string expected =
        ascii_lower(path_join(path_join(*root, "system32"), "notepad.exe"));
    EXPECT_EQ(ascii_lower(text_viewer_program()), expected);
    EXPECT_TRUE(is_file(text_viewer_program()));

    TempDir planted;
    write_file(planted.file("notepad.exe"), "MZ");
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(to_fs(planted.path));
    EnvGuard path_env("PATH", planted.path);
    const std::string program = text_viewer_program();
    std::filesystem::current_path(old_cwd);
    EXPECT_EQ(ascii_lower(program), expected);
}

// The help page beside the program tells, in each of its languages and in that
// language's own words for the Windows Security pages, why Controlled folder access makes
// every write fail with access denied and how to allow Ombrant and ExifTool through it.
TEST(HelpContent, EveryLanguageExplainsControlledFolderAccess) {
    const std::string page = path_join(path_join(program_dir(), "help"), "Ombrant_Help.html");
    ASSERT_TRUE(is_file(page)) << page;
    // Blanks and line breaks of the markup count as one blank.
    std::string text;
    for (char c : read_file(page)) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!blank || (!text.empty() && text.back() != ' ')) text += blank ? ' ' : c;
    }
    struct Language {
        std::string code, feature, allow;
    };
    const Language languages[] = {
        {"en", "Controlled folder access", "Allow an app through Controlled folder access"},
        {"it", "Accesso controllato alle cartelle",
         "Consenti un'app tramite l'accesso controllato alle cartelle"},
        {"fr", "accès contrôlé aux dossiers",
         "Autoriser une application via l'accès contrôlé aux dossiers"},
        {"de", "Überwachter Ordnerzugriff", "App durch überwachten Ordnerzugriff zulassen"},
        {"es", "Acceso controlado a carpetas",
         "Permitir una aplicación a través de Acceso controlado a carpetas"},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.code);
        const size_t begin = text.find("<div id=\"" + l.code + "\"");
        ASSERT_NE(begin, std::string::npos);
        const std::string part = text.substr(begin, text.find("</div>", begin) - begin);
        EXPECT_NE(part.find("href=\"#" + l.code + "-cfa\""), std::string::npos) << "contents";
        const size_t section = part.find("<h2 id=\"" + l.code + "-cfa\">");
        ASSERT_NE(section, std::string::npos);
        const std::string body = part.substr(section, part.find("<h2", section + 1) - section);
        EXPECT_NE(body.find(l.feature), std::string::npos);
        EXPECT_NE(body.find(l.allow), std::string::npos);
        EXPECT_NE(body.find("winerror=5"), std::string::npos);
        EXPECT_NE(body.find("ombrant.exe"), std::string::npos);
        EXPECT_NE(body.find("exiftool.exe"), std::string::npos);
    }
}

// The desktop programs are replaced by a recorder: named xdg-open on a PATH of the test's
// own, or on Windows registered as the program that opens web pages. Notepad is the
// system's own there: the real one is started, and its window is looked for.
class DesktopStandIn : public ::testing::Test {
  protected:
    TempDir local, bin;
    EnvGuard local_env{"LOCALAPPDATA", local.path};
    std::string record = bin.file("opened.txt");
    EnvGuard record_env{"OMBRANT_RECORD_ARGS", record};
    std::optional<EnvGuard> path_env;
    DialogCatcher boxes;

    void SetUp() override {
        Settings = SettingsRecord{};
        setup_logging(false);
    }
    void TearDown() override {
        setup_logging(false);
        Settings = SettingsRecord{};
    }
    void with_opener() {
        // A copy of this program elsewhere is told where the build's recorder lies.
        const std::string recorder = get_env("OMBRANT_RECORDER").value_or(tool_path("record_args"));
        if (path_separator() == '\\') {
            ASSERT_TRUE(register_recorder_as_browser(recorder));
            return;
        }
        std::filesystem::copy_file(to_fs(recorder), to_fs(bin.file("xdg-open")));
        path_env.emplace("PATH", bin.path);
    }
    // No program at all to open files with: where the opener is looked up on PATH only.
    bool without_opener() {
        if (path_separator() == '\\') return false;
        path_env.emplace("PATH", path_join(bin.path, "nothing"));
        return true;
    }
    std::string opened() {
        // The stand-in runs detached: wait for its line.
        wait_until([&] { return is_file(record) && !read_file(record).empty(); });
        return is_file(record) ? read_file(record) : std::string();
    }
};

TEST_F(DesktopStandIn, OpenLogCreatesTheEmptyLogAndStartsTheViewer) {
    OMBRANT_REQUIRE_DISPLAY();
    with_opener();
    const std::string log = get_log_path();
    ASSERT_FALSE(path_exists(log));
    apri_log();
    if (child_windows_supported()) {
        // Notepad, started by us, shows the file by its name in its title.
        std::optional<WindowId> viewer;
        EXPECT_TRUE(wait_until([&] {
            return (viewer = find_child_window("Ombrant.log - Notepad")).has_value();
        })) << "no Notepad window on the log";
        if (viewer) kill_window_owner(*viewer);
    } else {
        EXPECT_EQ(opened(), log + "\n");
    }
    ASSERT_TRUE(is_file(log));
    EXPECT_EQ(read_file(log), "") << "not even a byte-order mark";
    EXPECT_TRUE(boxes.caught.empty());
}

TEST_F(DesktopStandIn, OpenLogWithoutViewerShowsTheErrorBox) {
    OMBRANT_REQUIRE_DISPLAY();
    if (!without_opener()) GTEST_SKIP() << "Notepad is the system's own on Windows";
    write_file(get_log_path(), "kept\r\n");
    apri_log();
    ASSERT_EQ(boxes.caught.size(), 1u);
    EXPECT_EQ(boxes.caught[0].title, "Ombrant");
    EXPECT_EQ(boxes.caught[0].message, "Cannot open the log:\n" + get_log_path());
    EXPECT_TRUE(boxes.caught[0].style & wxICON_ERROR);
    EXPECT_EQ(read_file(get_log_path()), "kept\r\n");
}

// The help page lies beside the program: these run in a copy of this test program put
// into a folder of the test's own, started by the HelpPage tests below.
bool in_help_child() {
    return get_env("OMBRANT_HELP_CHILD").has_value();
}

TEST_F(DesktopStandIn, HelpChildMissingPage) {
    if (!in_help_child()) GTEST_SKIP() << "runs in a copy of this program (HelpPage)";
    OMBRANT_REQUIRE_DISPLAY();
    setup_logging(true);
    with_opener();
    apri_help();
    const std::string page = get_help_path();
    ASSERT_EQ(boxes.caught.size(), 1u);
    EXPECT_EQ(boxes.caught[0].title, "Ombrant");
    EXPECT_EQ(boxes.caught[0].message, "Help file not found:\n" + page);
    EXPECT_NE(read_file(get_log_path()).find("[WARNING] Help file not found: " + page + "\r\n"),
              std::string::npos)
        << read_file(get_log_path());
    EXPECT_FALSE(is_file(record)) << "nothing was opened";
}

TEST_F(DesktopStandIn, HelpChildPresentPage) {
    if (!in_help_child()) GTEST_SKIP() << "runs in a copy of this program (HelpPage)";
    OMBRANT_REQUIRE_DISPLAY();
    setup_logging(true);
    with_opener();
    apri_help();
    EXPECT_EQ(opened(), get_help_path() + "\n");
    EXPECT_TRUE(boxes.caught.empty());
    EXPECT_EQ(read_file(get_log_path()).find("[WARNING]"), std::string::npos);
    // No opener and no browser: no box, but the log says why nothing opened.
    if (!without_opener()) return; // Windows always has its shell
    apri_help();
    EXPECT_TRUE(boxes.caught.empty());
    EXPECT_NE(read_file(get_log_path())
                  .find("[WARNING] Cannot open the help page " + get_help_path() + ": "),
              std::string::npos)
        << read_file(get_log_path());
}

// In another language the viewer gets our page, which moves on to that language's part.
TEST_F(DesktopStandIn, HelpChildOpensAtTheUsersLanguage) {
    if (!in_help_child()) GTEST_SKIP() << "runs in a copy of this program (HelpPage)";
    OMBRANT_REQUIRE_DISPLAY();
    Settings.LANG = "de";
    with_opener();
    apri_help();
    const std::string page = path_join(get_data_dir(), "Ombrant_Help_de.html");
    EXPECT_EQ(opened(), page + "\n");
    EXPECT_EQ(read_file(page), help_redirect_page(get_help_path(), "de"));
    EXPECT_TRUE(boxes.caught.empty());
}

class HelpPage : public ::testing::Test {
  protected:
    TempDir app;
    void run_child(const std::string& test) {
        OMBRANT_REQUIRE_DISPLAY();
        const std::string name = "test_help_and_log" + std::string(executable_suffix());
        const std::string copy = app.file(name);
        std::filesystem::copy_file(to_fs(path_join(program_dir(), name)), to_fs(copy));
        std::filesystem::permissions(to_fs(copy), std::filesystem::perms::owner_all);
        EnvGuard child{"OMBRANT_HELP_CHILD", "1"};
        EnvGuard recorder{"OMBRANT_RECORDER", tool_path("record_args")};
        CapturedRun run = run_captured({copy, "--gtest_filter=DesktopStandIn." + test},
                                       std::chrono::seconds(120));
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    }
};

TEST_F(HelpPage, MissingPageWarnsAndShowsTheBox) {
    run_child("HelpChildMissingPage");
}

TEST_F(HelpPage, PresentPageGoesToItsViewer) {
    create_dirs(app.file("help"));
    write_file(path_join(app.file("help"), "Ombrant_Help.html"), "<html></html>");
    run_child("HelpChildPresentPage");
}

TEST_F(HelpPage, OpensAtTheUsersLanguage) {
    create_dirs(app.file("help"));
    write_file(path_join(app.file("help"), "Ombrant_Help.html"), "<html></html>");
    run_child("HelpChildOpensAtTheUsersLanguage");
}

} // namespace
