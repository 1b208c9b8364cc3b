// Edit sessions of the real program killed at every step, as a crash or a power cut
// would end them: first edits and re-edits, saved in place and exported, each killed
// (with its plug-in and ExifTool) right after one of its file events or at an instant
// stepped through the session; starts on several images killed in any of their
// sessions; and instances side by side on images of their own, some of them killed
// while the others go on. After every kill nothing may be lost: the TIFF as the host
// handed it over is still there byte for byte, beside its backup or in it; the sidecar
// is the old one or the new one, whole; no file under its final name is cut short; an
// instance that was not killed ends as if alone; and a session started afterwards on
// the same image ends as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "imaging/sidecar.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"
#include "tests/support/file_stamps.h"
#include "tests/support/process_tree.h"

namespace ombrant {
namespace {

using testing::TempDir;

// The size of the host's TIFF.
constexpr std::uint32_t W = 480, H = 320;

// What every run shares: the programs, the stand-in Nik install and the host's TIFF.
struct Shared {
    std::string exiftool, driver, ombrant, nik_base;
    std::string original; // the TIFF as the host hands it over
    std::int64_t original_mtime = 0;
    std::string fresh; // the host's next export of the same image, after a change there
    // Kills are timed by the session's own log records, not by file events (which come
    // too late on this system to time anything by).
    bool by_records = false;
};

// One kind of session, with what an undisturbed run of it leaves.
struct Scenario {
    std::string name;
    bool re_edit = false;
    bool export_mode = false;
    std::string sidecar_old, jpeg_old; // left by an earlier session (re-edits only)
    std::string jpeg_made;             // the JPEG of an undisturbed run
    std::string result;                // what the plug-in saves: the TIFF or the export file
    std::string sidecar_new;
};

// A photo folder and a data folder of their own for one run.
struct RunFolder {
    TempDir root;
    std::string photos = root.file("photos");
    std::string data = root.file("data");
    std::string tmp = root.file("tmp");
    std::string ombrant_dir = path_join(data, "Ombrant");
    std::string tiff = path_join(photos, "photo.tif");
    std::string sidecar = path_join(photos, "photo.json");
    std::string backup = tiff + ".Ombrant.bak";
    std::string export_file = path_join(photos, "photo_NIK.tif");
    std::string log = path_join(ombrant_dir, "Ombrant.log");

    RunFolder(const Shared& s, const Scenario& sc, bool delete_tiff) {
        for (const std::string& d : {photos, tmp, ombrant_dir})
            create_dirs(d);
        std::string ini = "[settings]\r\nnik_base_path = " + s.nik_base +
                          "\r\nnik_plugin = Silver Efex\r\nexiftool_path = " + s.exiftool +
                          "\r\njpeg_quality = 90\r\nconvert_to_srgb = true\r\ndelete_tiff = " +
                          (delete_tiff ? "true" : "false") +
                          "\r\nenable_log = true\r\nlanguage = en\r\n"
                          "disclaimer_accepted = true\r\nask_plugin = false\r\n";
        write_file(path_join(ombrant_dir, "config.ini"), ini);
        write_file(tiff, s.original);
        set_mtime(tiff, s.original_mtime);
        if (sc.re_edit) {
            write_file(sidecar, sc.sidecar_old);
            write_file(jpeg(sc), sc.jpeg_old);
        }
    }
    std::string jpeg(const Scenario& sc) const {
        return path_join(photos, sc.export_mode ? "photo_NIK.jpg" : "photo.jpg");
    }
    std::string result_file(const Scenario& sc) const {
        return sc.export_mode ? export_file : tiff;
    }
};

struct DriverRun {
    bool killed = false, exited = false, reaped = false;
    long long at_us = 0;
    std::vector<std::string> events; // "<what> <file>"
    std::vector<long long> event_us; // when each came, from the start
    std::string failure;
};

// When to kill: after the given occurrence of a file event, or at an instant.
struct KillAt {
    std::optional<std::string> event;
    long occurrence = 1;
    long long delay_us = 0;
    std::optional<long long> at_us;
    std::string describe() const {
        if (!event) return "at " + std::to_string(at_us.value_or(0)) + " us";
        return "after " + *event + " #" + std::to_string(occurrence) +
               (delay_us ? " + " + std::to_string(delay_us) + " us" : "");
    }
};

// One start of the real program under the kill driver, on the given TIFFs, with the data
// folder of `f` and the plug-in in one mode; killed at the given file event in the
// watched folders (or, by records, at a record of the data folder's log, when any folder
// is to be watched) or at an instant, or left to run to its end.
DriverRun drive_start(const Shared& s, const RunFolder& f, bool export_mode,
                      const std::vector<std::string>& watch, const std::vector<std::string>& tiffs,
                      const std::optional<KillAt>& kill = std::nullopt) {
    std::vector<std::string> argv{s.driver,
                                  "--env",
                                  "LOCALAPPDATA=" + f.data,
                                  "--env",
                                  "TMPDIR=" + f.tmp,
                                  "--env",
                                  "TMP=" + f.tmp,
                                  "--env",
                                  "TEMP=" + f.tmp,
                                  "--env",
                                  std::string("NIK_STANDIN_MODE=") +
                                      (export_mode ? "export" : "inplace"),
                                  "--env",
                                  "NIK_STANDIN_LOG",
                                  "--env",
                                  "DISPLAY",
                                  "--env",
                                  "WAYLAND_DISPLAY"};
    if (s.by_records && !watch.empty())
        argv.insert(argv.end(), {"--log", f.log});
    else
        for (const std::string& folder : watch)
            argv.insert(argv.end(), {"--watch", folder});
    if (kill && kill->event)
        argv.insert(argv.end(),
                    {"--kill-on", *kill->event, "--occurrence", std::to_string(kill->occurrence),
                     "--delay-us", std::to_string(kill->delay_us)});
    if (kill && kill->at_us)
        argv.insert(argv.end(), {"--kill-after-us", std::to_string(*kill->at_us)});
    argv.insert(argv.end(), {"--", s.ombrant});
    argv.insert(argv.end(), tiffs.begin(), tiffs.end());
    // A line per file event: a start on several images prints many thousands.
    CapturedRun r = run_captured(argv, std::chrono::seconds(120 * tiffs.size()), 64 << 20);
    DriverRun d;
    if (r.timed_out || r.exit_code != 0 || r.out_dropped) {
        d.failure = "kill driver: " + (r.timed_out     ? std::string("timed out")
                                       : r.out_dropped ? std::string("too much output")
                                                       : r.err);
        return d;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The driver's standard output is in text mode on Windows: its lines end in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream w(line);
        std::string word;
        w >> word;
        if (word == "event") {
            long n;
            long long at;
            w >> n >> at;
            std::string rest;
            std::getline(w, rest);
            d.event_us.push_back(at);
            d.events.push_back(rest.substr(rest.find_first_not_of(' ')));
        } else if (word == "killed") {
            d.killed = true;
            w >> d.at_us;
        } else if (word == "exited") {
            int code;
            d.exited = true;
            w >> code >> d.at_us;
        } else if (word == "reaped") {
            d.reaped = true;
        }
    }
    if (!d.reaped) d.failure = "kill driver did not collect every process: " + r.out;
    return d;
}

// One session of the real program on the folder's TIFF.
DriverRun drive(const Shared& s, const RunFolder& f, const Scenario& sc,
                const std::optional<KillAt>& kill = std::nullopt) {
    return drive_start(s, f, sc.export_mode, {f.photos}, {f.tiff}, kill);
}

std::optional<std::string> read_if_file(const std::string& path) {
    if (!is_file(path)) return std::nullopt;
    return read_file(path);
}

// libtiff reads every frame of the file, every row.
bool tiff_reads_whole(const std::string& path) {
    try {
        int n = testing::frame_count(path);
        if (n < 1) return false;
        for (int i = 0; i < n; ++i)
            testing::decode_frame(path, i);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// libjpeg decodes the whole image, and the file ends where a JPEG ends.
bool jpeg_reads_whole(const std::string& path, std::uint32_t width, std::uint32_t height) {
    try {
        std::string bytes = read_file(path);
        if (bytes.size() < 4 || bytes.substr(bytes.size() - 2) != "\xff\xd9") return false;
        testing::DecodedJpeg j = testing::decode_jpeg(path);
        return j.width == width && j.height == height;
    } catch (const std::exception&) {
        return false;
    }
}

bool is_prefix_of(const std::string& part, const std::string& whole) {
    return part.size() < whole.size() && whole.compare(0, part.size(), part) == 0;
}

// The log text with CR LF read as LF.
std::string log_text(const RunFolder& f) {
    std::string text = read_if_file(f.log).value_or("");
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// The "Workflow result:" records at or after `from` in the log, in order: the ok flag and
// the message. A record runs until the next line that begins with a time stamp. A record
// cut short by a kill in the middle of its write (the system may stop an append at a page
// boundary) runs straight into the next one: it is left out, and the next one read whole.
std::vector<std::pair<bool, std::string>> workflow_results(const std::string& log, size_t from) {
    const std::string head = "[INFO] Workflow result: ok=";
    std::vector<std::pair<bool, std::string>> out;
    for (size_t at = from; (at = log.find(head, at)) != std::string::npos;) {
        size_t ok_at = at + head.size();
        bool ok = log.compare(ok_at, 9, "True msg=") == 0;
        if (!ok && log.compare(ok_at, 10, "False msg=") != 0) {
            at = ok_at;
            continue;
        }
        size_t msg_at = log.find(" msg=", ok_at);
        msg_at += 5;
        size_t end = msg_at;
        for (;;) {
            end = log.find('\n', end);
            if (end == std::string::npos) break;
            bool stamp =
                end + 5 < log.size() && std::isdigit(static_cast<unsigned char>(log[end + 1])) &&
                std::isdigit(static_cast<unsigned char>(log[end + 4])) && log[end + 5] == '-';
            if (stamp) break;
            ++end;
        }
        at = msg_at;
        // Cut short in its message: the next record begins inside it.
        if (log.find(head, msg_at) < end) continue;
        out.emplace_back(
            ok, log.substr(msg_at, end == std::string::npos ? std::string::npos : end - msg_at));
    }
    return out;
}

// The last of them.
std::optional<std::pair<bool, std::string>> workflow_result(const std::string& log, size_t from) {
    std::vector<std::pair<bool, std::string>> all = workflow_results(log, from);
    if (all.empty()) return std::nullopt;
    return all.back();
}

// Where the session was when it was killed: the step named by its last record in `log`
// (the log from the session's start on), refined by the files on disk.
std::string kill_step(const std::string& log, const RunFolder& f, const Shared& s,
                      const DriverRun& d) {
    if (d.exited) return "after the end (the session ended before the kill)";
    struct Mark {
        const char* text;
        const char* step;
    };
    static const Mark marks[] = {
        {"] Workflow for: ", "start-up"},
        {"] Sidecar JSON present", "the backup copy"},
        {"] Original backed up to", "after the backup copy"},
        {"] Duplicating frame 0", "the scratch backup"},
        {"-tagsFromFile", "ExifTool: metadata restore"},
        {"-config", "ExifTool: recipe tag write"},
        {"] Launching Nik", "the plug-in run"},
        {"] Nik exited", "the outcome (backup restore or removal)"},
        {"] TIFF modified in place", "the recipe read and the sidecar write"},
        {"] Original restored from backup", "the recipe read and the sidecar write"},
        {"] Sidecar JSON written", "the JPEG write"},
        {"--icc_profile", "ExifTool: JPEG metadata copy"},
        {"] JPEG created", "before the deletion"},
        {"] TIFF deleted", "after the deletion"},
        {"] Workflow result", "after the end"},
    };
    std::string step = "before the log was opened";
    size_t best = 0;
    bool any = false;
    for (const Mark& m : marks) {
        size_t at = log.rfind(m.text);
        if (at != std::string::npos && (!any || at >= best)) {
            // Of two marks in one record, the more specific (later in the table) wins.
            best = at;
            step = m.step;
            any = true;
        }
    }
    auto exists = [&](const std::string& name) { return path_exists(path_join(f.photos, name)); };
    if (step == "the scratch backup") {
        if (exists("photo.tif.Pavolt.tmp"))
            step = "the scratch output";
        else if (read_if_file(f.tiff) != s.original)
            step = "the rename over the TIFF";
    }
    if (step == "the recipe read and the sidecar write" && exists("photo.json.omb-tmp"))
        step = "the sidecar write";
    if (step == "the JPEG write" && !exists("photo.jpg.omb-tmp") &&
        !exists("photo_NIK.jpg.omb-tmp"))
        step = "the JPEG write (before or after the encoder's file)";
    if (step.rfind("ExifTool", 0) == 0) {
        for (const DirEntry& e : list_dir(f.photos))
            if (e.name.ends_with("_exiftool_tmp")) step += " (while it writes)";
    }
    if (step == "the backup copy" && !exists("photo.tif.Ombrant.bak") &&
        exists("photo.tif.omb-tmp"))
        step = "the backup copy (partial file)";
    return step;
}

// The backups an earlier session left and a later one kept aside, by file name.
std::map<std::string, std::string> numbered_backups(const RunFolder& f) {
    std::map<std::string, std::string> out;
    for (const DirEntry& e : list_dir(f.photos))
        if (e.name.starts_with("photo.tif.Ombrant.") && e.name.ends_with(".bak") &&
            e.name != "photo.tif.Ombrant.bak")
            out[e.name] = read_file(path_join(f.photos, e.name));
    return out;
}

// What lies on disk at one moment.
struct Snapshot {
    std::optional<std::string> tiff, backup, export_file, sidecar, jpeg;
    std::map<std::string, std::string> numbered;
    bool tiff_whole = false, export_whole = false, jpeg_whole = false;
};

Snapshot take_snapshot(const RunFolder& f, const Scenario& sc, std::uint32_t w, std::uint32_t h) {
    Snapshot s;
    s.tiff = read_if_file(f.tiff);
    s.backup = read_if_file(f.backup);
    s.export_file = read_if_file(f.export_file);
    s.sidecar = read_if_file(f.sidecar);
    s.jpeg = read_if_file(f.jpeg(sc));
    s.numbered = numbered_backups(f);
    s.tiff_whole = s.tiff && tiff_reads_whole(f.tiff);
    s.export_whole = s.export_file && tiff_reads_whole(f.export_file);
    s.jpeg_whole = s.jpeg && jpeg_reads_whole(f.jpeg(sc), w, h);
    return s;
}

// The plug-in saves by writing the file in place, so a kill while it writes can leave
// its own save cut short; that is the plug-in's doing, not ours.
bool plugin_save_cut_short(const Scenario& sc, const Snapshot& k, const std::string& step) {
    if (step != "the plug-in run") return false;
    const std::optional<std::string>& saved = sc.export_mode ? k.export_file : k.tiff;
    return saved && is_prefix_of(*saved, sc.result);
}

// The checks after a kill; each problem found is one text.
std::vector<std::string> check_after_kill(const Shared& s, const Scenario& sc, const Snapshot& k,
                                          const std::string& step) {
    std::vector<std::string> problems;
    const bool original_kept = k.tiff == s.original || k.backup == s.original;

    // The plug-in's own save writes the TIFF in place; until that is done only an
    // interrupted save of the plug-in itself can leave a cut-short TIFF.
    const bool plugin_saved_in_place = !sc.export_mode && k.tiff == sc.result;
    const bool plugin_cut_short = plugin_save_cut_short(sc, k, step);
    const bool new_products = k.sidecar == sc.sidecar_new && k.jpeg_whole && k.jpeg != sc.jpeg_old;

    if (!original_kept) {
        bool superseded_by_save = plugin_saved_in_place || (plugin_cut_short && !sc.export_mode);
        bool result_done = !sc.export_mode && !k.tiff && new_products;
        if (!superseded_by_save && !result_done)
            problems.push_back("the TIFF as received is neither at its path nor in the backup");
    }
    if (sc.export_mode && !k.tiff) problems.push_back("the TIFF is gone after an export session");
    if (k.tiff && k.tiff != s.original && k.tiff != sc.result && !k.tiff_whole && !plugin_cut_short)
        problems.push_back("the TIFF is not whole");
    if (k.backup && k.backup != s.original)
        problems.push_back("the backup holds something else than the TIFF as received");
    if (k.export_file && k.export_file != sc.result && !plugin_cut_short)
        problems.push_back("the export file is neither the plug-in's save nor absent");
    if (sc.export_mode && !k.export_file && k.sidecar == sc.sidecar_new && !k.jpeg_whole)
        problems.push_back("the export file was deleted before its JPEG was whole");
    if (!sc.export_mode && !k.tiff && !new_products)
        problems.push_back("the TIFF was deleted before its JPEG and sidecar were written");

    bool sidecar_ok =
        (!k.sidecar && !sc.re_edit) || k.sidecar == sc.sidecar_old || k.sidecar == sc.sidecar_new;
    if (!sidecar_ok)
        problems.push_back(k.sidecar ? "the sidecar is neither the old one nor the new one"
                                     : "the sidecar is gone");
    if (k.jpeg && k.jpeg != sc.jpeg_old && !k.jpeg_whole)
        problems.push_back("the JPEG is not whole");
    if (sc.re_edit && !k.jpeg) problems.push_back("the earlier JPEG is gone");
    return problems;
}

// Text of one run for the failure messages.
struct Tally {
    std::mutex lock;
    std::map<std::string, int> by_step, follow_ups, leftovers;
    int kept_aside = 0;       // earlier originals the next session kept under a numbered name
    int plugin_cut_short = 0; // kills that caught the plug-in writing its own save
    std::vector<std::string> problems;
    int kills = 0, runs = 0, sessions = 0;
    // Kills timed by an event (a file event or a log record) asked for, and those of them
    // that met a session still going. Kills at an instant are left out: where they fall
    // depends on how fast the machine runs the session at that moment.
    int planned = 0, landed = 0;
};

// One run as the tally counts it: what was run, where it was killed, the step the kill
// met (end_step: the one a kill after the last session meets) and what ran after it.
struct RunRecord {
    const std::string& kind;
    const KillAt& at;
    bool killed;
    const std::string& step;
    std::string_view end_step;
    const std::string& follow_up;
};

void record_run(Tally& tally, const RunRecord& r, const std::vector<std::string>& problems) {
    std::lock_guard<std::mutex> g(tally.lock);
    ++tally.runs;
    if (r.killed) ++tally.kills;
    if (r.at.event) {
        ++tally.planned;
        if (r.killed && !r.step.starts_with(r.end_step)) ++tally.landed;
    }
    ++tally.by_step[r.kind + ": " + r.step];
    if (!r.follow_up.empty()) ++tally.follow_ups[r.follow_up];
    const std::string where = r.kind + ", " + r.at.describe() + " (" + r.step + "): ";
    for (const std::string& p : problems)
        tally.problems.push_back(where + p);
}

// The TIFF as received lies at its path, in the backup or under a numbered name.
bool holds_original(const Shared& s, const Snapshot& x) {
    if (x.tiff == s.original || x.backup == s.original) return true;
    for (const auto& [name, bytes] : x.numbered)
        if (bytes == s.original) return true;
    return false;
}

// The checks on an image whose session after a kill ended "done"; `before` is what lay
// on disk when that session started.
void check_done(const Shared& s, const Scenario& sc, const RunFolder& f, const Snapshot& before,
                const std::string& which, std::vector<std::string>& problems, Tally& tally) {
    Snapshot a = take_snapshot(f, sc, W, H);
    try {
        check_json(read_sidecar(f.sidecar));
    } catch (const std::exception& e) {
        problems.push_back(which + ": the sidecar does not read: " + e.what());
    }
    if (!a.jpeg_whole) problems.push_back(which + ": its JPEG is not whole");
    if (sc.export_mode) {
        if (a.tiff != before.tiff) problems.push_back(which + ": the TIFF was not restored");
        if (a.export_file) problems.push_back(which + ": the export file was kept");
    } else if (a.tiff || a.backup) {
        problems.push_back(which + ": the TIFF or its backup was left");
    }
    // What else the killed session left beside the image, once a session has ended.
    for (const DirEntry& e : list_dir(f.photos)) {
        static const std::vector<std::string> products = {"photo.tif", "photo.json", "photo.jpg",
                                                          "photo_NIK.jpg"};
        if (std::find(products.begin(), products.end(), e.name) != products.end()) continue;
        // The killed session's original, kept aside by the next one.
        if (a.numbered.count(e.name)) {
            if (a.numbered.at(e.name) != s.original)
                problems.push_back(which + ": " + e.name +
                                   " holds something else than the TIFF as received");
            std::lock_guard<std::mutex> g(tally.lock);
            ++tally.kept_aside;
            continue;
        }
        // Every scratch file is reused by the next write or removed.
        problems.push_back(which + ": left " + e.name + " behind");
        std::lock_guard<std::mutex> g(tally.lock);
        ++tally.leftovers[e.name];
    }
    bool kept_before = before.tiff == s.original || before.backup == s.original;
    bool kept_after = holds_original(s, a);
    // A session that completed an in-place edit of the very TIFF as received has no
    // more use for it; anywhere else it must survive the next session.
    bool consumed = !sc.export_mode && before.tiff == s.original;
    if (kept_before && !kept_after && !consumed)
        problems.push_back(which + ": the TIFF as received was lost");
}

// After the kill the next session runs on the host's fresh export of the image, or on
// what the kill left (a user starting the program again on the same file).
void run_one(const Shared& s, const Scenario& sc, const KillAt& at, bool fresh_tiff, Tally& tally) {
    RunFolder f(s, sc, true);
    std::vector<std::string> problems;
    std::string step;
    std::string follow_up;
    bool was_killed = false;
    auto finish = [&] {
        record_run(tally, {sc.name, at, was_killed, step, "after the end", follow_up}, problems);
    };

    DriverRun killed = drive(s, f, sc, at);
    if (!killed.failure.empty()) {
        problems.push_back(killed.failure);
        return finish();
    }
    was_killed = killed.killed;
    {
        std::lock_guard<std::mutex> g(tally.lock);
        tally.sessions += 2; // the killed one and the next
    }
    step = kill_step(log_text(f), f, s, killed);
    Snapshot k = take_snapshot(f, sc, W, H);
    problems = check_after_kill(s, sc, k, step);
    if (plugin_save_cut_short(sc, k, step)) {
        std::lock_guard<std::mutex> g(tally.lock);
        ++tally.plugin_cut_short;
    }

    // The host hands the image over afresh; or, on what the kill left, only when the TIFF
    // is gone (the session had done its work).
    if (fresh_tiff) {
        write_file(f.tiff, s.fresh);
    } else if (!k.tiff && !sc.export_mode) {
        write_file(f.tiff, s.original);
        set_mtime(f.tiff, s.original_mtime);
    }
    Snapshot before = take_snapshot(f, sc, W, H);
    // A session started afterwards on the same image, as the user would start it.
    size_t from = log_text(f).size();
    DriverRun next = drive(s, f, sc);
    if (!next.failure.empty()) {
        problems.push_back("the next session: " + next.failure);
        return finish();
    }
    auto r = workflow_result(log_text(f), from);
    if (!r) {
        problems.push_back("the next session logged no result");
        return finish();
    }
    const std::string on = fresh_tiff ? " (on the host's fresh TIFF)" : " (on what the kill left)";
    if (r->first && r->second == "done") {
        follow_up = "completed" + on;
        check_done(s, sc, f, before, "the next session", problems, tally);
    } else {
        // On a TIFF the plug-in's own save cut short, the plug-in may find nothing to open,
        // or, on a re-edit, the preparation nothing to read; the original is kept aside.
        const bool cut_short = !fresh_tiff && before.tiff && !before.tiff_whole;
        if (cut_short && r->first && r->second == "no_edits") {
            follow_up = "no edits (the plug-in could not read the TIFF its own save cut short)";
        } else if (cut_short && !r->first &&
                   r->second.rfind("Error preparing the TIFF for Nik:\n", 0) == 0) {
            follow_up = "not prepared (the TIFF the plug-in's own save cut short does not read)";
        } else {
            follow_up =
                std::string("failed") + on + ": " + r->second.substr(0, r->second.find('\n'));
            problems.push_back("the next session ended with ok=" +
                               std::string(r->first ? "True" : "False") + " msg=" + r->second);
        }
        if (holds_original(s, before) && !holds_original(s, take_snapshot(f, sc, W, H)))
            problems.push_back("the next session lost the TIFF as received");
    }
    finish();
}

// The next start on every image of `f` at once, each on the host's fresh TIFF: one
// start on all of them, or one instance per image side by side. Every session must end
// "done" and leave what a session ends with.
void next_sessions_on_fresh_tiffs(const Shared& s, const std::vector<const Scenario*>& images,
                                  const std::vector<std::unique_ptr<RunFolder>>& f,
                                  const std::vector<size_t>& which, bool one_start,
                                  std::vector<std::string>& problems, std::string& follow_up,
                                  Tally& tally) {
    const RunFolder& data = *f[0];
    std::vector<Snapshot> before(f.size());
    std::vector<std::string> tiffs, photos;
    for (size_t i : which) {
        write_file(f[i]->tiff, s.fresh);
        before[i] = take_snapshot(*f[i], *images[i], W, H);
        tiffs.push_back(f[i]->tiff);
        photos.push_back(f[i]->photos);
    }
    size_t from = log_text(data).size();
    std::vector<DriverRun> runs(which.size());
    if (one_start) {
        runs[0] = drive_start(s, data, images[which[0]]->export_mode, photos, tiffs);
        runs.resize(1);
    } else {
        std::vector<std::thread> instances;
        for (size_t n = 0; n < which.size(); ++n)
            instances.emplace_back([&, n] {
                runs[n] =
                    drive_start(s, data, images[which[n]]->export_mode, {photos[n]}, {tiffs[n]});
            });
        for (std::thread& t : instances)
            t.join();
    }
    for (const DriverRun& d : runs)
        if (!d.failure.empty()) problems.push_back("the next session: " + d.failure);
    {
        std::lock_guard<std::mutex> g(tally.lock);
        tally.sessions += static_cast<int>(which.size());
    }
    std::vector<std::pair<bool, std::string>> results = workflow_results(log_text(data), from);
    bool all_done = results.size() == which.size();
    for (const auto& [ok, msg] : results)
        if (!ok || msg != "done") {
            all_done = false;
            problems.push_back("a next session ended with ok=" +
                               std::string(ok ? "True" : "False") + " msg=" + msg);
        }
    if (results.size() != which.size())
        problems.push_back(std::to_string(which.size()) + " next sessions logged " +
                           std::to_string(results.size()) + " results");
    follow_up = (all_done ? "completed" : "failed") +
                std::string(one_start ? " (one start on the host's fresh TIFFs)"
                                      : " (side by side, on the host's fresh TIFFs)");
    for (size_t i : which)
        check_done(s, *images[i], *f[i], before[i],
                   "the next session on image " + std::to_string(i + 1), problems, tally);
}

// Where an instance side by side was killed. The log is shared, so its own file events
// tell: the plug-in is the only one that writes the TIFF or the export file in place.
std::string side_kill_step(const Shared& s, const Scenario& sc, const DriverRun& d) {
    if (d.exited) return "after the end (the session ended before the kill)";
    if (s.by_records) return "at an instant (the shared log does not tell whose records)";
    if (d.events.empty()) return "before its first file event";
    const std::string& last = d.events.back();
    const std::string saved = sc.export_mode ? "photo_NIK.tif" : "photo.tif";
    for (const char* what : {"CREATE ", "MODIFY "})
        if (last == what + saved) return "the plug-in run";
    return "after " + last;
}

// Several images handed over in one start (a host exporting a selection), the program
// killed once, in any of its sessions; then the host exports them all again and starts
// the program on all of them once more.
void run_one_start(const Shared& s, const std::vector<const Scenario*>& images, const KillAt& at,
                   Tally& tally) {
    const bool export_mode = images[0]->export_mode;
    std::vector<std::unique_ptr<RunFolder>> f;
    std::vector<std::string> photos, tiffs;
    for (const Scenario* sc : images) {
        f.push_back(std::make_unique<RunFolder>(s, *sc, true));
        photos.push_back(f.back()->photos);
        tiffs.push_back(f.back()->tiff);
    }
    const RunFolder& data = *f[0]; // the data folder of the start
    const std::string kind = "one start on " + std::to_string(images.size()) + " images" +
                             (export_mode ? ", export" : ", in place");
    std::vector<std::string> problems;
    std::string step = "?", follow_up;
    bool was_killed = false;
    auto finish = [&] {
        const std::string end = "image " + std::to_string(images.size()) + ": after the end";
        record_run(tally, {kind, at, was_killed, step, end, follow_up}, problems);
    };

    DriverRun killed = drive_start(s, data, export_mode, photos, tiffs, at);
    if (!killed.failure.empty()) {
        problems.push_back(killed.failure);
        return finish();
    }
    was_killed = killed.killed;
    // The session the kill met is the last one the log names; those before it ended.
    const std::string log = log_text(data);
    const std::string mark = "] Workflow for: ";
    size_t current = 0, from = 0;
    if (size_t m = log.rfind(mark); m != std::string::npos) {
        size_t b = m + mark.size();
        std::string path = log.substr(b, log.find('\n', b) - b);
        current = static_cast<size_t>(std::find(tiffs.begin(), tiffs.end(), path) - tiffs.begin());
        from = m;
        if (current == tiffs.size()) {
            problems.push_back("the log names a session on " + path);
            return finish();
        }
    }
    {
        std::lock_guard<std::mutex> g(tally.lock);
        tally.sessions += static_cast<int>(current + 1);
    }
    const std::string current_step = kill_step(log.substr(from), *f[current], s, killed);
    step = "image " + std::to_string(current + 1) + ": " + current_step;
    std::vector<std::pair<bool, std::string>> ended = workflow_results(log.substr(0, from), 0);
    if (ended.size() != current)
        problems.push_back(std::to_string(current) + " sessions before the kill logged " +
                           std::to_string(ended.size()) + " results");
    for (const auto& [ok, msg] : ended)
        if (!ok || msg != "done")
            problems.push_back("a session before the kill ended with msg=" + msg);
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string image = "image " + std::to_string(i + 1) + ": ";
        const std::string at_step = i < current    ? "after the end"
                                    : i == current ? current_step
                                                   : "before its session";
        Snapshot k = take_snapshot(*f[i], *images[i], W, H);
        for (const std::string& p : check_after_kill(s, *images[i], k, at_step))
            problems.push_back(image + p);
        if (i > current && (k.tiff != s.original || k.backup))
            problems.push_back(image + "touched before its session began");
        if (plugin_save_cut_short(*images[i], k, at_step)) {
            std::lock_guard<std::mutex> g(tally.lock);
            ++tally.plugin_cut_short;
        }
    }

    std::vector<size_t> all(images.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    next_sessions_on_fresh_tiffs(s, images, f, all, true, problems, follow_up, tally);
    finish();
}

// Several instances at once, each on an image of its own (a host may start one program
// per image), sharing the data folder. Those with a kill are killed at their instant; the
// others must end as if alone. Then each killed image gets the host's fresh TIFF and a
// session of its own, all of them again at once.
void run_side_by_side(const Shared& s, const std::vector<const Scenario*>& images,
                      const std::vector<std::optional<KillAt>>& kills, Tally& tally) {
    std::vector<std::unique_ptr<RunFolder>> f;
    for (const Scenario* sc : images)
        f.push_back(std::make_unique<RunFolder>(s, *sc, true));
    const RunFolder& data = *f[0];
    const std::string kind = std::to_string(images.size()) + " side by side";
    std::vector<std::string> problems;
    std::string follow_up;
    std::vector<std::string> steps;

    std::vector<DriverRun> runs(images.size());
    std::vector<std::thread> instances;
    for (size_t i = 0; i < images.size(); ++i)
        instances.emplace_back([&, i] {
            runs[i] = drive_start(s, data, images[i]->export_mode, {f[i]->photos}, {f[i]->tiff},
                                  kills[i]);
        });
    for (std::thread& t : instances)
        t.join();

    std::vector<size_t> killed;
    size_t survivors = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        const Scenario& sc = *images[i];
        const std::string image = "image " + std::to_string(i + 1) + " (" + sc.name + "): ";
        if (!runs[i].failure.empty()) {
            problems.push_back(image + runs[i].failure);
            continue;
        }
        const std::string step = side_kill_step(s, sc, runs[i]);
        Snapshot k = take_snapshot(*f[i], sc, W, H);
        for (const std::string& p : check_after_kill(s, sc, k, step))
            problems.push_back(image + p);
        if (plugin_save_cut_short(sc, k, step)) {
            std::lock_guard<std::mutex> g(tally.lock);
            ++tally.plugin_cut_short;
        }
        if (runs[i].killed) {
            killed.push_back(i);
            steps.push_back(sc.name + ": " + step);
            continue;
        }
        // Not killed: what it left is what a session alone leaves.
        ++survivors;
        if (k.sidecar != sc.sidecar_new)
            problems.push_back(image + "its sidecar is not the new one");
        if (!k.jpeg_whole || k.jpeg == sc.jpeg_old) problems.push_back(image + "no new JPEG");
        if (sc.export_mode ? k.tiff != s.original || k.export_file : k.tiff || k.backup)
            problems.push_back(image +
                               "its TIFF, backup or export file is not as a session leaves them");
    }
    {
        std::lock_guard<std::mutex> g(tally.lock);
        tally.sessions += static_cast<int>(images.size());
    }
    // Every session that ended, ended "done": a competitor never made one fail.
    std::vector<std::pair<bool, std::string>> results = workflow_results(log_text(data), 0);
    if (results.size() < survivors)
        problems.push_back(std::to_string(survivors) + " instances ended but " +
                           std::to_string(results.size()) + " results were logged");
    for (const auto& [ok, msg] : results)
        if (!ok || msg != "done") problems.push_back("an instance ended with msg=" + msg);

    if (!killed.empty())
        next_sessions_on_fresh_tiffs(s, images, f, killed, false, problems, follow_up, tally);

    std::lock_guard<std::mutex> g(tally.lock);
    ++tally.runs;
    tally.kills += static_cast<int>(killed.size());
    for (const std::optional<KillAt>& k : kills)
        if (k && k->event) ++tally.planned;
    for (size_t i : killed)
        if (kills[i] && kills[i]->event) ++tally.landed;
    for (const std::string& step : steps)
        ++tally.by_step[kind + ", " + step];
    if (killed.empty()) ++tally.by_step[kind + ", every instance ended before its kill"];
    if (!follow_up.empty()) ++tally.follow_ups[follow_up];
    std::string where = kind + " (";
    for (size_t i = 0; i < images.size(); ++i)
        where += (i ? "; " : "") + images[i]->name + ", " +
                 (kills[i] ? kills[i]->describe() : std::string("not killed"));
    where += "): ";
    for (const std::string& p : problems)
        tally.problems.push_back(where + p);
}

// The kills at file events: right after each event that is not a write, and halfway
// through each run of writes to one file (timed from the event before it).
std::vector<KillAt> kills_at_events(const DriverRun& undisturbed) {
    const std::vector<std::string>& ev = undisturbed.events;
    std::vector<KillAt> picked;
    std::map<std::string, long> occurrences;
    std::vector<long> occurrence(ev.size());
    for (size_t i = 0; i < ev.size(); ++i)
        occurrence[i] = ++occurrences[ev[i]];
    for (size_t i = 0; i < ev.size();) {
        if (ev[i].rfind("MODIFY ", 0) != 0) {
            picked.push_back({ev[i], occurrence[i], 0, std::nullopt});
            ++i;
            continue;
        }
        size_t j = i;
        while (j < ev.size() && ev[j] == ev[i])
            ++j;
        if (i > 0 && j - i >= 2) {
            long long mid = (undisturbed.event_us[i] + undisturbed.event_us[j - 1]) / 2;
            picked.push_back(
                {ev[i - 1], occurrence[i - 1], mid - undisturbed.event_us[i - 1], std::nullopt});
        }
        i = j;
    }
    return picked;
}

// Kills right after `n` of the log records of an undisturbed run (drawn at random, the
// start's and end's own records left out), each delayed by a random part of the first
// half of the time to the record after it: a session that now runs faster than the
// undisturbed one still meets most of them.
std::vector<KillAt> records_sample(const DriverRun& undisturbed, size_t n, std::mt19937_64& rng) {
    const std::vector<std::string>& ev = undisturbed.events;
    std::vector<KillAt> all;
    std::map<std::string, long> occurrences;
    for (size_t i = 0; i < ev.size(); ++i) {
        long occurrence = ++occurrences[ev[i]];
        if (ev[i].find(" Workflow result") != std::string::npos ||
            ev[i].find(" ===") != std::string::npos)
            continue;
        long long gap =
            i + 1 < ev.size() ? undisturbed.event_us[i + 1] - undisturbed.event_us[i] : 0;
        all.push_back({ev[i], occurrence, gap, std::nullopt});
    }
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min(n, all.size()));
    std::uniform_real_distribution<double> part(0.0, 0.5);
    for (KillAt& k : all)
        k.delay_us = static_cast<long long>(static_cast<double>(k.delay_us) * part(rng));
    return all;
}

// The programs, a stand-in Nik install and a host-like TIFF, under `work`.
Shared make_world(const TempDir& work, const std::string& exiftool) {
    Shared s;
    s.exiftool = exiftool;
    s.driver = testing::tool_path("kill_driver");
    s.ombrant = path_join(testing::build_dir(), "ombrant" + std::string(executable_suffix()));
    EXPECT_TRUE(is_file(s.driver)) << s.driver;
    EXPECT_TRUE(is_file(s.ombrant)) << s.ombrant;
    create_dirs(work.file("nik"));
    s.nik_base = testing::make_nik_layout(work.file("nik")).base;
    testing::TiffFixture fx;
    fx.width = W;
    fx.height = H;
    fx.noise = true;
    std::string host = work.file("host.tif");
    testing::write_tiff_fixture(host, fx);
    testing::add_host_metadata(exiftool, host);
    s.original = read_file(host);
    s.original_mtime = file_status(host).mtime - 5000000000LL; // handed over a while ago
    EXPECT_EQ(testing::run_program(
                  {exiftool, "-q", "-overwrite_original", "-IFD0:Artist=exported again", host})
                  .exit_code,
              0);
    s.fresh = read_file(host);
    return s;
}

TEST(KillSteps, NothingIsLostWhereverASessionIsKilled) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    ASSERT_TRUE(process_tree_supported());

    TempDir work;
    Shared s = make_world(work, exiftool);
    if (HasFailure()) return;
    // Where file events come late, the kills are timed by the session's log records. Each
    // ExifTool run there costs seconds (wine), so the plan takes a sample of the kill points
    // and fewer runs go at once.
    s.by_records = !file_events_timely();

    // The four kinds of session, each first run undisturbed: once keeping the result
    // file (its bytes are what the plug-in saves), once as the kill runs go.
    std::vector<Scenario> scenarios(4);
    for (int i = 0; i < 4; ++i) {
        scenarios[i].re_edit = i >= 2;
        scenarios[i].export_mode = i % 2 == 1;
        scenarios[i].name =
            std::string(i >= 2 ? "re-edit" : "first edit") + (i % 2 ? ", export" : ", in place");
    }
    // The first edits run at once, then the re-edits that start from what they made; each
    // session twice at once, so the timed runs go at about the pace of the kill runs.
    std::vector<DriverRun> undisturbed(scenarios.size());
    std::vector<std::string> failures(scenarios.size());
    auto run_undisturbed = [&](size_t i) {
        Scenario& sc = scenarios[i];
        if (sc.re_edit) {
            const Scenario& first = scenarios[sc.export_mode ? 1 : 0];
            sc.sidecar_old = first.sidecar_new;
            sc.jpeg_old = first.jpeg_made;
        }
        RunFolder keep(s, sc, false), timed(s, sc, true);
        DriverRun kept;
        std::thread beside([&] { kept = drive(s, keep, sc); });
        undisturbed[i] = drive(s, timed, sc);
        beside.join();
        std::string& fail = failures[i];
        for (const DriverRun* d : {&kept, &undisturbed[i]})
            if (!d->failure.empty()) fail += d->failure + "\n";
        for (const RunFolder* f : {&keep, &timed})
            if (workflow_result(log_text(*f), 0) != std::make_pair(true, std::string("done")))
                fail += sc.name + " did not end done:\n" + log_text(*f);
        if (!fail.empty()) return;
        sc.result = read_file(keep.result_file(sc));
        sc.sidecar_new = read_file(keep.sidecar);
        // A later re-edit finds this session's JPEG beside the TIFF.
        sc.jpeg_made = read_file(keep.jpeg(sc));
        if (read_file(timed.sidecar) != sc.sidecar_new) fail += sc.name + ": another sidecar\n";
    };
    for (size_t first : {0, 2}) {
        std::thread other([&] { run_undisturbed(first + 1); });
        run_undisturbed(first);
        other.join();
        for (size_t i : {first, first + 1})
            ASSERT_TRUE(failures[i].empty()) << failures[i];
    }

    // The kill plan: right after each file event of an undisturbed run, and at instants
    // stepped evenly through the session with a random offset within each step.
    enum class Layout { alone, one_start, side_by_side };
    struct Kill {
        Layout layout = Layout::alone;
        std::vector<const Scenario*> images; // one unless started together
        KillAt at;                           // the kill of the program (side by side: none)
        std::vector<std::optional<KillAt>> instance_kills; // side by side, per instance
        bool fresh_tiff = false;
    };
    std::vector<Kill> plan;
    // OMBRANT_KILL_SEED replays a run's draws: the same offsets within each step, the
    // same order. The instants are fractions of this machine's own undisturbed runs.
    std::uint64_t seed = std::random_device{}();
    if (auto given = get_env("OMBRANT_KILL_SEED"); given && !given->empty()) {
        size_t used = 0;
        try {
            seed = std::stoull(*given, &used);
        } catch (const std::exception&) {
        }
        ASSERT_EQ(used, given->size()) << "OMBRANT_KILL_SEED is not a number: " << *given;
    }
    std::cout << "kill seed " << seed << " (OMBRANT_KILL_SEED=" << seed << " replays it)\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 rng(seed);
    // OMBRANT_KILL_SCALE (a whole number, 1 by default) multiplies every count of kills
    // below, for a longer run than the suite's sample.
    int scale = 1;
    if (auto given = get_env("OMBRANT_KILL_SCALE"); given && !given->empty()) {
        size_t used = 0;
        try {
            scale = std::stoi(*given, &used);
        } catch (const std::exception&) {
        }
        ASSERT_TRUE(used == given->size() && scale >= 1)
            << "OMBRANT_KILL_SCALE is not a whole number above 0: " << *given;
    }
    const int TIME_STEPS = (s.by_records ? 3 : 20) * scale;
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (size_t i = 0; i < scenarios.size(); ++i) {
        std::vector<KillAt> at_events = kills_at_events(undisturbed[i]);
        if (s.by_records) {
            // A sample of the records, each kill somewhere before the next record is due.
            at_events = records_sample(undisturbed[i], 5 * static_cast<size_t>(scale), rng);
        }
        for (const KillAt& k : at_events)
            plan.push_back({Layout::alone, {&scenarios[i]}, k, {}, false});
        // Sessions run slower side by side than alone: step a little past the end.
        double span = static_cast<double>(undisturbed[i].at_us) * 1.15;
        for (int step = 0; step < TIME_STEPS; ++step) {
            KillAt k;
            k.at_us = static_cast<long long>(span * (step + jitter(rng)) / TIME_STEPS);
            plan.push_back({Layout::alone, {&scenarios[i]}, k, {}, false});
        }
    }
    // Every other kill of a session alone, the next session gets the host's fresh TIFF.
    for (size_t i = 0; i < plan.size(); ++i)
        plan[i].fresh_tiff = i % 2 == 0;

    // Starts on three images (first edits and re-edits drawn at random, the plug-in in one
    // mode for all), killed right after a file event of one of their sessions or at an
    // instant within the whole start.
    auto index_of = [&](const Scenario* sc) { return static_cast<size_t>(sc - scenarios.data()); };
    constexpr size_t IMAGES = 3;
    const int STARTS = (s.by_records ? 1 : 6) * scale;
    for (bool export_mode : {false, true})
        for (int n = 0; n < STARTS; ++n) {
            Kill k{Layout::one_start, {}, {}, {}, false};
            for (size_t i = 0; i < IMAGES; ++i)
                k.images.push_back(&scenarios[(pick(2) ? 2 : 0) + (export_mode ? 1 : 0)]);
            if (n % 2 == 0) {
                // The same event in the sessions before counts towards its occurrence.
                size_t in = pick(IMAGES);
                const DriverRun& alone = undisturbed[index_of(k.images[in])];
                std::vector<KillAt> events = s.by_records
                                                 ? records_sample(alone, alone.events.size(), rng)
                                                 : kills_at_events(alone);
                k.at = events[pick(events.size())];
                for (size_t i = 0; i < in; ++i) {
                    const std::vector<std::string>& ev = undisturbed[index_of(k.images[i])].events;
                    k.at.occurrence += std::count(ev.begin(), ev.end(), *k.at.event);
                }
            } else {
                double span = 0;
                for (const Scenario* sc : k.images)
                    span += static_cast<double>(undisturbed[index_of(sc)].at_us);
                k.at.at_us = static_cast<long long>(span * 1.15 * jitter(rng));
            }
            plan.push_back(k);
        }

    // Three instances at once on images of their own, of any kind; each killed or not at
    // random, at least one: right after one of its file events, or at an instant within
    // its session as it runs side by side.
    const int SIDE_BY_SIDE = (s.by_records ? 2 : 6) * scale;
    for (int n = 0; n < SIDE_BY_SIDE; ++n) {
        Kill k{Layout::side_by_side, {}, {}, {}, false};
        size_t always = pick(IMAGES);
        for (size_t i = 0; i < IMAGES; ++i) {
            const Scenario* sc = &scenarios[pick(scenarios.size())];
            k.images.push_back(sc);
            if (i != always && pick(2)) {
                k.instance_kills.emplace_back();
                continue;
            }
            const DriverRun& alone = undisturbed[index_of(sc)];
            KillAt at;
            // The log is shared side by side: its records do not tell whose they are.
            if (!s.by_records && pick(2)) {
                std::vector<KillAt> events = kills_at_events(alone);
                at = events[pick(events.size())];
            } else {
                at.at_us =
                    static_cast<long long>(static_cast<double>(alone.at_us) * 1.5 * jitter(rng));
            }
            k.instance_kills.push_back(at);
        }
        plan.push_back(k);
    }
    std::shuffle(plan.begin(), plan.end(), rng);

    Tally tally;
    std::atomic<size_t> next{0};
    unsigned workers = s.by_records ? std::clamp(std::thread::hardware_concurrency() / 2, 2u, 6u)
                                    : std::clamp(std::thread::hardware_concurrency(), 2u, 12u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < plan.size();) {
                const Kill& k = plan[i];
                try {
                    if (k.layout == Layout::alone)
                        run_one(s, *k.images[0], k.at, k.fresh_tiff, tally);
                    else if (k.layout == Layout::one_start)
                        run_one_start(s, k.images, k.at, tally);
                    else
                        run_side_by_side(s, k.images, k.instance_kills, tally);
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> g(tally.lock);
                    tally.problems.push_back(k.images[0]->name + ": " + e.what());
                }
            }
        });
    for (std::thread& t : pool)
        t.join();

    std::ostringstream summary;
    summary << tally.runs << " runs, " << tally.kills << " killed mid-session, " << tally.sessions
            << " sessions in all\n";
    summary << tally.landed << " of " << tally.planned
            << " kills timed by an event landed before their session's end\n";
    for (const auto& [step, n] : tally.by_step)
        summary << "  " << n << "  killed during " << step << "\n";
    summary << tally.plugin_cut_short << " kills caught the plug-in writing its own save\n";
    summary << "the next session:\n";
    for (const auto& [what, n] : tally.follow_ups)
        summary << "  " << n << "  " << what << "\n";
    summary << tally.kept_aside << " earlier originals kept under a numbered name\n";
    summary << "left beside the image after a completed session:\n";
    for (const auto& [name, n] : tally.leftovers)
        summary << "  " << n << "  " << name << "\n";
    std::cout << summary.str();
    RecordProperty("kills", tally.kills);

    std::string all;
    for (const std::string& p : tally.problems)
        all += "  " + p + "\n";
    EXPECT_TRUE(tally.problems.empty())
        << tally.problems.size() << " problems with OMBRANT_KILL_SEED=" << seed << ":\n"
        << all;
    EXPECT_EQ(tally.runs, static_cast<int>(plan.size()));
    // A plan whose kills mostly came after the end would pass on finished sessions alone.
    // Where a kill falls still depends on the machine's load of the moment: under wine, on a
    // loaded machine, about one in four has been seen to come after its session's end.
    ASSERT_GT(tally.planned, 0);
    EXPECT_GE(tally.landed * 2, tally.planned)
        << "only " << tally.landed << " of " << tally.planned << " kills met a session still going";
}

// ExifTool killed while it writes leaves {file}_exiftool_tmp beside the file, and then
// refuses to write that file again; the next session must not be stopped by it.
TEST(KillSteps, WhatAKilledExifToolLeavesDoesNotStopTheNextSession) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    TempDir work;
    Shared s = make_world(work, exiftool);
    if (HasFailure()) return;
    for (bool export_mode : {false, true}) {
        Scenario sc;
        sc.export_mode = export_mode;
        sc.re_edit = true;
        sc.sidecar_old = "{\r\n  \"plugin\": \"Silver Efex\"\r\n}";
        sc.jpeg_old = "an earlier JPEG";
        RunFolder f(s, sc, true);
        const std::string cut_short = s.original.substr(0, s.original.size() / 2);
        const std::vector<std::string> leftovers = {f.tiff + "_exiftool_tmp",
                                                    f.jpeg(sc) + "_exiftool_tmp"};
        for (const std::string& p : leftovers)
            write_file(p, cut_short);

        DriverRun d = drive(s, f, sc);
        ASSERT_TRUE(d.failure.empty()) << d.failure;
        EXPECT_EQ(workflow_result(log_text(f), 0), std::make_pair(true, std::string("done")))
            << log_text(f);
        for (const std::string& p : leftovers)
            EXPECT_FALSE(path_exists(p)) << p;
        EXPECT_TRUE(jpeg_reads_whole(f.jpeg(sc), W, H));
        if (export_mode) {
            EXPECT_EQ(read_file(f.tiff), s.original);
        }
    }
}

} // namespace
} // namespace ombrant
