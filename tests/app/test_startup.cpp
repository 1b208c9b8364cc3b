// Start-up of the real program, seen from outside: build/ombrant started as a host starts
// it, with a private data folder, its exit status, its standard error, the files it
// leaves and its log. Its windows are answered as a user would: on an X server of the
// test's own, found by title with xdotool, their buttons located on a screen capture and
// clicked; on Windows, found among the windows of the test's own children and their
// buttons pressed.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "tests/fixtures/config_text.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"
#include "tests/support/child_windows.h"
#include "tests/support/exclusive_hold.h"
#include "tests/support/links_and_fifos.h"
#include "ui/messages.h"

using namespace ombrant;
using namespace ombrant::testing;
using namespace std::chrono_literals;

namespace {

// Ceilings only, generous enough for a machine with every core busy: each wait ends at
// its event. A run that outlives RUN_LIMIT is killed, so a program waiting for an answer
// nobody gives fails the test instead of hanging it.
constexpr auto RUN_LIMIT = 300s;
constexpr auto WINDOW_WAIT = 120s;
constexpr auto TOOL_LIMIT = 60s; // one xdotool, import or kill run

// The program's windows are answered on a display: under X on a server of the test's own,
// on Windows through the system's own windows (the suite runs wine on a private Xvfb).
#define OMBRANT_REQUIRE_DISPLAY()                                                                  \
    if (child_windows_supported() ? !desktop_available()                                           \
                                  : !get_env("DISPLAY") || get_env("DISPLAY")->empty())            \
    GTEST_SKIP() << "no display (the suite runs these under xvfb-run)"

std::string ombrant_program() {
    return path_join(build_dir(), "ombrant" + std::string(executable_suffix()));
}

// A machine of its own for one run: the data folder, the home folder, Program Files and
// a photo folder, all under one temporary folder, so nothing of the real user's leaks in.
struct Machine {
    TempDir root;
    std::string data = root.file("LocalAppData");
    std::string home = root.file("home");
    std::string program_files = root.file("Program Files");
    std::string photos = root.file("Photos");
    EnvGuard localappdata{"LOCALAPPDATA", data};
    EnvGuard home_env{"HOME", home};
    EnvGuard xdg_env{"XDG_DATA_HOME", path_join(home, "share")};
    EnvGuard pf{"ProgramFiles", program_files};
    EnvGuard pf64{"ProgramW6432", std::nullopt};
    EnvGuard pf86{"ProgramFiles(x86)", std::nullopt};
    EnvGuard standin_mode{"NIK_STANDIN_MODE", std::nullopt};

    Machine() {
        create_dirs(home);
        create_dirs(photos);
        create_dirs(path_join(program_files, "DxO"));
    }
    std::string ombrant_dir() const { return path_join(data, "Ombrant"); }
    std::string config_path() const { return path_join(ombrant_dir(), "config.ini"); }
    std::string log_path() const { return path_join(ombrant_dir(), "Ombrant.log"); }
    std::string photo(const std::string& name) const { return path_join(photos, name); }

    void write_config(const ConfigValues& v) const {
        create_dirs(ombrant_dir());
        write_file(config_path(), config_text(v));
    }
    std::string config() const { return is_file(config_path()) ? read_file(config_path()) : ""; }
    // The log's lines without CR LF, the time stamp and its blank cut off.
    std::vector<std::string> log_lines() const {
        return log_lines_of(is_file(log_path()) ? read_file(log_path()) : "");
    }
    // A stand-in Nik Collection 7 where a real install lies.
    NikLayout install_nik() const { return make_nik_layout(path_join(program_files, "DxO")); }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// True when the wanted lines all occur in lines, in this order (others may lie between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    size_t at = 0;
    for (const auto& w : wanted) {
        while (at < lines.size() && lines[at] != w)
            ++at;
        if (at == lines.size()) return false;
        ++at;
    }
    return true;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return in_order(lines, {line});
}

// The last line of the log that is not the empty text after its final line break.
std::string last_line(std::vector<std::string> lines) {
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines.empty() ? "" : lines.back();
}

// ---- the X side: windows of our own child found by title, answered by pointer and keys.

std::optional<std::string> on_path(const std::string& name) {
    const std::string search = get_env("PATH").value_or("/usr/bin:/bin");
    for (size_t from = 0; from <= search.size();) {
        size_t to = search.find(':', from);
        if (to == std::string::npos) to = search.size();
        std::string candidate = path_join(search.substr(from, to - from), name);
        if (to > from && is_file(candidate)) return candidate;
        from = to + 1;
    }
    return std::nullopt;
}

struct RgbImage {
    int width = 0, height = 0;
    std::string pixels; // 3 bytes per pixel, rows top down
    const unsigned char* at(int x, int y) const {
        return reinterpret_cast<const unsigned char*>(pixels.data()) + 3 * (y * width + x);
    }
};

// A binary PPM (P6, 8 bits per sample), as ImageMagick writes one.
RgbImage read_ppm(const std::string& bytes) {
    size_t pos = 0;
    auto token = [&]() {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    RgbImage img;
    if (token() != "P6") return img;
    img.width = std::atoi(token().c_str());
    img.height = std::atoi(token().c_str());
    const int maxval = std::atoi(token().c_str());
    ++pos; // the one blank before the samples
    const size_t size = 3u * static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
    if (maxval != 255 || bytes.size() < pos + size) return RgbImage{};
    img.pixels = bytes.substr(pos, size);
    return img;
}

// The real program running in the background while the test answers its windows. A
// test that gives up early kills it (its pid, or on Windows its window, is learnt from its
// first window), rather than waiting for the run's time limit.
struct Running {
    std::future<CapturedRun> run;
    std::string pid;
    WindowId window = 0;
    explicit Running(std::vector<std::string> args) {
        args.insert(args.begin(), ombrant_program());
        run = std::async(std::launch::async, [args] { return run_captured(args, RUN_LIMIT); });
    }
    ~Running() {
        if (!run.valid() || ended()) return;
        if (window) kill_window_owner(window);
        if (!pid.empty() && is_file("/bin/kill"))
            run_captured({"/bin/kill", "-KILL", pid}, TOOL_LIMIT);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    bool ended() const { return run.wait_for(0s) == std::future_status::ready; }
    CapturedRun finish() { return run.get(); }
    // For a failure message: how the run ended, if it has.
    std::string how_it_ended() {
        if (!ended()) return "the program is still running";
        CapturedRun r = finish();
        return "the program ended with status " + std::to_string(r.exit_code) + ": " + r.err;
    }
};

struct Point {
    int x, y;
};

// Our own process id, and the parent of another process (from /proc).
std::string own_pid() {
    return std::filesystem::read_symlink("/proc/self").filename().string();
}
std::string parent_pid(const std::string& pid) {
    try {
        const std::string stat = read_file("/proc/" + pid + "/stat");
        // "pid (name) state ppid ...": the name may hold blanks, so count from the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) return "";
        const size_t from = close + 4;
        return stat.substr(from, stat.find(' ', from) - from);
    } catch (const SystemError&) {
        return ""; // gone already
    }
}

// An X server of this test's own, so that the pointer, the keyboard focus and the screen
// belong to this test alone while other suites show their windows at the same time.
// Found free by its lock file; stopped at the end, and killed by its time limit anyway.
struct PrivateXServer {
    std::future<CapturedRun> server;
    std::string display;
    std::string pid;
    std::optional<EnvGuard> display_env;

    explicit PrivateXServer(const std::string& xvfb) {
        const std::string probe = on_path("xdotool").value_or("");
        const int first = 100 + std::atoi(own_pid().c_str()) % 700;
        for (int n = first; n < first + 50 && pid.empty(); ++n) {
            const std::string number = std::to_string(n);
            const std::string lock = "/tmp/.X" + number + "-lock";
            if (path_exists(lock)) continue;
            // -noreset: the server would otherwise start over whenever its last client
            // leaves, as every xdotool run does.
            server = std::async(std::launch::async, [xvfb, number] {
                return run_captured({xvfb, ":" + number, "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset"},
                                    RUN_LIMIT + WINDOW_WAIT * 2);
            });
            // Ready once the lock names our own child (a test that took the same number
            // a moment earlier holds it otherwise) and a client gets in.
            const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
            while (std::chrono::steady_clock::now() < deadline &&
                   server.wait_for(50ms) != std::future_status::ready) {
                pid = ours(lock);
                if (pid.empty()) continue;
                EnvGuard on_it("DISPLAY", ":" + number);
                if (!probe.empty() &&
                    run_captured({probe, "getdisplaygeometry"}, TOOL_LIMIT).exit_code == 0) {
                    display = ":" + number;
                    break;
                }
                pid.clear();
            }
            if (display.empty()) {
                stop(lock);
                pid.clear();
            }
        }
        if (!pid.empty()) display_env.emplace("DISPLAY", display);
    }
    // For a failure message: whether the server still runs.
    std::string state() {
        if (!server.valid() || server.wait_for(0s) != std::future_status::ready)
            return "the X server " + display + " runs";
        CapturedRun r = server.get();
        server = {};
        return "the X server " + display + " ended with status " + std::to_string(r.exit_code) +
               ": " + r.err;
    }
    ~PrivateXServer() {
        if (!pid.empty()) stop("/tmp/.X" + display.substr(1) + "-lock");
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // The pid in the lock file when it is our child's.
    static std::string ours(const std::string& lock) {
        try {
            std::string holder = read_file(lock);
            holder.erase(0, holder.find_first_not_of(' '));
            holder.erase(holder.find_last_not_of(" \n") + 1);
            return !holder.empty() && parent_pid(holder) == own_pid() ? holder : "";
        } catch (const SystemError&) {
            return "";
        }
    }
    void stop(const std::string& lock) {
        if (!server.valid()) return;
        if (server.wait_for(0s) != std::future_status::ready) {
            const std::string holder = pid.empty() ? ours(lock) : pid;
            if (!holder.empty()) run_captured({"/bin/kill", "-TERM", holder}, TOOL_LIMIT);
        }
        server.wait();
        server = {};
    }
};

// A button of a window: where to click it on X, the button itself on Windows.
struct Button {
    Point at{0, 0};
    ChildButton native;
};

// The program's windows, answered as a user would. Under X: found by title with
// xdotool on the test's own server, GTK's buttons located on a screen capture and clicked.
// On Windows, where every button is a window of its own: found among the windows of the
// test's own children and pressed, so parallel tests on one display never meet.
struct XSession {
    bool native = child_windows_supported();
    std::string xdotool, import, xvfb;
    TempDir scratch;
    std::unique_ptr<PrivateXServer> server;

    // Empty texts when a tool is missing; the test then fails saying which.
    XSession()
        : xdotool(native ? "" : on_path("xdotool").value_or("")),
          import(native ? "" : on_path("import").value_or("")),
          xvfb(native ? "" : on_path("Xvfb").value_or("")) {}

    // Why windows cannot be answered here; empty when they can.
    std::string why_not() {
        if (native) return "";
        if (xdotool.empty()) return "xdotool is needed (scripts/install-deps installs it)";
        if (import.empty()) return "ImageMagick's import is needed (scripts/install-deps)";
        if (xvfb.empty()) return "Xvfb is needed (scripts/install-deps installs it)";
        server = std::make_unique<PrivateXServer>(xvfb);
        return server->pid.empty() ? "no private X server could be started" : "";
    }
    // For a failure message: the state of the display.
    std::string state() { return server ? server->state() : "the Windows desktop"; }

    CapturedRun x(std::vector<std::string> args) const {
        args.insert(args.begin(), xdotool);
        return run_captured(args, TOOL_LIMIT);
    }

    // The visible window of that title, or nothing once the program has ended or the
    // wait is over. The screen is this test's own, so the window is our program's.
    std::optional<std::string> wait_for(const std::string& title, Running& running) const {
        const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
        while (std::chrono::steady_clock::now() < deadline && !running.ended()) {
            if (native) {
                if (auto found = find_child_window(title)) {
                    running.window = *found;
                    return std::to_string(*found);
                }
            } else {
                CapturedRun r = x({"search", "--onlyvisible", "--name", "^" + title + "$"});
                if (!r.timed_out && r.exit_code == 0) {
                    const std::string id = r.out.substr(0, r.out.find_first_of("\r\n"));
                    CapturedRun p = x({"getwindowpid", id});
                    if (!p.timed_out && p.exit_code == 0)
                        running.pid = p.out.substr(0, p.out.find_first_of("\r\n"));
                    return id;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    bool exists(const std::string& window) const {
        if (native) return window_exists(std::stoull(window));
        CapturedRun r = x({"getwindowname", window});
        return r.timed_out || r.exit_code == 0;
    }

    RgbImage capture(const std::string& window) const {
        const std::string file = scratch.file("window.ppm");
        CapturedRun r =
            run_captured({import, "-window", window, "-depth", "8", "ppm:" + file}, TOOL_LIMIT);
        if (r.timed_out || r.exit_code != 0 || !is_file(file)) return RgbImage{};
        return read_ppm(read_file(file));
    }

    // The buttons in the window's bottom row, left to right, once there are as many as
    // expected. Under X: runs of pixels that differ from the window's background along a
    // line just above the bottom margin, below the labels; a window still being drawn is
    // captured again.
    std::vector<Button> bottom_buttons(const std::string& window, size_t expected) const {
        std::vector<Button> found;
        const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
        for (int attempt = 0;
             found.size() != expected && std::chrono::steady_clock::now() < deadline; ++attempt) {
            if (attempt) std::this_thread::sleep_for(250ms);
            found.clear();
            if (native) {
                for (const ChildButton& b : push_buttons(std::stoull(window)))
                    found.push_back({{0, 0}, b});
                continue;
            }
            RgbImage img = capture(window);
            if (img.width < 100 || img.height < 100) continue;
            const unsigned char* bg = img.at(2, 2);
            auto differs = [&](int x, int y) {
                const unsigned char* p = img.at(x, y);
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(p[c]) - int(bg[c])) > 3) return true;
                return false;
            };
            const int y = img.height - 22 - 5;
            for (int x = 0; x < img.width;) {
                if (!differs(x, y)) {
                    ++x;
                    continue;
                }
                int start = x;
                while (x < img.width && differs(x, y))
                    ++x;
                if (x - start >= 20) found.push_back({{(start + x) / 2, y - 10}, {}});
            }
        }
        return found;
    }

    void click(const std::string& window, const Button& b) const {
        if (native) {
            press(b.native);
            return;
        }
        x({"mousemove", "--window", window, std::to_string(b.at.x), std::to_string(b.at.y), "click",
           "1"});
    }
    // Answers a message box with its one button: Return under X, its OK on Windows.
    void answer_box(const std::string& window) const {
        if (native) {
            for (const ChildButton& b : push_buttons(std::stoull(window)))
                press(b);
            return;
        }
        x({"windowfocus", window});
        x({"key", "Return"});
    }
};

// The disclaimer's two buttons, decline on the left; on Windows their texts are known.
void expect_decline_then_accept(const std::vector<Button>& buttons) {
    ASSERT_EQ(buttons.size(), 2u) << "decline and accept, side by side";
    if (!buttons[0].native.handle) return;
    EXPECT_EQ(buttons[0].native.label, t("disclaimer_decline"));
    EXPECT_EQ(buttons[1].native.label, t("disclaimer_accept"));
}

#define OMBRANT_REQUIRE_X_TOOLS(xs)                                                                \
    XSession xs;                                                                                   \
    {                                                                                              \
        const std::string why = xs.why_not();                                                      \
        ASSERT_TRUE(why.empty()) << why;                                                           \
    }

CapturedRun run_ombrant(std::vector<std::string> args) {
    args.insert(args.begin(), ombrant_program());
    return run_captured(args, RUN_LIMIT);
}

// Keeps answering a window until the program has gone on past it (a click lost to a
// window still being drawn is given again).
template <class Answer>
bool answer_until_gone(const XSession& xs, const std::string& window, Running& running,
                       Answer answer) {
    const auto deadline = std::chrono::steady_clock::now() + WINDOW_WAIT;
    while (!running.ended() && std::chrono::steady_clock::now() < deadline) {
        answer();
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(100ms);
            if (running.ended()) return true;
            if (!xs.exists(window)) return true;
        }
    }
    return running.ended();
}

// Waits for the disclaimer, checks its buttons and answers it with one of them until the
// program has gone on past it; while_shown looks at what is there while it is up.
enum class DisclaimerAnswer { decline, accept };
void answer_the_disclaimer(XSession& xs, Running& running, DisclaimerAnswer answer,
                           const std::function<void()>& while_shown = {}) {
    auto window = xs.wait_for("Ombrant - Disclaimer", running);
    ASSERT_TRUE(window) << "no disclaimer; " << running.how_it_ended() << "; " << xs.state();
    if (while_shown) while_shown();
    const std::vector<Button> buttons = xs.bottom_buttons(*window, 2);
    expect_decline_then_accept(buttons);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(answer_until_gone(xs, *window, running, [&] {
        xs.click(*window, buttons[answer == DisclaimerAnswer::accept ? 1 : 0]);
    }));
}

struct FileState {
    std::string bytes;
    std::int64_t mtime;
};
FileState state_of(const std::string& path) {
    return {read_file(path), file_status(path).mtime};
}

ConfigValues ready_for_a_session(const NikLayout& nik, const std::string& exiftool) {
    ConfigValues v;
    v.nik_base_path = nik.base;
    v.nik_plugin = "Silver Efex";
    v.exiftool_path = exiftool;
    v.disclaimer_accepted = "true";
    v.ask_plugin = "false";
    return v;
}

// ---- without a display

TEST(Startup, FirstStartWithoutADisplayWritesTheSettingsAndFailsLoudly) {
    Machine m;
    create_dirs(path_join(m.program_files, path_join("DxO", "Nik Collection 6")));
    create_dirs(path_join(m.program_files, path_join("DxO", "Nik Collection 7")));
    const std::string tiff = m.photo("photo.tif");
    write_tiff_fixture(tiff, TiffFixture{});
    const FileState before = state_of(tiff);
    EnvGuard display{"DISPLAY", std::nullopt};
    EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};

    CapturedRun r = run_ombrant({tiff});

    ASSERT_FALSE(r.timed_out) << "the disclaimer that cannot be shown must not hang the start";
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Ombrant: "), std::string::npos) << r.err;
    ConfigValues first;
    first.nik_base_path = path_join(m.program_files, path_join("DxO", "Nik Collection 7"));
    EXPECT_EQ(m.config(), config_text(first));
    const FileState after = state_of(tiff);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mtime, before.mtime);
    const auto lines = m.log_lines();
    EXPECT_TRUE(
        in_order(lines, {"[INFO] === Ombrant start (argv=[" + ombrant::quoted(tiff) + "]) ===",
                         "[INFO] Showing first-run disclaimer.", "[ERROR] Start-up failed"}))
        << joined(lines);
    EXPECT_FALSE(has_line(lines, "[INFO] Workflow for: " + tiff)) << joined(lines);
}

// Several images handed over where no error box can be shown: every one still gets its
// session and its log lines, each failure is said on standard error, and the start ends
// with a failure status.
TEST(Startup, EveryImageGetsItsSessionWhenTheErrorBoxCannotBeShown) {
    Machine m;
    ConfigValues v;
    v.disclaimer_accepted = "true";
    m.write_config(v);
    EnvGuard display{"DISPLAY", std::nullopt};
    EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};
    const std::string missing = m.photo("missing.tif");

    CapturedRun r = run_ombrant({"", missing});

    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Ombrant: File not found:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    const auto lines = m.log_lines();
    EXPECT_TRUE(in_order(
        lines, {"[INFO] === Ombrant start (argv=['', " + ombrant::quoted(missing) + "]) ===",
                "[INFO] Workflow result: ok=False msg=File not found:", "",
                "[ERROR] The error box could not be shown",
                "[INFO] Workflow result: ok=False msg=File not found:", missing,
                "[ERROR] The error box could not be shown", "[INFO] === Ombrant end ==="}))
        << joined(lines);
}

// A config.ini that is there and cannot be read (a FIFO in its place, or a file another
// program holds through every retry) ends the start with a message naming it, and is
// never written over with the defaults.
TEST(Startup, AConfigThatCannotBeReadEndsTheStartWithoutADisplayAndIsKept) {
    Machine m;
    ConfigValues v;
    v.disclaimer_accepted = "true";
    v.jpeg_quality = "50";
    m.write_config(v);
    const std::string tiff = m.photo("photo.tif");
    write_tiff_fixture(tiff, TiffFixture{});
    const FileState before = state_of(tiff);
    EnvGuard display{"DISPLAY", std::nullopt};
    EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};
    std::optional<ExclusiveHold> hold;
    const bool fifo = !ExclusiveHold::supported();
    if (fifo) {
        remove_entry(m.config_path());
        if (!make_fifo(m.config_path())) GTEST_SKIP() << "nothing unreadable can be planted here";
    } else {
        hold.emplace(m.config_path());
    }

    CapturedRun r = run_ombrant({tiff});

    ASSERT_FALSE(r.timed_out) << "a FIFO must not hang the start";
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Ombrant: Cannot read the settings file, which was left as it is:"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("config.ini"), std::string::npos) << r.err;
    hold.reset();
    if (fifo) {
        EXPECT_TRUE(entry_exists(m.config_path()) && !is_own_file(m.config_path()))
            << "the FIFO was replaced";
    } else {
        EXPECT_EQ(m.config(), config_text(v));
    }
    const FileState after = state_of(tiff);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mtime, before.mtime);
}

// A FIFO where the log goes is neither waited on nor written: the start goes on, and the
// session runs without a log.
TEST(Startup, AFifoAtTheLogDoesNotHangTheStartWithoutADisplay) {
    Machine m;
    ConfigValues v;
    v.disclaimer_accepted = "true";
    m.write_config(v);
    if (!make_fifo(m.log_path())) GTEST_SKIP() << "the file system has no FIFOs";
    EnvGuard display{"DISPLAY", std::nullopt};
    EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};

    CapturedRun r = run_ombrant({m.photo("missing.tif")});

    ASSERT_FALSE(r.timed_out) << "the start waited on the FIFO";
    EXPECT_NE(r.err.find("Ombrant: File not found:"), std::string::npos) << r.err;
    EXPECT_FALSE(is_own_file(m.log_path()));
}

// A host exporting a selection hands several images to one start: each is a whole
// session of its own, in order.
TEST(Startup, EveryArgumentIsAWholeEditSessionInOrder) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    Machine m;
    const NikLayout nik = m.install_nik();
    const ConfigValues settings = ready_for_a_session(nik, exiftool);
    m.write_config(settings);
    const std::vector<std::string> names = {"first", "second", "third"};
    std::vector<std::string> tiffs;
    for (const std::string& name : names) {
        tiffs.push_back(m.photo(name + ".tif"));
        write_tiff_fixture(tiffs.back(), TiffFixture{});
        add_host_metadata(exiftool, tiffs.back());
    }
    // No window is needed, so none may be tried.
    EnvGuard display{"DISPLAY", std::nullopt};
    EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};

    CapturedRun r = run_ombrant(tiffs);

    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> wanted = {
        "[INFO] === Ombrant start (argv=[" + ombrant::quoted(tiffs[0]) + ", " +
        ombrant::quoted(tiffs[1]) + ", " + ombrant::quoted(tiffs[2]) + "]) ==="};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_FALSE(path_exists(tiffs[i]));
        const std::string sidecar = read_file(m.photo(names[i] + ".json"));
        EXPECT_NE(sidecar.find("\"Silver Efex\""), std::string::npos) << sidecar;
        const DecodedJpeg jpeg = decode_jpeg(m.photo(names[i] + ".jpg"));
        EXPECT_EQ(jpeg.width, 96u);
        EXPECT_EQ(jpeg.height, 64u);
        wanted.push_back("[INFO] Workflow for: " + tiffs[i]);
        wanted.push_back("[INFO] TIFF deleted: " + tiffs[i]);
        wanted.push_back("[INFO] Workflow result: ok=True msg=done");
    }
    wanted.push_back("[INFO] === Ombrant end ===");
    EXPECT_EQ(m.config(), config_text(settings)) << "a session leaves the settings alone";
    const auto lines = m.log_lines();
    EXPECT_TRUE(in_order(lines, wanted)) << joined(lines);
    EXPECT_EQ(last_line(lines), "[INFO] === Ombrant end ===");
    EXPECT_FALSE(has_line(lines, "[INFO] Showing first-run disclaimer."));
}

// A host exporting a selection may start one program per image, all at once, on the very
// first use: they share the tag definition file, the log and its roll-over, and each
// ends as if alone. Tried several times, since a race shows only now and then.
TEST(SideBySide, SixSessionsStartedAtOnceOnFirstUseAllEndDone) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    constexpr int SESSIONS = 6, ROUNDS = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Machine m;
        const NikLayout nik = m.install_nik();
        m.write_config(ready_for_a_session(nik, exiftool));
        // A log just short of its limit, so the sessions roll it over between them.
        std::string filler;
        while (filler.size() < LOG_MAX_BYTES - 3000)
            filler += "2026-01-01 00:00:00,000 [INFO] an earlier line\r\n";
        write_file(m.log_path(), filler);
        EnvGuard display{"DISPLAY", std::nullopt};
        EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};
        std::vector<std::string> tiffs;
        for (int i = 0; i < SESSIONS; ++i) {
            tiffs.push_back(m.photo("photo" + std::to_string(i) + ".tif"));
            write_tiff_fixture(tiffs.back(), TiffFixture{});
        }
        std::vector<std::unique_ptr<Running>> running;
        for (const std::string& tiff : tiffs)
            running.push_back(std::make_unique<Running>(std::vector<std::string>{tiff}));
        for (auto& r : running) {
            CapturedRun done = r->finish();
            EXPECT_FALSE(done.timed_out);
            EXPECT_EQ(done.exit_code, 0) << done.err;
        }

        const std::string config = read_file(path_join(m.ombrant_dir(), "dxo_tag.config"));
        EXPECT_EQ(config.size(), 236u);
        std::string both;
        for (const char* name : {"Ombrant.log.1", "Ombrant.log"})
            if (is_file(path_join(m.ombrant_dir(), name)))
                both += read_file(path_join(m.ombrant_dir(), name));
        EXPECT_TRUE(is_file(m.log_path() + ".1")) << "the log was not rolled over";
        EXPECT_FALSE(path_exists(m.log_path() + ".2"));
        for (int i = 0; i < SESSIONS; ++i) {
            SCOPED_TRACE(tiffs[i]);
            EXPECT_FALSE(path_exists(tiffs[i]));
            EXPECT_TRUE(is_file(m.photo("photo" + std::to_string(i) + ".json")));
            EXPECT_TRUE(is_file(m.photo("photo" + std::to_string(i) + ".jpg")));
            EXPECT_NE(both.find("[INFO] TIFF deleted: " + tiffs[i] + "\r\n"), std::string::npos);
        }
        // Every record whole: each line of the log files begins with a time stamp, but
        // for the further lines of ExifTool's own output, which is logged as it printed it.
        size_t results = 0;
        bool in_output = false;
        for (size_t pos = 0; pos < both.size();) {
            size_t end = both.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << "a record without its line end";
            const std::string line = both.substr(pos, end - pos);
            const bool stamped = starts_with_log_stamp(line);
            if (stamped)
                in_output = line.find("] ExifTool stdout: ") != std::string::npos ||
                            line.find("] ExifTool stderr: ") != std::string::npos;
            EXPECT_TRUE(stamped || in_output)
                << line << "\nafter:\n"
                << both.substr(pos < 400 ? 0 : pos - 400, pos < 400 ? pos : 400);
            if (line.find("[INFO] Workflow result: ok=True msg=done") != std::string::npos)
                ++results;
            pos = end + 2;
        }
        EXPECT_EQ(results, static_cast<size_t>(SESSIONS));
        for (const DirEntry& e : list_dir(m.ombrant_dir()))
            EXPECT_TRUE(e.name == "config.ini" || e.name == "dxo_tag.config" ||
                        e.name.starts_with("Ombrant.log"))
                << e.name;
        for (const DirEntry& e : list_dir(m.photos))
            EXPECT_TRUE(e.name.ends_with(".jpg") || e.name.ends_with(".json")) << e.name;
    }
}

// ---- windows of the real process, under the X server

// The session's failure is shown in the box, and the program ends only once the box
// is closed.
TEST(Startup, TheErrorBoxHoldsTheProgramUntilItIsAnswered) {
    OMBRANT_REQUIRE_DISPLAY();
    OMBRANT_REQUIRE_X_TOOLS(xs);
    struct Case {
        std::vector<std::string> args;
        std::string start_line;
    };
    for (const Case& c :
         {Case{{""}, "[INFO] === Ombrant start (argv=['']) ==="},
          Case{{"a", "b", "c"}, "[INFO] === Ombrant start (argv=['a', 'b', 'c']) ==="}}) {
        SCOPED_TRACE(c.start_line);
        Machine m;
        ConfigValues v;
        v.disclaimer_accepted = "true";
        m.write_config(v);
        Running running(c.args);

        // Every argument is a session of its own, with its own box, one after the other.
        std::vector<std::string> wanted = {c.start_line};
        for (const std::string& arg : c.args) {
            SCOPED_TRACE(arg);
            auto box = xs.wait_for("Ombrant", running);
            ASSERT_TRUE(box) << "no error box; " << running.how_it_ended() << "; " << xs.state();
            EXPECT_FALSE(running.ended());
            EXPECT_FALSE(has_line(m.log_lines(), "[INFO] === Ombrant end ==="))
                << "ended under the box";
            EXPECT_TRUE(answer_until_gone(xs, *box, running, [&] { xs.answer_box(*box); }));
            wanted.insert(wanted.end(),
                          {"[INFO] Workflow for: " + arg,
                           "[INFO] Workflow result: ok=False msg=File not found:", arg});
        }
        wanted.push_back("[INFO] === Ombrant end ===");

        CapturedRun r = running.finish();
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto lines = m.log_lines();
        EXPECT_TRUE(in_order(lines, wanted)) << joined(lines);
        EXPECT_EQ(last_line(lines), "[INFO] === Ombrant end ===");
    }
}

TEST(Startup, DecliningTheDisclaimerLeavesTheTiffAndEndsTheProgram) {
    OMBRANT_REQUIRE_DISPLAY();
    OMBRANT_REQUIRE_X_TOOLS(xs);
    Machine m;
    const std::string tiff = m.photo("photo.tif");
    write_tiff_fixture(tiff, TiffFixture{});
    const FileState before = state_of(tiff);
    Running running({tiff});

    answer_the_disclaimer(xs, running, DisclaimerAnswer::decline);
    if (HasFatalFailure()) return;

    CapturedRun r = running.finish();
    ASSERT_FALSE(r.timed_out) << "a box or window was left waiting";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const FileState after = state_of(tiff);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mtime, before.mtime);
    EXPECT_FALSE(path_exists(m.photo("photo.json")));
    EXPECT_FALSE(path_exists(m.photo("photo.jpg")));
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
    EXPECT_NE(m.config().find("disclaimer_accepted = false\r\n"), std::string::npos) << m.config();
    const auto lines = m.log_lines();
    EXPECT_EQ(last_line(lines), "[INFO] Disclaimer declined: exiting.") << joined(lines);
    EXPECT_FALSE(has_line(lines, "[INFO] === Ombrant end ==="));
}

// The very first start: the settings file is there while the disclaimer is up; accepting
// records it and leads straight into the session on the argument, which here fails for
// want of ExifTool and says so in its box.
TEST(Startup, AcceptingOnTheFirstStartRecordsItAndRunsTheSession) {
    OMBRANT_REQUIRE_DISPLAY();
    OMBRANT_REQUIRE_X_TOOLS(xs);
    Machine m;
    m.install_nik();
    const std::string tiff = m.photo("photo.tif");
    write_tiff_fixture(tiff, TiffFixture{});
    // Nothing may find ExifTool: it is looked for beside the program, then by the setting.
    ASSERT_FALSE(is_file(path_join(build_dir(), "exiftool" + std::string(executable_suffix()))));
    Running running({tiff});

    ConfigValues first;
    first.nik_base_path = path_join(m.program_files, path_join("DxO", "Nik Collection 7"));
    answer_the_disclaimer(xs, running, DisclaimerAnswer::accept,
                          [&] { EXPECT_EQ(m.config(), config_text(first)); });
    if (HasFatalFailure()) return;

    auto box = xs.wait_for("Ombrant", running);
    ASSERT_TRUE(box) << "no error box; " << running.how_it_ended() << "; " << xs.state();
    ConfigValues accepted = first;
    accepted.disclaimer_accepted = "true";
    EXPECT_EQ(m.config(), config_text(accepted));
    EXPECT_TRUE(answer_until_gone(xs, *box, running, [&] { xs.answer_box(*box); }));

    CapturedRun r = running.finish();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto lines = m.log_lines();
    EXPECT_TRUE(in_order(lines, {"[INFO] Showing first-run disclaimer.",
                                 "[INFO] Disclaimer accepted.", "[INFO] Workflow for: " + tiff,
                                 "[INFO] Workflow result: ok=False msg=ExifTool not found.",
                                 "[INFO] === Ombrant end ==="}))
        << joined(lines);
    EXPECT_TRUE(path_exists(tiff));
}

// Accepting with a working set-up: the session runs to its end on the argument.
TEST(Startup, AcceptingLeadsIntoAWholeSessionOnTheArgument) {
    OMBRANT_REQUIRE_DISPLAY();
    OMBRANT_REQUIRE_X_TOOLS(xs);
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    Machine m;
    const NikLayout nik = m.install_nik();
    ConfigValues settings = ready_for_a_session(nik, exiftool);
    settings.disclaimer_accepted = "false";
    m.write_config(settings);
    const std::string tiff = m.photo("photo.tif");
    write_tiff_fixture(tiff, TiffFixture{});
    add_host_metadata(exiftool, tiff);
    Running running({tiff});

    answer_the_disclaimer(xs, running, DisclaimerAnswer::accept);
    if (HasFatalFailure()) return;

    CapturedRun r = running.finish();
    ASSERT_FALSE(r.timed_out) << "a window was left waiting";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    settings.disclaimer_accepted = "true";
    EXPECT_EQ(m.config(), config_text(settings));
    EXPECT_FALSE(path_exists(tiff));
    EXPECT_TRUE(is_file(m.photo("photo.json")));
    EXPECT_EQ(decode_jpeg(m.photo("photo.jpg")).width, 96u);
    const auto lines = m.log_lines();
    EXPECT_TRUE(
        in_order(lines, {"[INFO] Showing first-run disclaimer.", "[INFO] Disclaimer accepted.",
                         "[INFO] Workflow for: " + tiff, "[INFO] Workflow result: ok=True msg=done",
                         "[INFO] === Ombrant end ==="}))
        << joined(lines);
}

// ---- the help page installed beside the program

// The text a browser shows: tags dropped, character references decoded.
std::string shown_text(const std::string& page) {
    std::string out;
    for (size_t i = 0; i < page.size();) {
        if (page[i] == '<') {
            const size_t end = page.find('>', i);
            i = end == std::string::npos ? page.size() : end + 1;
        } else if (page[i] == '&') {
            const size_t end = page.find(';', i);
            const std::string name = page.substr(i + 1, end - i - 1);
            static const std::pair<const char*, const char*> named[] = {
                {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
            std::string text = "&";
            if (name.size() > 1 && name[0] == '#') {
                const long code = std::strtol(name.c_str() + 1, nullptr, 10);
                text.clear();
                append_utf8(text, code > 0 ? static_cast<char32_t>(code) : U'?');
            } else {
                for (auto [n, t] : named)
                    if (name == n) text = t;
                if (text == "&") text = "?"; // a named character no message holds
            }
            out += text;
            i = end == std::string::npos ? page.size() : end + 1;
        } else {
            out += page[i++];
        }
    }
    return out;
}

TEST(HelpPage, ExplainsEveryMessageInEveryLanguageAndNeedsNothingOnline) {
    const std::string path = get_help_path();
    ASSERT_TRUE(is_file(path)) << path << ": the build puts the page beside the program";
    const std::string page = read_file(path);
    const std::string text = shown_text(page);
    // A section per language and the switch between them.
    for (const auto& [lang, table] : TRANSLATIONS) {
        for (const std::string& needle : {"id=\"" + lang + "\"", "href=\"#" + lang + "\""})
            EXPECT_NE(page.find(needle), std::string::npos) << needle;
    }
    for (const char* outside : {"<script", "src=", "http:", "https:", "@import", "url("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    // Every error and status text of the catalogue, as the box shows it, the value left out.
    for (const auto& [lang, table] : TRANSLATIONS) {
        for (const auto& [key, message] : table) {
            if (!key.starts_with("err_") && !key.starts_with("status_") && key != "help_missing")
                continue;
            size_t from = 0;
            for (size_t at;; from = at + 3) {
                at = message.find("{0}", from);
                const std::string piece = message.substr(from, at - from);
                EXPECT_NE(text.find(piece), std::string::npos)
                    << lang << " " << key << ": " << piece;
                if (at == std::string::npos) break;
            }
        }
    }
}

} // namespace
