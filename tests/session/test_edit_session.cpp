// Whole edit sessions on the real chain: the real ExifTool, libtiff, LittleCMS and
// libjpeg-turbo, and the stand-in plug-in in a stand-in Nik Collection layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "imaging/recipe_in_jpeg.h"
#include "imaging/recipe_tag.h"
#include "imaging/sidecar.h"
#include "platform/append_file.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "session/edit_session.h"
#include "settings/file_ops.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/retry_waits.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"
#include "tests/support/exclusive_hold.h"
#include "tests/support/links_and_fifos.h"
#include "ui/messages.h"
#include "ui/plugin_chooser.h"
#include "ui/toolkit.h"

#include <wx/timer.h>
#include <wx/toplevel.h>

namespace ombrant {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::TempDir;

// One test's world: a data folder with its log, a photo folder, a Nik layout, settings
// pointing at them, and the stand-in told what to do.
struct World {
    LogCapture log;
    TempDir photos;
    TempDir nik_root;
    testing::NikLayout nik = testing::make_nik_layout(nik_root.path);
    std::string standin_log = photos.file("standin.log");
    EnvGuard mode{"NIK_STANDIN_MODE", "inplace"};
    EnvGuard standin_log_env{"NIK_STANDIN_LOG", standin_log};
    SettingsRecord saved_settings = Settings;

    explicit World(const std::string& exiftool) {
        Settings = SettingsRecord{};
        Settings.NIK_BASE_PATH = nik.base;
        Settings.EXIFTOOL_PATH = exiftool;
        Settings.ASK_PLUGIN = false;
        Settings.NIK_PLUGIN = "Silver Efex";
        Settings.DISCLAIMER_ACCEPTED = true;
    }
    ~World() { Settings = saved_settings; }

    void plugin_does(const std::string& what) { set_env("NIK_STANDIN_MODE", what); }

    // A host-like TIFF: 16-bit RGB, LZW, a small preview, a wide-gamut profile, EXIF.
    std::string host_tiff(const std::string& name, const std::string& exiftool) {
        std::string path = photos.file(name);
        testing::write_tiff_fixture(path, testing::TiffFixture{});
        if (exiftool.find("fake_exiftool") == std::string::npos)
            testing::add_host_metadata(exiftool, path);
        return path;
    }

    // The log lines after the session's first one.
    std::vector<std::string> lines() const {
        std::vector<std::string> all = log.lines();
        auto it = std::find_if(all.begin(), all.end(), [](const std::string& l) {
            return l.rfind("[INFO] Workflow for: ", 0) == 0;
        });
        return std::vector<std::string>(it, all.end());
    }
};

// True when the lines hold `expected` in this order (other lines may stand between).
::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected) {
    size_t i = 0;
    for (const std::string& line : lines)
        if (i < expected.size() && line == expected[i]) ++i;
    if (i == expected.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const auto& l : lines)
        all += "  " + l + "\n";
    return ::testing::AssertionFailure() << "missing \"" << expected[i] << "\" in:\n" << all;
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(SessionNames, FollowTheFileNameAsReceived) {
    struct Case {
        std::string tiff, dir, base, ext, sidecar_name, export_name, jpeg_name;
    };
    const std::string d = path_join("photos", "");
    for (const Case& c : std::vector<Case>{
             {"photo.tif", "", "photo", ".tif", "photo.json", "photo_NIK.tif", "photo.jpg"},
             {d + "photo.TIF", "photos", "photo", ".TIF", "photo.json", "photo_NIK.TIF",
              "photo.jpg"},
             {d + "my.photo.tiff", "photos", "my.photo", ".tiff", "my.photo.json",
              "my.photo_NIK.tiff", "my.photo.jpg"},
             {d + ".hidden.tif", "photos", ".hidden", ".tif", ".hidden.json", ".hidden_NIK.tif",
              ".hidden.jpg"},
             {d + "..tif", "photos", "..tif", "", "..tif.json", "..tif_NIK", "..tif.jpg"},
             {d + "noext", "photos", "noext", "", "noext.json", "noext_NIK", "noext.jpg"},
         }) {
        SessionNames n = derive_session_names(c.tiff);
        EXPECT_EQ(n.dir, c.dir) << c.tiff;
        EXPECT_EQ(n.base, c.base) << c.tiff;
        EXPECT_EQ(n.ext, c.ext) << c.tiff;
        EXPECT_EQ(n.sidecar, path_join(c.dir, c.sidecar_name)) << c.tiff;
        EXPECT_EQ(n.export_file, path_join(c.dir, c.export_name)) << c.tiff;
        EXPECT_EQ(n.backup, c.tiff + ".Ombrant.bak") << c.tiff;
        EXPECT_EQ(jpeg_path_for(c.tiff), path_join(c.dir, c.jpeg_name)) << c.tiff;
    }
    EXPECT_EQ(jpeg_path_for(path_join("photos", "photo_NIK.TIF")),
              path_join("photos", "photo_NIK.jpg"));
}

TEST(EditSession, FirstEditInPlaceGivesSidecarAndJpegAndDeletesTheTiff) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    std::string tiff = w.host_tiff("photo.tif", exiftool);

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "done");
    EXPECT_FALSE(path_exists(tiff));
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
    std::string sidecar = read_file(w.photos.file("photo.json"));
    EXPECT_NE(sidecar.find("\"Silver Efex\""), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\r\n"), std::string::npos);
    EXPECT_NE(sidecar.back(), '\n');
    testing::DecodedJpeg jpeg = testing::decode_jpeg(w.photos.file("photo.jpg"));
    EXPECT_EQ(jpeg.width, 96u);
    EXPECT_EQ(jpeg.height, 64u);
    EXPECT_FALSE(jpeg.icc.empty()); // converted to sRGB, with its profile
    EXPECT_EQ(testing::exiftool_value(exiftool, w.photos.file("photo.jpg"), "IFD0:Make"),
              "Ombrant Test Camera");
    EXPECT_TRUE(
        in_order(w.lines(),
                 {
                     "[INFO] Workflow for: " + tiff,
                     "[INFO] ExifTool: " + exiftool,
                     "[INFO] Nik executable: " + w.nik.exe("Silver Efex") + " (plugin=Silver Efex)",
                     "[INFO] Launching Nik and waiting for the session to close...",
                     "[INFO] Nik exited (code 0)",
                     "[INFO] TIFF modified in place: processing " + tiff + ".",
                     "[INFO] Sidecar JSON written: " + w.photos.file("photo.json"),
                     "[INFO] JPEG created: " + w.photos.file("photo.jpg"),
                     "[INFO] TIFF deleted: " + tiff,
                 }));
    EXPECT_FALSE(has_line(w.lines(), "[INFO] Sidecar JSON present"));
}

TEST(EditSession, ReEditInjectsTheEarlierRecipeAndThePluginCarriesItOn) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    Settings.DELETE_TIFF = false;
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    ASSERT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    std::string first_sidecar = read_file(w.photos.file("photo.json"));

    // The host hands over a fresh TIFF of the same image.
    tiff = w.host_tiff("photo.tif", exiftool);
    write_file(w.standin_log, "");
    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "done");
    // The plug-in found the earlier recipe in IFD1 of a full-size second frame.
    std::string seen = read_file(w.standin_log);
    EXPECT_NE(seen.find("Silver Efex"), std::string::npos) << seen;
    std::string second_sidecar = read_file(w.photos.file("photo.json"));
    EXPECT_NE(second_sidecar, first_sidecar);
    EXPECT_NE(second_sidecar.find("previous"), std::string::npos) << second_sidecar;
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
    EXPECT_FALSE(path_exists(tiff + ".Pavolt.bak"));
    EXPECT_FALSE(path_exists(tiff + ".Pavolt.tmp"));
    EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));
    EXPECT_TRUE(in_order(
        w.lines(),
        {
            "[INFO] Sidecar JSON present, pre-injecting the tag: " + w.photos.file("photo.json"),
            "[INFO] Original backed up to: " + tiff + ".Ombrant.bak",
            "[INFO] Launching Nik and waiting for the session to close...",
            "[INFO] TIFF modified in place: processing " + tiff + ".",
            "[INFO] TIFF deletion disabled: TIFF kept.",
        }));
}

// The JPEG users keep carries the recipe: a sidecar cleaned away comes back from it, and
// the next edit goes on as the re-edit it was, its plug-in taken from the recovered text.
TEST(EditSession, ALostSidecarComesBackFromTheJpegAndTheNextEditIsAReEdit) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    const std::string sidecar = w.photos.file("photo.json"), jpeg = w.photos.file("photo.jpg");
    ASSERT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    const std::string first_sidecar = read_file(sidecar);
    const RecipeInJpeg carried = find_recipe_segments(read_file(jpeg));
    ASSERT_EQ(carried.state, RecipeInJpeg::State::whole) << carried.why;
    EXPECT_EQ(carried.recipe, first_sidecar);

    remove_file(sidecar);
    Settings.ASK_PLUGIN = true; // the recovered text names the plug-in: nobody is asked
    Settings.NIK_PLUGIN = "Viveza";
    int asked = 0;
    tiff = w.host_tiff("photo.tif", exiftool);
    write_file(w.standin_log, "");
    WorkflowResult r = esegui_workflow(tiff, [&]() -> std::optional<std::string> {
        ++asked;
        return "Viveza";
    });

    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "done");
    EXPECT_EQ(asked, 0);
    const std::string seen = read_file(w.standin_log);
    EXPECT_EQ(seen.find("recipe=none"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Silver Efex"), std::string::npos) << seen;
    EXPECT_NE(read_file(sidecar).find("previous"), std::string::npos) << read_file(sidecar);
    EXPECT_TRUE(
        in_order(w.lines(),
                 {
                     "[INFO] Recipe recovered from the JPEG: " + jpeg,
                     "[INFO] Nik executable: " + w.nik.exe("Silver Efex") + " (plugin=Silver Efex)",
                     "[INFO] Sidecar JSON present, pre-injecting the tag: " + sidecar,
                     "[INFO] Sidecar JSON written: " + sidecar,
                 }));
    // The new JPEG carries the new recipe.
    EXPECT_EQ(find_recipe_segments(read_file(jpeg)).recipe, read_file(sidecar));
}

// A recipe the JSON reader refuses is kept raw in the sidecar but never carried, and a
// JPEG without a recipe leaves a first edit a first edit.
TEST(EditSession, ARecipeThatIsNotJsonIsNotCarriedAndNothingIsRecoveredFromIt) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    w.plugin_does("inplace,nonjson");
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    const std::string sidecar = w.photos.file("photo.json"), jpeg = w.photos.file("photo.jpg");
    ASSERT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_EQ(find_recipe_segments(read_file(jpeg)).state, RecipeInJpeg::State::absent);

    remove_file(sidecar);
    w.plugin_does("inplace");
    tiff = w.host_tiff("photo.tif", exiftool);
    write_file(w.standin_log, "");
    ASSERT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_NE(read_file(w.standin_log).find("recipe=none"), std::string::npos);
    EXPECT_FALSE(has_line(w.lines(), "[INFO] Recipe recovered from the JPEG"));
}

// The backup of the original and the result TIFF go side by side at the end, and the
// session ends only after both.
TEST(EditSession, AReEditThatDeletesTheTiffLeavesOnlyTheSidecarAndTheJpeg) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "done");
    std::vector<std::string> left;
    for (const DirEntry& e : list_dir(w.photos.path))
        if (e.name != "standin.log" && e.name != "photo.tif.Ombrant.lock") left.push_back(e.name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"photo.jpg", "photo.json"}));
    EXPECT_TRUE(in_order(w.lines(), {
                                        "[INFO] Original backed up to: " + tiff + ".Ombrant.bak",
                                        "[INFO] JPEG created: " + w.photos.file("photo.jpg"),
                                        "[INFO] TIFF deleted: " + tiff,
                                    }));
}

TEST(EditSession, AReEditOfABigEndianTiffHandsThePluginItsPixelsUnchanged) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    struct Case {
        const char* name;
        std::function<void(testing::TiffFixture&)> change;
    };
    const Case cases[] = {
        {"8-bit RGB, strips", [](testing::TiffFixture& f) { f.bits = 8; }},
        {"16-bit RGB, Deflate strips",
         [](testing::TiffFixture& f) { f.compression = 8; }}, // COMPRESSION_ADOBE_DEFLATE
        {"16-bit RGB, uncompressed tiles",
         [](testing::TiffFixture& f) {
             f.tiled = true;
             f.compression = 1; // COMPRESSION_NONE
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w(exiftool);
        Settings.DELETE_TIFF = false;
        Settings.CONVERT_TO_SRGB = false;
        testing::TiffFixture f;
        f.big_endian = true;
        c.change(f);
        const std::string tiff = w.photos.file("photo.tif");
        testing::write_tiff_fixture(tiff, f);
        testing::add_host_metadata(exiftool, tiff);
        write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
        const testing::DecodedFrame original = testing::decode_frame(tiff, 0);

        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

        ASSERT_EQ(r.msg, "done");
        // The stand-in saves the source it was handed as frame 1 and its inversion as
        // frame 0, which became the JPEG.
        const testing::DecodedFrame seen = testing::decode_frame(tiff, 1);
        EXPECT_EQ(seen.bits, original.bits);
        EXPECT_TRUE(seen.samples == original.samples) << "the plug-in got other pixels";
        testing::DecodedJpeg j = testing::decode_jpeg(w.photos.file("photo.jpg"));
        ASSERT_EQ(j.pixels.size(), size_t(f.width) * f.height * 3);
        double difference = 0;
        for (std::uint32_t y = 0; y < f.height; ++y)
            for (std::uint32_t x = 0; x < f.width; ++x)
                for (int k = 0; k < 3; ++k)
                    difference += std::abs(int(j.pixels[(size_t(y) * f.width + x) * 3 + k]) -
                                           (255 - int(testing::fixture_sample8(f, x, y, k))));
        EXPECT_LT(difference / double(j.pixels.size()), 2.0) << "the JPEG shows other pixels";
    }
}

// The TIFF as a session found it, and the check that the session left it so, its
// backup gone.
struct TiffAsFound {
    std::string bytes;
    std::int64_t mtime;
};
TiffAsFound as_found(const std::string& tiff) {
    return {read_file(tiff), file_status(tiff).mtime};
}
void expect_as_found(const std::string& tiff, const TiffAsFound& before) {
    EXPECT_EQ(read_file(tiff), before.bytes);
    EXPECT_EQ(file_status(tiff).mtime, before.mtime);
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
}

TEST(EditSession, NoEditsAfterPreparationRestoresTheTiffByteForByteWithItsTime) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
    const TiffAsFound before = as_found(tiff);
    w.plugin_does("none");

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.msg, "no_edits");
    expect_as_found(tiff, before);
    EXPECT_FALSE(path_exists(w.photos.file("photo.jpg")));
    EXPECT_EQ(read_file(w.photos.file("photo.json")), "{\"plugin\": \"Silver Efex\"}");
    EXPECT_TRUE(in_order(w.lines(),
                         {
                             "[INFO] No edits saved (original unchanged, no _NIK export), exiting.",
                             "[INFO] Original restored from backup (no edits): " + tiff,
                         }));
}

TEST(EditSession, ExportIsTheResultAndTheOriginalIsRestored) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
    const TiffAsFound before = as_found(tiff);

    for (std::string mode : {"export", "both"}) {
        SCOPED_TRACE(mode);
        w.plugin_does(mode);
        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
        EXPECT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, "done");
        // The export wins over an in-place save, which the restore undoes.
        expect_as_found(tiff, before);
        EXPECT_TRUE(path_exists(w.photos.file("photo_NIK.jpg")));
        EXPECT_FALSE(path_exists(w.photos.file("photo.jpg")));
        EXPECT_FALSE(path_exists(w.photos.file("photo_NIK.tif"))); // deleted after use
        EXPECT_NE(read_file(w.photos.file("photo.json")).find("Silver Efex"), std::string::npos);
        EXPECT_TRUE(
            in_order(w.lines(), {
                                    "[INFO] Nik export detected: processing " +
                                        w.photos.file("photo_NIK.tif") + " (original kept).",
                                    "[INFO] Original restored from backup (export): " + tiff,
                                    "[INFO] TIFF deleted: " + w.photos.file("photo_NIK.tif"),
                                }));
        // The next round starts from a sidecar again.
        std::filesystem::remove(to_fs(w.photos.file("photo_NIK.jpg")));
    }
}

TEST(EditSession, AnExportLeftFromBeforeDoesNotCountWhenThePluginSavesInPlace) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    Settings.DELETE_TIFF = false;
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    std::string old_export = w.photos.file("photo_NIK.tif");
    write_file(old_export, "an earlier export");
    std::int64_t export_time = file_status(old_export).mtime;

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_EQ(r.msg, "done");
    EXPECT_EQ(read_file(old_export), "an earlier export");
    EXPECT_EQ(file_status(old_export).mtime, export_time);
    EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));
    EXPECT_TRUE(has_line(w.lines(), "[INFO] TIFF modified in place: processing " + tiff));
}

// A save is judged by the time changing, whichever way it moves: a plug-in's save that
// leaves the file with an earlier time (a clock set back) is still a save.
TEST(EditSession, ASaveThatMovesTheTimeBackStillCounts) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    struct Case {
        std::string label, mode;
        bool re_edit, export_file;
    };
    for (const Case& c : {Case{"first edit in place", "inplace,backdate", false, false},
                          Case{"re-edit in place", "inplace,backdate", true, false},
                          Case{"export over an earlier one", "export,backdate", false, true}}) {
        SCOPED_TRACE(c.label);
        World w(exiftool);
        Settings.DELETE_TIFF = false;
        std::string tiff = w.host_tiff("photo.tif", exiftool);
        if (c.re_edit) write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
        const std::string result = c.export_file ? w.photos.file("photo_NIK.tif") : tiff;
        if (c.export_file) write_file(result, "an earlier export");
        const std::int64_t handed_over = file_status(result).mtime;
        w.plugin_does(c.mode);

        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

        EXPECT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, "done");
        ASSERT_TRUE(path_exists(result));
        EXPECT_LT(file_status(result).mtime, handed_over) << "the save did not move the time back";
        const std::string jpeg = w.photos.file(c.export_file ? "photo_NIK.jpg" : "photo.jpg");
        ASSERT_TRUE(path_exists(jpeg));
        EXPECT_EQ(testing::decode_jpeg(jpeg).width, 96u);
        EXPECT_NE(read_file(w.photos.file("photo.json")).find("\"edit\""), std::string::npos);
        EXPECT_TRUE(has_line(w.lines(), c.export_file
                                            ? "[INFO] Nik export detected: processing "
                                            : "[INFO] TIFF modified in place: processing "));
    }
}

TEST(EditSession, PluginOutcomesThatEndTheSession) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    struct Case {
        std::string mode;
        bool ok;
        std::string msg_start;
        bool tiff_kept;
        std::string log_line;
    };
    for (const Case& c : std::vector<Case>{
             {"remove", false, "Error re-reading the TIFF modification time:\n", false,
              "[ERROR] Error re-reading the TIFF mtime"},
             {"fail_after_save", true, "done", false, "[INFO] Nik exited (code 1)"},
             {"notag", false, "Nik saved the TIFF but the DxO tag 65006 is missing.", true,
              "[ERROR] TIFF saved but DxO tag 65006 is missing."},
             {"nonjson", true, "done", false,
              "[WARNING] DxO tag is not valid JSON: writing raw to the sidecar."},
         }) {
        SCOPED_TRACE(c.mode);
        World w(exiftool);
        std::string tiff = w.host_tiff("photo.tif", exiftool);
        write_file(w.photos.file("photo.json"), "[1, 2]");
        const std::string as_received = read_file(tiff);
        w.plugin_does(c.mode);
        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.msg.rfind(c.msg_start, 0), 0u) << r.msg;
        EXPECT_EQ(path_exists(tiff), c.tiff_kept);
        EXPECT_TRUE(has_line(w.lines(), c.log_line));
        if (c.mode == "notag") {
            // Ended after the plug-in saved: its save and the original both stay.
            EXPECT_EQ(read_file(tiff + ".Ombrant.bak"), as_received);
            EXPECT_TRUE(has_line(w.lines(), "[WARNING] Original kept in the backup: " + tiff +
                                                ".Ombrant.bak"));
        } else if (c.mode != "remove") {
            EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
        }
        if (c.mode == "nonjson") {
            std::string sidecar = read_file(w.photos.file("photo.json"));
            size_t lf = std::count(sidecar.begin(), sidecar.end(), '\n');
            size_t crlf = 0;
            for (size_t i = sidecar.find("\r\n"); i != std::string::npos;
                 i = sidecar.find("\r\n", i + 1))
                ++crlf;
            EXPECT_EQ(lf, crlf) << sidecar; // CR LF only
            EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));
        }
        if (c.mode == "notag") {
            EXPECT_EQ(read_file(w.photos.file("photo.json")), "[1, 2]");
        }
    }
}

// What a session that failed while preparing the TIFF leaves: a message beginning with
// want, the TIFF as found.
void expect_prepared_nothing(const WorkflowResult& r, const std::string& want,
                             const std::string& tiff, const TiffAsFound& before) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind(want, 0), 0u) << r.msg;
    expect_as_found(tiff, before);
}

TEST(EditSession, ABadSidecarStopsBeforeAnythingIsTouched) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    for (const std::string& sidecar :
         {std::string("{\"a\": "), std::string(""), std::string("\xEF\xBB\xBF{}"),
          std::string("{\"a\": \"\xff\"}")}) {
        SCOPED_TRACE(sidecar);
        World w(exiftool);
        std::string tiff = w.host_tiff("photo.tif", exiftool);
        write_file(w.photos.file("photo.json"), sidecar);
        const TiffAsFound before = as_found(tiff);
        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
        expect_prepared_nothing(r, "Error preparing the TIFF for Nik:\n", tiff, before);
        EXPECT_EQ(read_file(w.photos.file("photo.json")), sidecar);
        EXPECT_TRUE(has_line(w.lines(), "[ERROR] Error preparing the TIFF for Nik"));
        EXPECT_FALSE(has_line(w.lines(), "[INFO] Launching Nik"));
    }
}

// A TIFF stored in a way the rewrite cannot carry is refused before anything changes,
// with a message that says how to export it instead.
TEST(EditSession, ACompressionTheRewriteCannotCarryIsToldWithWhatToDo) {
    World w(testing::tool_path("fake_exiftool"));
    std::string tiff = w.photos.file("photo.tif");
    testing::TiffFixture f;
    f.bits = 8;
    f.photometric = 5; // CMYK, which a JPEG-compressed frame is not carried as
    f.compression = 7;
    f.rows_per_strip = 16;
    f.icc = testing::IccKind::none;
    testing::write_tiff_fixture(tiff, f);
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
    const TiffAsFound before = as_found(tiff);

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    expect_prepared_nothing(
        r, "Cannot prepare this TIFF for a re-edit: its compression is not supported.\n", tiff,
        before);
    EXPECT_NE(r.msg.find("LZW, ZIP or no compression"), std::string::npos) << r.msg;
    EXPECT_FALSE(has_line(w.lines(), "[INFO] Launching Nik"));
}

TEST(EditSession, APreparationFailingAfterTheRewriteBringsTheOriginalBack) {
    World w(testing::tool_path("fake_exiftool"));
    EnvGuard fail("FAKE_EXIFTOOL_MODE", "exit1");
    EnvGuard leave("FAKE_EXIFTOOL_LEAVE", "1"); // as ExifTool may, when it fails midway
    std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
    const TiffAsFound before = as_found(tiff);

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    expect_prepared_nothing(r, "Error preparing the TIFF for Nik:\nExifToolError: ", tiff, before);
    EXPECT_FALSE(path_exists(tiff + ".Pavolt.bak"));
    EXPECT_FALSE(path_exists(tiff + ".Pavolt.tmp"));
    EXPECT_FALSE(path_exists(tiff + "_exiftool_tmp"));
    EXPECT_TRUE(in_order(w.lines(),
                         {
                             "[ERROR] Error preparing the TIFF for Nik",
                             "[INFO] Original restored from backup (preparation failed): " + tiff,
                         }));
}

TEST(EditSession, AnExifToolThatCannotBeStartedIsNotALockedTiff) {
    World w(testing::tool_path("fake_exiftool"));
    std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    // A file that is no program: on POSIX it may not be executed (errno 13, the code a
    // lock also has), on Windows it is not a program.
    Settings.EXIFTOOL_PATH = w.photos.file("exiftool" + std::string(executable_suffix()));
    write_file(Settings.EXIFTOOL_PATH, "not a program\n");
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
    std::string before = read_file(tiff);

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("Error preparing the TIFF for Nik:\nSystemError: ", 0), 0u) << r.msg;
    EXPECT_NE(r.msg, t("err_tiff_locked", "photo.tif"));
    EXPECT_EQ(read_file(tiff), before);
    for (const char* left : {".Ombrant.bak", ".Pavolt.bak", ".Pavolt.tmp", "_exiftool_tmp"})
        EXPECT_FALSE(path_exists(tiff + left)) << left;
    EXPECT_FALSE(has_line(w.lines(), "[INFO] Launching Nik"));
}

// A data folder that refuses every new file, also to root (a link to a kernel folder in
// its place): the session says so, naming the folder, before the plug-in runs, and the
// photo is left as it was, not reported as an unexpected error.
TEST(EditSession, ADataFolderThatRefusesWritingIsNamed) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    const std::string tiff = w.host_tiff("photo.tif", exiftool);
    const std::string kernel = path_separator() == '/' ? "/sys/kernel" : "Z:\\sys\\kernel";
    TempDir local;
    const std::string data = path_join(local.path, "Ombrant");
    if (!is_dir(kernel) || !make_symlink(kernel, data))
        GTEST_SKIP() << "no link to a folder that refuses writing can be made here";
    EnvGuard local_env{"LOCALAPPDATA", local.path};
    const std::string before = read_file(tiff);
    const WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, t("err_data_folder_not_writable", data));
    EXPECT_EQ(read_file(tiff), before);
    EXPECT_FALSE(path_exists(w.standin_log)) << "the plug-in did not run";
    EXPECT_TRUE(has_line(w.lines(), "[ERROR] The folder refuses new files too: " + data));
}

TEST(EditSession, EndingsBeforeThePluginRuns) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    {
        World w(exiftool);
        std::string missing = w.photos.file("IMG_1.jpg");
        EXPECT_EQ(esegui_workflow(missing, scegli_plugin_dialog).msg,
                  "File not found:\n" + missing);
        write_file(missing, "x");
        EXPECT_EQ(esegui_workflow(missing, scegli_plugin_dialog).msg,
                  "Unsupported format (TIFF expected):\n" + missing);
        std::string folder = w.photos.file("folder.tif");
        create_dirs(folder);
        EXPECT_EQ(esegui_workflow(folder, scegli_plugin_dialog).msg, "File not found:\n" + folder);
    }
    {
        World w(exiftool);
        Settings.EXIFTOOL_PATH = w.photos.file("no-exiftool-here");
        std::string tiff = w.host_tiff("photo.tif", exiftool);
        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
        EXPECT_EQ(r.msg, t("err_exiftool_not_found"));
        EXPECT_FALSE(path_exists(path_join(w.log.data_dir(), "dxo_tag.config")));
        EXPECT_TRUE(has_line(w.lines(), "[ERROR] ExifTool not found."));
    }
    {
        World w(exiftool);
        Settings.NIK_BASE_PATH.clear();
        std::string tiff = w.host_tiff("photo.tif", exiftool);
        std::string before = read_file(tiff);
        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
        EXPECT_EQ(r.msg, t("err_nik_not_found"));
        EXPECT_EQ(read_file(tiff), before);
        EXPECT_TRUE(has_line(w.lines(),
                             "[ERROR] Nik executable not found (base=None, plugin=Silver Efex)"));
        EXPECT_TRUE(path_exists(path_join(w.log.data_dir(), "dxo_tag.config")));
    }
}

TEST(EditSession, NamesWithSeveralDotsOrCapitalsAndABareName) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    Settings.DELETE_TIFF = false;
    for (std::string name : {"my.photo.tiff", "photo.TIF"}) {
        std::string tiff = w.host_tiff(name, exiftool);
        EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done") << name;
    }
    EXPECT_TRUE(path_exists(w.photos.file("my.photo.json")));
    EXPECT_TRUE(path_exists(w.photos.file("my.photo.jpg")));
    EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));

    // A bare file name: everything is looked for and written in the current folder.
    std::filesystem::path cwd = std::filesystem::current_path();
    TempDir here;
    std::filesystem::current_path(to_fs(here.path));
    testing::write_tiff_fixture(here.file("bare.tif"), testing::TiffFixture{});
    WorkflowResult r = esegui_workflow("bare.tif", scegli_plugin_dialog);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.msg, "done");
    EXPECT_TRUE(path_exists(here.file("bare.json")));
    EXPECT_TRUE(path_exists(here.file("bare.jpg")));
}

// A first edit backs the TIFF up too, so an earlier session's backup is kept aside
// under a number rather than replaced; one the plug-in left alone comes back whole.
TEST(EditSession, AStaleBackupBesideAFirstEditIsKeptUnderANumber) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    const TiffAsFound before = as_found(tiff);
    write_file(tiff + ".Ombrant.bak", "left from an earlier session");
    w.plugin_does("none");
    EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "no_edits");
    EXPECT_EQ(read_file(tiff + ".Ombrant.1.bak"), "left from an earlier session");
    expect_as_found(tiff, before);
}

TEST(EditSession, ClosingTheChooserCancelsWithNothingTouched) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    try {
        ensure_toolkit();
    } catch (const ToolkitError&) {
        GTEST_SKIP() << "no display";
    }
    World w(exiftool);
    Settings.ASK_PLUGIN = true;
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    std::string before = read_file(tiff);
    on_window_shown = [](wxTopLevelWindow* win) { win->Close(); };
    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
    on_window_shown = nullptr;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.msg, "cancelled");
    EXPECT_EQ(read_file(tiff), before);
    EXPECT_FALSE(path_exists(w.photos.file("photo.json")));
    EXPECT_TRUE(has_line(w.lines(), "[INFO] Plugin selection cancelled: exiting."));
}

TEST(EditSession, ThePluginNamedInTheSidecarIsUsedWhenAsking) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    Settings.ASK_PLUGIN = true;
    Settings.DELETE_TIFF = false;
    std::string tiff = w.host_tiff("photo.tif", exiftool);
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"VIVEZA\"}");
    EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_TRUE(in_order(w.lines(),
                         {
                             "[INFO] Plugin detected from JSON: Viveza",
                             "[INFO] Nik executable: " + w.nik.exe("Viveza") + " (plugin=Viveza)",
                         }));
    EXPECT_NE(read_file(w.photos.file("photo.json")).find("Viveza"), std::string::npos);
}

// Locks meet the final deletion when another program (an indexer, the host) holds the
// result file the plug-in has just saved. They run wherever files can be held without
// sharing, with a fake ExifTool that changes nothing (the JPEG copy is its only run).
// The holder lets go when the test says so, whatever the machine's speed.
struct LockWorld : World {
    EnvGuard fake_ok{"FAKE_EXIFTOOL_MODE", "ok"};
    TempDir signals;
    std::string release = signals.file("release");
    EnvGuard release_env{"NIK_STANDIN_RELEASE", release};
    // Only a ceiling: the holder waits for the release file.
    EnvGuard hold{"NIK_STANDIN_HOLD_SECONDS", "600"};
    LockWorld() : World(testing::tool_path("fake_exiftool")) {}

    // Tells the holder to let go, and waits until it has (it removes the release file).
    bool let_go() const {
        write_file(release, "");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (path_exists(release) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !path_exists(release);
    }
};

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(EditSessionLocks, ADeletionHeldForAMomentSucceedsOnALaterAttempt) {
    if (!ExclusiveHold::supported()) GTEST_SKIP() << "no mandatory file locks on this platform";
    LockWorld w;
    std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    w.plugin_does("inplace,hold_after_exit");
    // The holder lets go at the first wait of the retries, so the second attempt finds
    // the file free.
    bool released = false;
    testing::RetryWaits replaced([&](double seconds) {
        if (!released) released = w.let_go();
        replaced.earlier(seconds);
    });

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_TRUE(released) << "the holder never let go";
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "done");
    EXPECT_FALSE(path_exists(tiff));
    auto lines = w.lines();
    EXPECT_TRUE(
        has_line(lines, "[WARNING] TIFF deletion locked (winerror=32), retry 1/12 in 0.5s"));
    EXPECT_TRUE(has_line(lines, "[INFO] TIFF deletion succeeded on attempt 2/12"));
    EXPECT_TRUE(has_line(lines, "[INFO] TIFF deleted: " + tiff));
}

// The JPEG of an earlier edit held open by a reader (the host's thumbnailer, a sync
// client) when the new one is renamed over it: the rename waits for it like the other
// file steps, and the session ends done.
TEST(EditSessionLocks, TheJpegRenamedOverAHeldEarlierOneSucceedsOnALaterAttempt) {
    if (!ExclusiveHold::supported()) GTEST_SKIP() << "no mandatory file locks on this platform";
    LockWorld w;
    Settings.DELETE_TIFF = false;
    std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    const std::string jpeg = w.photos.file("photo.jpg");
    write_file(jpeg, "an earlier edit's JPEG");
    ExclusiveHold reader(jpeg, true);
    int waits = 0;
    testing::RetryWaits replaced([&](double) {
        if (++waits == 2) reader.release();
    });

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "done");
    EXPECT_EQ(waits, 2);
    EXPECT_NE(read_file(jpeg), "an earlier edit's JPEG");
    auto lines = w.lines();
    EXPECT_EQ(count_prefix(lines, "[WARNING] JPEG replace locked (winerror="), 2u);
    EXPECT_TRUE(in_order(
        lines, {"[INFO] JPEG replace succeeded on attempt 3/12", "[INFO] JPEG created: " + jpeg}));
}

// Once the toolkit has made windows, the wait for the plug-in goes on handling their
// messages: on Windows a thread that made windows and stops answering them holds up
// every program that sends it one. A timer of the toolkit stands for such a message: it
// tells the plug-in to end, and the session ends only if the timer was served meanwhile.
TEST(EditSessionLocks, TheWaitForThePluginHandlesTheWindowsMessages) {
    if (path_separator() == '/')
        GTEST_SKIP() << "on X11 a program that waits without handling events holds up no other";
    try {
        ensure_toolkit();
    } catch (const ToolkitError&) {
        GTEST_SKIP() << "no display";
    }
    LockWorld w;
    // Without the messages handled, the plug-in ends only at this ceiling.
    EnvGuard ceiling{"NIK_STANDIN_HOLD_SECONDS", "120"};
    Settings.DELETE_TIFF = false;
    std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    w.plugin_does("inplace,hold");
    bool told = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Once the plug-in has saved and holds on, it is told to end.
        if (told || !is_file(w.standin_log) ||
            read_file(w.standin_log).find("saved=") == std::string::npos)
            return;
        write_file(w.release, "");
        told = true;
    });
    timer.Start(20);

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
    timer.Stop();

    EXPECT_TRUE(told) << "the toolkit's timer was not served while the plug-in ran";
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "done");
    EXPECT_FALSE(path_exists(w.release)) << "the plug-in ended at its ceiling, not when told";
}

TEST(EditSessionLocks, ADeletionHeldLongerThanTheRetriesKeepsTheTiffAndSaysSo) {
    if (!ExclusiveHold::supported()) GTEST_SKIP() << "no mandatory file locks on this platform";
    LockWorld w;
    std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    w.plugin_does("inplace,hold_after_exit");

    // Held until the session is over.
    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
    EXPECT_TRUE(w.let_go()) << "the holder never let go";

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, t("err_delete_locked", std::string("photo.tif")));
    EXPECT_TRUE(path_exists(tiff));
    EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));
    EXPECT_TRUE(path_exists(w.photos.file("photo.json")));
    auto lines = w.lines();
    EXPECT_EQ(count_prefix(lines, "[WARNING] TIFF deletion locked (winerror=32), retry "), 12u);
    EXPECT_TRUE(in_order(lines, {"[ERROR] TIFF deletion still locked after 12 attempts (6.0s)",
                                 "[ERROR] TIFF deletion failed"}));
    EXPECT_TRUE(has_line(lines, "[ERROR] SystemError detail: errno=13 winerror=32 "));
}

// A session killed after it prepared the TIFF, or one that ended where its backup stays,
// leaves the backup as the only copy of the image as it was handed over: the next
// re-edit keeps it under a numbered name and goes on with a fresh backup.
TEST(EditSession, AnEarlierBackupThatDiffersIsKeptUnderANumberedNameAndTheEditGoesOn) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    Settings.DELETE_TIFF = false;
    const std::string tiff = w.host_tiff("photo.tif", exiftool);
    const std::string backup = tiff + ".Ombrant.bak";
    const std::string sidecar = w.photos.file("photo.json");
    const std::string recipe = "{\r\n  \"plugin\": \"Silver Efex\"\r\n}";
    const std::string original = read_file(tiff);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::string left = "an earlier session's original, round " + std::to_string(round);
        write_file(backup, left);
        write_file(sidecar, recipe);
        write_file(tiff, original); // the host hands the image over afresh

        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

        EXPECT_EQ(r.msg, "done");
        const std::string numbered = tiff + ".Ombrant." + std::to_string(round) + ".bak";
        EXPECT_EQ(read_file(numbered), left);
        EXPECT_FALSE(path_exists(backup));
        EXPECT_TRUE(in_order(w.lines(), {"[WARNING] An earlier backup differs from the TIFF: "
                                         "kept as " +
                                             numbered + " (was " + backup + ")",
                                         "[INFO] Original backed up to: " + backup,
                                         "[INFO] TIFF deletion disabled: TIFF kept."}));
    }
    EXPECT_EQ(read_file(tiff + ".Ombrant.1.bak"), "an earlier session's original, round 1");

    // One of the TIFF's size with a single byte changed is another image all the same.
    std::string changed = original;
    changed[changed.size() / 2] ^= 1;
    write_file(backup, changed);
    write_file(sidecar, recipe);
    write_file(tiff, original);
    EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_EQ(read_file(tiff + ".Ombrant.3.bak"), changed);

    // A backup with the TIFF's own bytes (a session killed right after its copy) is
    // simply replaced.
    write_file(sidecar, recipe);
    write_file(tiff, original);
    copy_file_with_times(tiff, backup);
    EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_FALSE(path_exists(backup));
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.4.bak"));
    EXPECT_FALSE(path_exists(scratch_path_for(tiff)));
}

// A plug-in whose in-place save breaks off half-way: the session cannot use the result,
// and the image as handed over is still whole, in the backup; the next edit of a fresh
// TIFF goes through.
TEST(EditSession, AnInPlaceSaveCutShortKeepsTheImageAsHandedOver) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    {
        SCOPED_TRACE("first edit");
        World w(exiftool);
        const std::string tiff = w.host_tiff("photo.tif", exiftool);
        const std::string original = read_file(tiff);
        const std::int64_t mtime = file_status(tiff).mtime;
        w.plugin_does("cut_short");
        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
        EXPECT_EQ(r.msg.rfind("Error reading the TIFF after the session:\n", 0), 0u) << r.msg;
        EXPECT_EQ(read_file(tiff + ".Ombrant.bak"), original);
        EXPECT_EQ(file_status(tiff + ".Ombrant.bak").mtime, mtime);
        EXPECT_NE(read_file(tiff), original);
        EXPECT_TRUE(has_line(w.lines(), "[WARNING] Original kept in the backup: " + tiff));
    }
    World w(exiftool);
    const std::string tiff = w.host_tiff("photo.tif", exiftool);
    const std::string backup = tiff + ".Ombrant.bak";
    const std::string sidecar = w.photos.file("photo.json");
    write_file(sidecar, "{\"plugin\": \"Silver Efex\"}");
    const std::string original = read_file(tiff);
    w.plugin_does("cut_short");

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("Error reading the TIFF after the session:\n", 0), 0u) << r.msg;
    EXPECT_EQ(read_file(backup), original);
    EXPECT_TRUE(path_exists(tiff)); // the plug-in's save is left as it is
    EXPECT_EQ(read_file(sidecar), "{\"plugin\": \"Silver Efex\"}");
    EXPECT_FALSE(path_exists(w.photos.file("photo.jpg")));
    EXPECT_TRUE(in_order(w.lines(), {"[INFO] Nik exited (code 3)",
                                     "[INFO] TIFF modified in place: processing " + tiff + ".",
                                     "[ERROR] Error reading the TIFF after the session",
                                     "[WARNING] Original kept in the backup: " + backup}));
    EXPECT_FALSE(has_line(w.lines(), "[INFO] Original restored from backup"));

    w.plugin_does("inplace");
    write_file(tiff, original);
    EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_FALSE(path_exists(backup));
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.1.bak"));
    EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));
}

// The plug-in cannot be started: the prepared TIFF and its backup stay, and the next
// edit, with the host's fresh TIFF, is not refused.
TEST(EditSession, AfterAPluginThatCannotStartTheNextEditOfAFreshTiffIsDone) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    const std::string tiff = w.host_tiff("photo.tif", exiftool);
    const std::string backup = tiff + ".Ombrant.bak";
    write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");
    const std::string original = read_file(tiff);
    const std::string exe = w.nik.exe("Silver Efex");
    const std::string program = read_file(exe);
    write_file(exe, "not a program\n");

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("Error launching Nik:\n", 0), 0u) << r.msg;
    EXPECT_EQ(read_file(backup), original);
    EXPECT_TRUE(has_line(w.lines(), "[ERROR] Error launching Nik"));

    // The host's new export of the image, after the user changed it there.
    write_file(exe, program);
    write_file(tiff, original);
    ASSERT_EQ(
        testing::run_program({exiftool, "-q", "-overwrite_original", "-IFD0:Artist=again", tiff})
            .exit_code,
        0);
    EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_FALSE(path_exists(backup));
    EXPECT_EQ(read_file(tiff + ".Ombrant.1.bak"), original);
    EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));
}

// ExifTool ends with 0 but leaves the JPEG empty or cut short: that is no result, and
// the TIFF is not deleted; the original's backup is kept too, as the JPEG never passed.
TEST(EditSession, AJpegDamagedByTheMetadataCopyNeverCostsTheTiff) {
    for (const std::string mode : {"empty_jpeg", "cut_jpeg"}) {
        for (bool re_edit : {false, true}) {
            SCOPED_TRACE(mode + (re_edit ? " in a re-edit" : ""));
            World w(testing::tool_path("fake_exiftool"));
            EnvGuard fake("FAKE_EXIFTOOL_MODE", mode);
            const std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
            const std::string original = read_file(tiff);
            if (re_edit) write_file(w.photos.file("photo.json"), "{\"plugin\": \"Silver Efex\"}");

            WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.msg.rfind("Error during JPEG conversion:\nJPEGError: ", 0), 0u) << r.msg;
            EXPECT_TRUE(path_exists(tiff));
            EXPECT_TRUE(path_exists(w.photos.file("photo.json")));
            EXPECT_TRUE(has_line(w.lines(), "[ERROR] Error during JPEG conversion"));
            EXPECT_FALSE(has_line(w.lines(), "[INFO] TIFF deleted"));
            EXPECT_EQ(read_file(tiff + ".Ombrant.bak"), original);
            EXPECT_TRUE(has_line(w.lines(), "[WARNING] Original kept in the backup: " + tiff +
                                                ".Ombrant.bak"));
        }
    }
}

// Two sessions on one image: the second ends before it touches anything. A lock file
// left by a killed session (its lock went with the process) does not block.
TEST(EditSession, ASecondSessionOnTheSameTiffEndsBeforeTouchingAnything) {
    World w(testing::tool_path("fake_exiftool"));
    EnvGuard fake("FAKE_EXIFTOOL_MODE", "ok");
    const std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    const std::string sidecar = w.photos.file("photo.json");
    const std::string lock = tiff + ".Ombrant.lock";
    write_file(sidecar, "{\"plugin\": \"Silver Efex\"}");
    const TiffAsFound before = as_found(tiff);
    {
        std::optional<FileLock> first = FileLock::try_acquire(lock); // the first session's
        ASSERT_TRUE(first);

        WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, t("err_tiff_busy", std::string("photo.tif")));
        expect_as_found(tiff, before);
        EXPECT_EQ(read_file(sidecar), "{\"plugin\": \"Silver Efex\"}");
        EXPECT_FALSE(path_exists(w.standin_log)) << "the plug-in was started";
        EXPECT_TRUE(
            has_line(w.lines(), "[ERROR] TIFF already in use by another Ombrant session: " + tiff));
        EXPECT_TRUE(first->held());
    }
    if (path_separator() == '/') write_file(lock, ""); // what a killed session leaves here
    EXPECT_EQ(esegui_workflow(tiff, scegli_plugin_dialog).msg, "done");
    EXPECT_FALSE(path_exists(lock));
    EXPECT_TRUE(path_exists(w.photos.file("photo.jpg")));
}

// The image stays locked for as long as its plug-in runs: a second start on it meanwhile
// ends at once, and the first goes on to its end.
TEST(EditSession, TheImageIsLockedWhileItsPluginRuns) {
    World w(testing::tool_path("fake_exiftool"));
    EnvGuard fake("FAKE_EXIFTOOL_MODE", "ok");
    TempDir signals;
    const std::string release = signals.file("release");
    EnvGuard release_env{"NIK_STANDIN_RELEASE", release};
    EnvGuard hold{"NIK_STANDIN_HOLD_SECONDS", "600"}; // only a ceiling
    w.plugin_does("inplace,hold");
    const std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    WorkflowResult first;
    std::thread session([&] { first = esegui_workflow(tiff, scegli_plugin_dialog); });
    // The stand-in logs its run once it has saved, and then holds on until released.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (
        (!is_file(w.standin_log) || read_file(w.standin_log).find("saved=") == std::string::npos) &&
        std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // A second plug-in, were one started, would save nothing and end at once.
    w.plugin_does("none");
    WorkflowResult second = esegui_workflow(tiff, scegli_plugin_dialog);

    write_file(release, "");
    session.join();
    EXPECT_EQ(second.msg, t("err_tiff_busy", std::string("photo.tif")));
    EXPECT_EQ(first.msg, "done");
    EXPECT_TRUE(is_file(w.photos.file("photo.jpg")));
}

// Links planted at every scratch name beside the photo, each pointing at a file of
// the user's: the session writes none of them through, and says "done".
TEST(EditSession, LinksPlantedAtTheScratchNamesAreNeverWrittenThrough) {
    World w(testing::tool_path("fake_exiftool"));
    std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    std::string sidecar = w.photos.file("photo.json");
    write_file(sidecar, "{\"plugin\": \"Silver Efex\"}");
    std::string precious = w.photos.file("precious.json");
    write_file(precious, "{\"mine\": 1}");
    std::string jpeg = w.photos.file("photo.jpg");
    const std::vector<std::string> scratch = {
        tiff + ".Pavolt.bak",      tiff + ".Pavolt.tmp",   scratch_path_for(tiff),
        scratch_path_for(sidecar), scratch_path_for(jpeg),
    };
    for (const std::string& at : scratch) {
        std::error_code ec;
        std::filesystem::create_symlink(to_fs(precious), to_fs(at), ec);
        if (ec) GTEST_SKIP() << "links need a privilege here";
    }

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_EQ(r.msg, "done");
    EXPECT_EQ(read_file(precious), "{\"mine\": 1}");
    check_json(read_sidecar(sidecar));
    for (const std::string& at : scratch)
        EXPECT_FALSE(path_exists(at) || std::filesystem::is_symlink(to_fs(at))) << at;
    EXPECT_TRUE(is_file(jpeg));
}

// The longest name the session makes is the export's JPEG's ExifTool scratch name,
// {base}_NIK.jpg_exiftool_tmp, 21 bytes longer than {base}: with the folder's 255 bytes
// a first edit and a re-edit, saved in place and exported, go through with a {base} of
// 234 bytes; one byte more is refused at once, with nothing changed and no plug-in run.
TEST(EditSession, ANameTooLongForTheSessionsFilesIsRefusedBeforeAnythingChanges) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    World w(exiftool);
    if (name_limit(w.photos.path) != 255u) GTEST_SKIP() << "a folder of another name limit";
    for (const char* mode : {"inplace", "export"}) {
        SCOPED_TRACE(mode);
        w.plugin_does(mode);
        const std::string base(234, 'n');
        std::string tiff = w.host_tiff(base + ".tif", exiftool);
        std::string sidecar = w.photos.file(base + ".json");
        for (const char* edit : {"first edit", "re-edit"}) {
            SCOPED_TRACE(edit);
            if (!is_file(tiff)) w.host_tiff(base + ".tif", exiftool);
            WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);
            EXPECT_EQ(r.msg, "done");
            EXPECT_TRUE(is_file(sidecar));
        }
        for (const DirEntry& e : list_dir(w.photos.path))
            if (e.name.rfind(base, 0) == 0) remove_file(w.photos.file(e.name));
    }
    const std::string longer(235, 'n');
    const std::string tiff = w.host_tiff(longer + ".tif", exiftool);
    write_file(w.photos.file(longer + ".json"), "{\"plugin\": \"Silver Efex\"}");
    remove_file(w.standin_log);
    const std::vector<DirEntry> before = list_dir(w.photos.path);
    const std::string bytes = read_file(tiff);

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_EQ(r.msg, t("err_name_too_long", longer + ".tif"));
    EXPECT_EQ(list_dir(w.photos.path).size(), before.size());
    EXPECT_EQ(read_file(tiff), bytes);
    EXPECT_FALSE(path_exists(w.standin_log)) << "the plug-in was started";
}

// The lock that keeps a second session off cannot be made: the session does not go on
// without it.
TEST(EditSession, ALockThatCannotBeMadeEndsTheSessionWithNothingChanged) {
    World w(testing::tool_path("fake_exiftool"));
    const std::string tiff = w.host_tiff("photo.tif", Settings.EXIFTOOL_PATH);
    create_dirs(tiff + ".Ombrant.lock"); // a folder where the lock file goes
    const std::string bytes = read_file(tiff);

    WorkflowResult r = esegui_workflow(tiff, scegli_plugin_dialog);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("Ombrant cannot mark this image as being edited:\n", 0), 0u) << r.msg;
    EXPECT_EQ(read_file(tiff), bytes);
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
    EXPECT_FALSE(path_exists(w.standin_log)) << "the plug-in was started";
}

} // namespace
} // namespace ombrant
