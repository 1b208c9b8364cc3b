#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include <wx/filedlg.h>
#include <wx/stattext.h>

#include "imaging/exiftool.h"
#include "platform/files.h"
#include "session/exiftool_start.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/support/links_and_fifos.h"
#include "tests/ui/window_driver.h"
#include "ui/messages.h"
#include "ui/settings_window.h"
#include "ui/settings_window_detail.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

const wxColour PROBLEM(0xaa, 0, 0), FOUND(0, 0x77, 0), INITIAL(0x55, 0x55, 0x55);
const std::string INVALID_EN = "\xE2\x9A\xA0 Invalid base folder.";
const std::string INVALID_IT = "\xE2\x9A\xA0 Cartella base non valida.";
const std::string FOUND_COLOR_EFEX = "\xE2\x9C\x93 Nik 7 Color Efex.exe";

std::string status_of(wxWindow* w) {
    return label_of(w, "status");
}
wxColour status_colour(wxWindow* w) {
    return find(w, "status")->GetForegroundColour();
}

// The Nik Collection folder is Program Files too; the window's boxes are caught.
class SettingsWindow : public ombrant::testing::SettingsWindowPlace {
  public:
    EnvGuard pf_env{"ProgramFiles", nik.path};
    DialogCatcher boxes;

    // Runs the window with the given steps; the steps end it themselves.
    void run(std::function<void(wxTopLevelWindow*)> steps,
             const ExifToolCheck& exiftool_check = {}) {
        WindowHook hook([&](wxTopLevelWindow* w) {
            if (from_wx(w->GetName()) == "settings") steps(w);
        });
        mostra_config(exiftool_check);
    }
    SettingsRecord stored() {
        const SettingsRecord now = Settings;
        Settings = SettingsRecord{};
        carica_config();
        SettingsRecord loaded = Settings;
        Settings = now;
        return loaded;
    }
};

// The status line as the lookup leaves it: looked up beside the window, or on its own
// thread where no thread can be started.
void expect_status_follows_the_base_text_and_the_plugin(SettingsWindow& test,
                                                        const std::string& nik) {
    test.run([&](wxTopLevelWindow* w) {
        // Unset base: the problem text as soon as the window shows.
        EXPECT_EQ(status_of(w), INVALID_EN);
        EXPECT_EQ(status_colour(w), PROBLEM);

        type_text(w, "var_base", "  " + nik + " ");
        EXPECT_TRUE(wait_until([&] { return status_of(w) == FOUND_COLOR_EFEX; })) << status_of(w);
        EXPECT_EQ(status_colour(w), FOUND);

        choose_radio(w, "Viveza"); // not installed
        const std::string viveza = "\xE2\x9A\xA0 Executable for 'Viveza' not found in the folder.";
        EXPECT_TRUE(wait_until([&] { return status_of(w) == viveza; })) << status_of(w);
        EXPECT_EQ(status_colour(w), PROBLEM);
        choose_radio(w, "Color Efex");
        EXPECT_TRUE(wait_until([&] { return status_of(w) == FOUND_COLOR_EFEX; })) << status_of(w);

        type_text(w, "var_base", path_join(nik, "missing"));
        EXPECT_TRUE(wait_until([&] { return status_of(w) == INVALID_EN; })) << status_of(w);
        // Typed in several steps, the status ends with the last text's outcome.
        type_text(w, "var_base", "/");
        type_text(w, "var_base", nik);
        EXPECT_TRUE(wait_until([&] { return status_of(w) == FOUND_COLOR_EFEX; })) << status_of(w);
        w->Close();
    });
    EXPECT_FALSE(path_exists(get_config_path())) << "Cancel writes nothing";
}

TEST_F(SettingsWindow, StatusFollowsTheBaseTextAndThePlugin) {
    OMBRANT_REQUIRE_DISPLAY();
    expect_status_follows_the_base_text_and_the_plugin(*this, nik.path);
}

TEST_F(SettingsWindow, StatusFollowsTheBaseTextAndThePluginWithoutALookupThread) {
    OMBRANT_REQUIRE_DISPLAY();
    detail::status_lookup_on_a_thread = false;
    expect_status_follows_the_base_text_and_the_plugin(*this, nik.path);
    detail::status_lookup_on_a_thread = true;
}

// An ExifTool that cannot start from its folder is told in the status in place of the
// lookup's answer, found or not, in the window's language; once it can, the answer shows.
TEST_F(SettingsWindow, StatusSaysWhenExifToolCannotStart) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.NIK_BASE_PATH = nik.path;
    const std::string folder = "C:\\Programmi \xe5\x86\x99\xe7\x9c\x9f\\Ombrant";
    Settings.EXIFTOOL_PATH = "C:\\Tools\\exiftool.exe";
    // Asked beside the window's thread, with the setting as the window had it.
    std::atomic<bool> cannot_start = true;
    std::mutex asked_guard;
    std::set<std::string> settings_asked;
    const auto problem = [&] { return t("status_exiftool_folder", folder); };
    run(
        [&](wxTopLevelWindow* w) {
            EXPECT_TRUE(wait_until([&] { return status_of(w) == problem(); })) << status_of(w);
            EXPECT_EQ(status_colour(w), PROBLEM);
            choose_radio(w, "Viveza"); // not installed: still the ExifTool problem
            EXPECT_TRUE(wait_until([&] { return status_of(w) == problem(); })) << status_of(w);
            pick(w, "var_lang", "Italiano");
            EXPECT_NE(problem().find("non pu\xc3\xb2 avviarsi"), std::string::npos);
            EXPECT_TRUE(wait_until([&] { return status_of(w) == problem(); })) << status_of(w);
            pick(w, "var_lang", "English");
            cannot_start = false;
            choose_radio(w, "Color Efex");
            EXPECT_TRUE(wait_until([&] { return status_of(w) == FOUND_COLOR_EFEX; }))
                << status_of(w);
            EXPECT_EQ(status_colour(w), FOUND);
            w->Close();
        },
        [&](const std::string& setting) -> std::optional<std::string> {
            const std::scoped_lock lock(asked_guard);
            settings_asked.insert(setting);
            if (cannot_start) return folder;
            return std::nullopt;
        });
    EXPECT_EQ(settings_asked, std::set<std::string>{Settings.EXIFTOOL_PATH});
}

// The program's own check, on the real ExifTool copied into a folder outside the code
// page: where it cannot start from there, the status names that folder.
TEST_F(SettingsWindow, StatusNamesTheFolderExifToolCannotStartFrom) {
    OMBRANT_REQUIRE_DISPLAY();
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    TempDir dir;
    const std::string copy = copy_exiftool_into(
        exiftool, path_join(dir.file("Programmi \xe5\x86\x99\xe7\x9c\x9f"), "Ombrant"));
    const std::optional<std::string> folder = exiftool_unreadable_folder(copy);
    // Where arguments pass as they are, or the folder's short name works, nothing to say.
    const std::string expected = folder ? t("status_exiftool_folder", *folder) : FOUND_COLOR_EFEX;
    Settings.NIK_BASE_PATH = nik.path;
    run(
        [&](wxTopLevelWindow* w) {
            EXPECT_TRUE(wait_until([&] { return status_of(w) == expected; })) << status_of(w);
            w->Close();
        },
        [&](const std::string&) { return exiftool_unreadable_folder(copy); });
}

// A lookup that holds, as the walk of a drive root does, until the test lets it go or
// the window stops it; let go, it finds "Nik 7 {plugin}.exe" in the base folder.
struct HeldLookup {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> asked; // the plug-ins asked for, in order
    size_t let_go = 0;              // the calls before this one answer at once
    size_t answered = 0;
    detail::PluginLookup saved = detail::status_lookup;

    HeldLookup() {
        detail::status_lookup = [this](const std::string& base, std::string_view plugin,
                                       std::stop_token stop) -> std::optional<std::string> {
            std::unique_lock lock(m);
            const size_t mine = asked.size();
            asked.emplace_back(plugin);
            changed.notify_all();
            // Polled for the stop: a stop callback's end can hang under MinGW's runtime.
            while (!(mine < let_go) && !stop.stop_requested())
                changed.wait_for(lock, std::chrono::milliseconds(5));
            ++answered;
            changed.notify_all();
            if (stop.stop_requested()) return std::nullopt;
            return path_join(base, "Nik 7 " + std::string(plugin) + ".exe");
        };
    }
    ~HeldLookup() { detail::status_lookup = saved; }
    size_t calls() {
        std::lock_guard lock(m);
        return asked.size();
    }
    size_t answers() {
        std::lock_guard lock(m);
        return answered;
    }
    void let_go_up_to(size_t calls) {
        std::lock_guard lock(m);
        let_go = calls;
        changed.notify_all();
    }
};

// A walk that takes as long as it likes holds up nothing: the window's event loop runs
// (this runs inside it), the status says it is still looking, a language change
// relabels the window at once, and Cancel closes it.
TEST_F(SettingsWindow, AnswersWhileTheLookupRuns) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.NIK_BASE_PATH = nik.path;
    HeldLookup held;
    run([&](wxTopLevelWindow* w) {
        EXPECT_TRUE(wait_until([&] { return held.calls() >= 1; }));
        EXPECT_EQ(status_of(w), "Looking for 'Color Efex' in the folder...");
        EXPECT_EQ(status_colour(w), INITIAL);

        pick(w, "var_lang", "Italiano");
        EXPECT_EQ(from_wx(w->GetTitle()), "Ombrant - Configurazione");
        EXPECT_EQ(label_of(w, "save"), "Salva");
        EXPECT_EQ(status_of(w), "Ricerca di 'Color Efex' nella cartella...");
        EXPECT_TRUE(wait_until([&] { return held.calls() >= 2; })) << "looked up again";

        click(w, "cancel"); // the window closes: run() returns
    });
    EXPECT_EQ(held.calls(), held.answers()) << "every lookup was stopped with the window";
}

// An answer that comes after the plug-in or the text changed is not shown: the status
// ends with the latest request's answer.
TEST_F(SettingsWindow, DropsAStaleAnswer) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.NIK_BASE_PATH = nik.path;
    HeldLookup held;
    held.let_go_up_to(2); // the first refresh and Silver Efex answer at once
    run([&](wxTopLevelWindow* w) {
        EXPECT_TRUE(wait_until([&] { return status_of(w) == FOUND_COLOR_EFEX; })) << status_of(w);
        wxTheApp->ProcessPendingEvents();
        choose_radio(w, "Silver Efex");
        // Its answer is on its way to the window, not yet shown, when Viveza is picked.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!wxTheApp->HasPendingEvents() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        choose_radio(w, "Viveza");
        EXPECT_TRUE(wait_until([&] { return held.calls() >= 3; }));
        for (int i = 0; i < 20; ++i)
            wxTheApp->Yield(true);
        EXPECT_EQ(status_of(w), "Looking for 'Viveza' in the folder...");
        held.let_go_up_to(3);
        const std::string viveza = "\xE2\x9C\x93 Nik 7 Viveza.exe";
        EXPECT_TRUE(wait_until([&] { return status_of(w) == viveza; })) << status_of(w);
        w->Close();
    });
}

TEST_F(SettingsWindow, OpensWithTheCaretAtTheEndOfTheBaseFolderAndNothingSelected) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.NIK_BASE_PATH = nik.path;
    run([&](wxTopLevelWindow* w) {
        auto* base = find<wxTextCtrl>(w, "var_base");
        w->Raise();
        EXPECT_TRUE(wait_until([&] { return wxWindow::FindFocus() == base; }))
            << "the first focus is in the base folder";
        // The toolkit's own selection comes with the focus: let it happen first.
        for (int i = 0; i < 20; ++i)
            wxTheApp->Yield(true);
        long from = -1, to = -1;
        base->GetSelection(&from, &to);
        EXPECT_EQ(from, to) << "nothing selected";
        EXPECT_EQ(base->GetInsertionPoint(), base->GetLastPosition());
        EXPECT_EQ(text_of(w, "var_base"), nik.path);
        w->Close();
    });
}

TEST_F(SettingsWindow, ItalianRelabelsEverythingAndCancelKeepsTheFile) {
    OMBRANT_REQUIRE_DISPLAY();
    salva_config();
    const std::string before = read_file(get_config_path());
    const MessageTable& it = TRANSLATIONS.at("it");
    const std::vector<std::pair<std::string, std::string>> relabelled{
        {"nik_base_label", "nik_base_label"},
        {"browse_base", "browse"},
        {"plugin_label", "plugin_label"},
        {"exif_label", "exif_label"},
        {"browse_exif", "browse"},
        {"quality_label", "quality_label"},
        {"ask_plugin", "ask_plugin"},
        {"srgb", "srgb"},
        {"delete_tiff", "delete_tiff"},
        {"gen_log", "gen_log"},
        {"open_log", "open_log"},
        {"language_label", "language_label"},
        {"about", "about"},
        {"help", "help"},
        {"save", "save"},
        {"cancel", "cancel"}};
    boxes.answer = [](wxDialog*) { return wxID_CANCEL; };
    run([&](wxTopLevelWindow* w) {
        EXPECT_EQ(from_wx(w->GetTitle()), "Ombrant - Settings");
        EXPECT_EQ(label_of(w, "nik_base_label"), TRANSLATIONS.at("en").at("nik_base_label"));
        pick(w, "var_lang", "Italiano");
        EXPECT_EQ(Settings.LANG, "it");
        EXPECT_EQ(from_wx(w->GetTitle()), "Ombrant - Configurazione");
        for (const auto& [name, key] : relabelled) {
            EXPECT_EQ(label_of(w, name), it.at(key)) << name;
        }
        EXPECT_EQ(status_of(w), INVALID_IT);
        EXPECT_EQ(status_colour(w), PROBLEM);
        for (std::string_view name : PLUGINS)
            EXPECT_EQ(label_of(w, std::string(name)), name);
        auto* list = find<wxChoice>(w, "var_lang");
        EXPECT_EQ(from_wx(list->GetString(0)), "English");
        EXPECT_EQ(from_wx(list->GetString(1)), "Italiano");
        // Everything looked up later speaks Italian too, the folder picker's title first.
        click(w, "browse_base");
        EXPECT_EQ(boxes.caught.back().title, "Seleziona la cartella base della Nik Collection");
        click(w, "cancel");
    });
    EXPECT_EQ(read_file(get_config_path()), before);
    EXPECT_EQ(stored().LANG, "en");
}

TEST_F(SettingsWindow, SaveReadsTheQualityAsTyped) {
    OMBRANT_REQUIRE_DISPLAY();
    const std::vector<std::pair<std::string, long long>> cases{
        {"abc", 96}, {"", 96}, {"0", 1}, {"250", 100}, {"-5", 1}, {"85.9", 85}, {" 42 ", 42}};
    for (const auto& [typed, expected] : cases) {
        run([&](wxTopLevelWindow* w) {
            type_text(w, "var_quality", typed);
            click(w, "save");
        });
        EXPECT_EQ(stored().JPEG_QUALITY, expected) << "typed " << quoted(typed);
    }
    // Loaded out of range, saved without a change: limited all the same.
    Settings.JPEG_QUALITY = 150;
    run([&](wxTopLevelWindow* w) {
        EXPECT_EQ(text_of(w, "var_quality"), "150");
        click(w, "save");
    });
    EXPECT_EQ(stored().JPEG_QUALITY, 100);
}

TEST_F(SettingsWindow, SaveStoresEveryValueAndLogsTheSave) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.ENABLE_LOG = false;
    run([&](wxTopLevelWindow* w) {
        type_text(w, "var_base", " " + nik.path + "  ");
        choose_radio(w, "Silver Efex");
        type_text(w, "var_exif", "  /opt/exiftool ");
        tick(w, "srgb", false);
        tick(w, "delete_tiff", false);
        tick(w, "ask_plugin", false);
        tick(w, "gen_log", true);
        pick(w, "var_lang", "Italiano");
        click(w, "save");
    });
    SettingsRecord expected;
    expected.NIK_BASE_PATH = nik.path;
    expected.NIK_PLUGIN = "Silver Efex";
    expected.EXIFTOOL_PATH = "/opt/exiftool";
    expected.JPEG_QUALITY = 96;
    expected.CONVERT_TO_SRGB = false;
    expected.DELETE_TIFF = false;
    expected.ENABLE_LOG = true;
    expected.LANG = "it";
    expected.DISCLAIMER_ACCEPTED = true;
    expected.ASK_PLUGIN = false;
    EXPECT_TRUE(stored() == expected);
    EXPECT_TRUE(Settings == expected);
    // The log was off: switched on by this Save, its first line is the save's.
    const std::string log = read_file(get_log_path());
    EXPECT_NE(log.find("[INFO] Configuration saved.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;

    // Switched off by a Save: the line is not written.
    setup_logging(true);
    run([&](wxTopLevelWindow* w) {
        tick(w, "gen_log", false);
        click(w, "save");
    });
    EXPECT_FALSE(stored().ENABLE_LOG);
    EXPECT_EQ(read_file(get_log_path()), log);
}

// Paths pasted as Windows' "Copy as path" gives them, between double quotes: the status
// and Save take them without the quotes.
TEST_F(SettingsWindow, PathsPastedBetweenQuotesAreTakenWithoutThem) {
    OMBRANT_REQUIRE_DISPLAY();
    const std::string exiftool = path_join(path_join(nik.path, "bin"), "exiftool.exe");
    run([&](wxTopLevelWindow* w) {
        type_text(w, "var_base", " \"" + nik.path + "\" ");
        EXPECT_TRUE(wait_until([&] { return status_of(w) == FOUND_COLOR_EFEX; })) << status_of(w);
        type_text(w, "var_exif", "\"" + exiftool + "\"");
        click(w, "save");
    });
    EXPECT_EQ(stored().NIK_BASE_PATH, nik.path);
    EXPECT_EQ(stored().EXIFTOOL_PATH, exiftool);
    EXPECT_EQ(Settings.NIK_BASE_PATH, nik.path);
}

TEST_F(SettingsWindow, FailedSaveShowsTheErrorAndKeepsTheWindow) {
    OMBRANT_REQUIRE_DISPLAY();
    // A folder where config.ini belongs cannot be replaced by a file, even by root.
    const std::string config = get_config_path();
    create_dirs(config);
    bool stayed_open = false;
    run([&](wxTopLevelWindow* w) {
        type_text(w, "var_quality", "50");
        click(w, "save");
        ASSERT_EQ(boxes.caught.size(), 1u);
        const CaughtDialog& box = boxes.caught[0];
        EXPECT_EQ(box.kind, "message");
        EXPECT_EQ(box.title, "Ombrant");
        EXPECT_EQ(box.message.rfind("Cannot save the configuration:\n", 0), 0u) << box.message;
        EXPECT_GT(box.message.size(), std::string("Cannot save the configuration:\n").size());
        EXPECT_TRUE(box.style & wxICON_ERROR);
        EXPECT_TRUE(box.style & wxOK);
        EXPECT_FALSE(box.style & wxCANCEL);
        stayed_open = static_cast<wxDialog*>(w)->IsModal();
        EXPECT_EQ(Settings.JPEG_QUALITY, 50) << "the values are kept for the next try";
        // Writable again: the next Save writes and closes.
        std::filesystem::remove(to_fs(config));
        click(w, "save");
    });
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(stored().JPEG_QUALITY, 50);
    EXPECT_TRUE(stored().DISCLAIMER_ACCEPTED);
}

// A data folder that refuses every new file, also to root: a link to a kernel folder in
// its place. Saving there says that the folder cannot be written and names it, not the
// system's bare text; the window stays open.
TEST_F(SettingsWindow, SaveIntoADataFolderThatRefusesWritingNamesTheFolder) {
    OMBRANT_REQUIRE_DISPLAY();
    const std::string kernel = path_separator() == '/' ? "/sys/kernel" : "Z:\\sys\\kernel";
    if (!is_dir(kernel)) GTEST_SKIP() << "no " << kernel << " here";
    const std::string data = path_join(local.path, "Ombrant");
    if (!make_symlink(kernel, data)) GTEST_SKIP() << "no symbolic link can be made here";
    run([&](wxTopLevelWindow* w) {
        click(w, "save");
        ASSERT_EQ(boxes.caught.size(), 1u);
        EXPECT_EQ(boxes.caught[0].message, t("err_data_folder_not_writable", data));
        EXPECT_TRUE(static_cast<wxDialog*>(w)->IsModal());
        w->Close();
    });
    EXPECT_EQ(t_in("en", "err_data_folder_not_writable")
                  .rfind("Cannot write in Ombrant's data folder:\n{0}\n", 0),
              0u);
}

TEST_F(SettingsWindow, NoKeyIsBoundAndTheCloseButtonCancels) {
    OMBRANT_REQUIRE_DISPLAY();
    run([&](wxTopLevelWindow* w) {
        type_text(w, "var_quality", "12");
        for (int key : {WXK_ESCAPE, WXK_RETURN}) {
            wxKeyEvent press(wxEVT_CHAR_HOOK);
            press.m_keyCode = key;
            press.SetEventObject(w);
            w->GetEventHandler()->ProcessEvent(press);
            EXPECT_TRUE(static_cast<wxDialog*>(w)->IsModal()) << key;
        }
        EXPECT_FALSE(w->GetDefaultItem());
        w->Close();
    });
    EXPECT_FALSE(path_exists(get_config_path()));
    EXPECT_EQ(Settings.JPEG_QUALITY, 96);
}

TEST_F(SettingsWindow, ArrowsStepTheQualityWithinOneToHundred) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.JPEG_QUALITY = 100;
    run([&](wxTopLevelWindow* w) {
        auto* arrows = find<wxSpinButton>(w, "quality_arrows");
        auto press = [&](wxEventType type) {
            wxSpinEvent e(type, arrows->GetId());
            e.SetEventObject(arrows);
            arrows->GetEventHandler()->ProcessEvent(e);
        };
        press(wxEVT_SPIN_UP);
        EXPECT_EQ(text_of(w, "var_quality"), "100");
        press(wxEVT_SPIN_DOWN);
        EXPECT_EQ(text_of(w, "var_quality"), "99");
        type_text(w, "var_quality", "1");
        press(wxEVT_SPIN_DOWN);
        EXPECT_EQ(text_of(w, "var_quality"), "1");
        w->Close();
    });
}

TEST_F(SettingsWindow, PickersAskWithTheirTitlesFiltersAndStartFolders) {
    OMBRANT_REQUIRE_DISPLAY();
    std::string wildcard, directory;
    int filter = -1;
    boxes.answer = [&](wxDialog* d) {
        if (auto* f = dynamic_cast<wxFileDialog*>(d)) {
            wildcard = from_wx(f->GetWildcard());
            directory = from_wx(f->GetDirectory());
            filter = f->GetFilterIndex();
        }
        return wxID_CANCEL;
    };
    const std::string exif = path_join(nik.path, "exiftool");
    run([&](wxTopLevelWindow* w) {
        type_text(w, "var_exif", exif);
        click(w, "browse_exif");
        click(w, "browse_base");
        // Cancelled pickers change nothing.
        EXPECT_EQ(text_of(w, "var_exif"), exif);
        EXPECT_EQ(text_of(w, "var_base"), "");
        w->Close();
    });
    ASSERT_EQ(boxes.caught.size(), 2u);
    EXPECT_EQ(boxes.caught[0].kind, "file");
    EXPECT_EQ(boxes.caught[1].kind, "folder");
    EXPECT_EQ(boxes.caught[0].title, "Select exiftool.exe");
    // "All files" shows ExifTool under any name: "*.*" matches every name on Windows;
    // elsewhere it is a glob that misses names without a dot, so the pattern is "*".
    const std::string all = path_separator() == '\\' ? "*.*" : "*";
    EXPECT_EQ(wildcard, "Executables (*.exe)|*.exe|All files (" + all + ")|" + all);
    if (path_separator() == '/') {
        EXPECT_TRUE(wxMatchWild(to_wx(all), wxT("exiftool")));
        EXPECT_TRUE(wxMatchWild(to_wx(all), wxT("exiftool.exe")));
    }
    // The picker opens on a filter that shows ExifTool's program file of this system.
    const wxArrayString parts = wxSplit(to_wx(wildcard), '|', '\0');
    ASSERT_GE(filter, 0);
    ASSERT_LT(size_t(2 * filter + 1), parts.size());
    EXPECT_TRUE(wxMatchWild(parts[2 * filter + 1], to_wx(exiftool_program_name())))
        << from_wx(parts[2 * filter + 1]);
    EXPECT_EQ(filter, path_separator() == '\\' ? 0 : 1);
    EXPECT_EQ(directory, nik.path);
    EXPECT_EQ(boxes.caught[1].title, "Select the Nik Collection base folder");
}

// Each language of the list relabels the window at once; Save stores its code.
TEST_F(SettingsWindow, EveryLanguageRelabelsTheWindowAndSaveStoresIt) {
    OMBRANT_REQUIRE_DISPLAY();
    for (const auto& [name, code] : LANGUAGES) {
        run([&](wxTopLevelWindow* w) {
            pick(w, "var_lang", std::string(name));
            EXPECT_EQ(Settings.LANG, code);
            EXPECT_EQ(from_wx(w->GetTitle()), t_in(code, "title"));
            EXPECT_EQ(label_of(w, "save"), t_in(code, "save"));
            EXPECT_EQ(label_of(w, "nik_base_label"), t_in(code, "nik_base_label"));
            EXPECT_EQ(status_of(w), t_in(code, "status_base_invalid"));
            click(w, "save");
        });
        EXPECT_EQ(stored().LANG, code);
    }
}

// Where the layout put a widget of the window, all of them children of the window itself.
// Not the screen's rectangle: wine reports a text entry's one inside its sunken border,
// two pixels lower than where it lies.
int middle_y(wxWindow* w) {
    const wxRect r = w->GetRect();
    return r.y + r.height / 2;
}

// Each label or field sits in the middle of its row beside the field it belongs to, in
// every language.
TEST_F(SettingsWindow, RowsAreCentredVertically) {
    OMBRANT_REQUIRE_DISPLAY();
    const std::pair<const char*, const char*> rows[] = {
        {"var_base", "browse_base"}, {"plugin_label", "Color Efex"},
        {"var_exif", "browse_exif"}, {"quality_label", "var_quality"},
        {"gen_log", "open_log"},     {"language_label", "var_lang"},
        {"plugin_label", "Viveza"},
    };
    run([&](wxTopLevelWindow* w) {
        for (const auto& [name, code] : LANGUAGES) {
            pick(w, "var_lang", std::string(name));
            for (const auto& [a, b] : rows) {
                wxWindow* first = find(w, a);
                wxWindow* second = find(w, b);
                if (first && second) {
                    EXPECT_NEAR(middle_y(first), middle_y(second), 2)
                        << name << ": " << a << ", " << b;
                }
            }
        }
        // The quality's entry and its arrows read as one spin box: the same height, level.
        const wxRect entry = find(w, "var_quality")->GetRect();
        const wxRect arrows = find(w, "quality_arrows")->GetRect();
        EXPECT_EQ(entry.height, arrows.height);
        EXPECT_EQ(entry.y, arrows.y);
        EXPECT_LE(arrows.x - entry.GetRight(), 1) << "arrows beside the entry";
        w->Close();
    });
}

// The window's width comes from its layout: a long status text is shortened in the middle
// (the whole text in its tooltip) and neither it nor a language change widens anything.
TEST_F(SettingsWindow, WidthIsFixedWhateverTheStatusAndTheLanguage) {
    OMBRANT_REQUIRE_DISPLAY();
    const std::string long_name = "Nik 7 " + std::string(180, 'x') + " Color Efex.exe";
    TempDir other;
    create_dirs(path_join(other.path, "bin"));
    write_file(path_join(path_join(other.path, "bin"), long_name), "");
    Settings.NIK_BASE_PATH = nik.path;
    run([&](wxTopLevelWindow* w) {
        const wxSize size = w->GetSize();
        const int browse = find(w, "browse_base")->GetSize().GetWidth();
        const int right = find(w, "save")->GetRect().GetRight();
        const int browse_right = find(w, "browse_base")->GetRect().GetRight();
        ASSERT_TRUE(wait_until([&] { return status_of(w) == FOUND_COLOR_EFEX; })) << status_of(w);
        EXPECT_EQ(from_wx(find(w, "status")->GetToolTipText()), FOUND_COLOR_EFEX);

        type_text(w, "var_base", other.path);
        const std::string long_status = "\xE2\x9C\x93 " + long_name;
        EXPECT_TRUE(wait_until([&] { return status_of(w) == long_status; })) << status_of(w);
        wxTheApp->Yield(true);
        EXPECT_EQ(w->GetSize(), size) << "a long status";
        EXPECT_EQ(find(w, "browse_base")->GetSize().GetWidth(), browse);
        EXPECT_EQ(from_wx(find(w, "status")->GetToolTipText()), long_status);
        const wxRect line = find(w, "status")->GetRect();
        EXPECT_LE(line.GetRight(), w->GetClientSize().GetWidth());

        for (const auto& [name, code] : LANGUAGES) {
            pick(w, "var_lang", std::string(name));
            wxTheApp->Yield(true);
            EXPECT_EQ(w->GetSize(), size) << name;
            // Whatever width a language leaves over goes to the entries: the right-hand
            // widgets stay at the right edge.
            EXPECT_EQ(find(w, "save")->GetRect().GetRight(), right) << name;
            EXPECT_EQ(find(w, "browse_base")->GetRect().GetRight(), browse_right) << name;
            EXPECT_EQ(find(w, "browse_base")->GetSize().GetWidth(),
                      find(w, "browse_exif")->GetSize().GetWidth())
                << name;
            // Every widget fits inside the window.
            for (wxWindow* child : w->GetChildren())
                EXPECT_LE(child->GetRect().GetRight(), w->GetClientSize().GetWidth())
                    << name << ": " << from_wx(child->GetName());
        }
        w->Close();
    });
}

TEST(QualityText, ParsesAsTypedAndLimits) {
    const std::vector<std::pair<std::string, long long>> cases{
        {"abc", 96},     {"", 96},
        {"   ", 96},     {"0", 1},
        {"250", 100},    {"-5", 1},
        {"85.9", 85},    {" 42 ", 42},
        {"+7", 7},       {"-0.5", 1},
        {"99.99", 99},   {"1e2", 100},
        {"12abc", 96},   {"99999999999999999999999", 100},
        {"nan", 96},     {"inf", 96},
        {"\t100\n", 100}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_quality(text), expected) << quoted(text);
}

TEST(PickedPath, NormalFormByText) {
    struct Case {
        const char* in;
        bool windows;
        const char* out;
    };
    const Case cases[] = {
        {"C:/Program Files/DxO/Nik Collection 7", true, "C:\\Program Files\\DxO\\Nik Collection 7"},
        {"C:/Program Files//DxO/./x/../Nik 7/", true, "C:\\Program Files\\DxO\\Nik 7"},
        {"C:/", true, "C:\\"},
        {"D:\\Tools\\", true, "D:\\Tools"},
        {"//server/share/a//b/", true, "\\\\server\\share\\a\\b"},
        {"C:/..", true, "C:\\"},
        {"a/../..", true, ".."},
        {"/usr//local/./lib/../bin/", false, "/usr/local/bin"},
        {"/", false, "/"},
        {"//net/x", false, "//net/x"},
        {"/a/b\\c", false, "/a/b\\c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normal_path_form(c.in, c.windows), c.out) << c.in;
}

TEST(PickerStart, FolderOfTheTextOrRoot) {
    EXPECT_EQ(base_picker_start(""), "/");
    EXPECT_EQ(base_picker_start(" x "), " x ") << "untrimmed";
    EXPECT_EQ(exif_picker_start(""), "/");
    EXPECT_EQ(exif_picker_start("exiftool.exe"), "/");
    EXPECT_EQ(exif_picker_start(path_join(path_join("", "tools"), "exiftool")),
              path_join("", "tools"));
}

} // namespace
