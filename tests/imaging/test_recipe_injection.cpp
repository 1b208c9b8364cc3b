#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <tiffio.h>

#include "imaging/exiftool.h"
#include "imaging/recipe_injection.h"
#include "platform/files.h"
#include "settings/log.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/raw_tiff.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"

namespace ombrant {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::TiffFixture;

bool no_scratch_files(const std::string& tiff) {
    return !path_exists(tiff + ".Pavolt.bak") && !path_exists(tiff + ".Pavolt.tmp");
}

// The frames after a duplication: exactly two, each frame 0 of the original, decoded.
void expect_two_copies_of_frame0(const testing::DecodedFrame& original, const std::string& tiff) {
    ASSERT_EQ(testing::frame_count(tiff), 2);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        testing::expect_same_frame(testing::decode_frame(tiff, frame), original);
    }
    if (auto complaints = testing::tiffinfo_complaints(tiff)) {
        EXPECT_EQ(*complaints, "");
    }
}

// Writes a host-like TIFF at tiff with the host's metadata; its frame 0 as written.
testing::DecodedFrame host_tiff(const std::string& tiff, const std::string& exiftool,
                                const TiffFixture& f = {}) {
    testing::write_tiff_fixture(tiff, f);
    testing::add_host_metadata(exiftool, tiff);
    return testing::decode_frame(tiff, 0);
}

TEST(DuplicaFrame0SuFrame1, HostTiffGetsTwoFullFramesAndItsMetadataBack) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    LogCapture log;
    const std::string tiff = log.dir.file("IMG 0042.tif");
    TiffFixture f; // 16-bit RGB, LZW with predictor, 8-bit preview, wide-gamut profile
    const testing::DecodedFrame original = host_tiff(tiff, exiftool, f);
    ASSERT_EQ(testing::decode_frame(tiff, 1).width, f.width / 4);
    const std::string icc = testing::exiftool_value(exiftool, tiff, "ICC_Profile");
    ASSERT_EQ(icc, testing::icc_profile_bytes(testing::IccKind::wide_gamut));

    duplica_frame0_su_frame1(tiff, exiftool);

    expect_two_copies_of_frame0(original, tiff);
    EXPECT_EQ(testing::decode_frame(tiff, 0).compression, COMPRESSION_LZW);
    EXPECT_EQ(testing::decode_frame(tiff, 1).predictor, PREDICTOR_HORIZONTAL);
    const std::pair<const char*, const char*> tags[] = {
        {"IFD0:Artist", "Fixture Host"},   {"ExifIFD:ISO", "200"},
        {"IPTC:Keywords", "ombrant"},      {"IPTC:City", "Torino"},
        {"XMP-dc:Title", "Fixture title"},
    };
    for (auto [tag, value] : tags)
        EXPECT_EQ(testing::exiftool_value(exiftool, tiff, tag), value) << tag;
    EXPECT_EQ(testing::exiftool_value(exiftool, tiff, "ICC_Profile"), icc);
    EXPECT_TRUE(no_scratch_files(tiff));

    auto lines = log.lines();
    const std::string want =
        "[INFO] Duplicating frame 0 -> frame 1 (backup: " + tiff + ".Pavolt.bak)";
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << log.bytes();
}

TEST(DuplicaFrame0SuFrame1, EveryByteOrderDepthAndPaletteComesOutWholeWithItsMetadata) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    const std::pair<const char*, TiffFixture> cases[] = {
        {"8-bit RGB, big-endian, strips", {.bits = 8, .big_endian = true}},
        {"16-bit RGB, big-endian, strips", {.big_endian = true}},
        {"16-bit RGB, big-endian, tiles", {.big_endian = true, .tiled = true}},
        {"32-bit RGB, big-endian, strips",
         {.bits = 32, .big_endian = true, .compression = COMPRESSION_ADOBE_DEFLATE}},
        {"32-bit RGB, big-endian, tiles",
         {.bits = 32, .big_endian = true, .compression = COMPRESSION_NONE, .tiled = true}},
        {"32-bit floating-point RGB, big-endian",
         {.bits = 32, .sample_format = SAMPLEFORMAT_IEEEFP, .big_endian = true}},
        {"8-bit palette", {.photometric = PHOTOMETRIC_PALETTE, .bits = 8}},
        {"8-bit palette, big-endian, tiles",
         {.photometric = PHOTOMETRIC_PALETTE, .bits = 8, .big_endian = true, .tiled = true}},
    };
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        testing::TempDir tmp;
        const std::string tiff = tmp.file("a.tif");
        const testing::DecodedFrame original = host_tiff(tiff, exiftool, f);

        duplica_frame0_su_frame1(tiff, exiftool);

        expect_two_copies_of_frame0(original, tiff);
        EXPECT_EQ(testing::exiftool_value(exiftool, tiff, "IFD0:Artist"), "Fixture Host");
        EXPECT_EQ(testing::exiftool_value(exiftool, tiff, "ICC_Profile"),
                  testing::icc_profile_bytes(f.icc));
        EXPECT_TRUE(no_scratch_files(tiff));
    }
}

// The frames are what is looked at: the fake ExifTool stands in for the restore.
TEST(DuplicaFrame0SuFrame1, AnyNumberOfFramesBecomesExactlyTwo) {
    const std::string exiftool = testing::tool_path("fake_exiftool");
    for (int frames : {1, 3}) {
        SCOPED_TRACE(frames);
        testing::TempDir tmp;
        const std::string tiff = tmp.file("a.tif");
        TiffFixture f;
        f.compression = COMPRESSION_ADOBE_DEFLATE;
        f.preview = frames > 1;
        f.third_frame = frames > 2;
        testing::write_tiff_fixture(tiff, f);
        ASSERT_EQ(testing::frame_count(tiff), frames);
        const testing::DecodedFrame original = testing::decode_frame(tiff, 0);
        duplica_frame0_su_frame1(tiff, exiftool);
        expect_two_copies_of_frame0(original, tiff);
        EXPECT_TRUE(no_scratch_files(tiff));
    }
}

TEST(DuplicaFrame0SuFrame1, StaleScratchFilesAreOverwrittenThenRemoved) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    testing::TempDir tmp;
    const std::string tiff = tmp.file("a.tif");
    const testing::DecodedFrame original = host_tiff(tiff, exiftool);
    write_file(tiff + ".Pavolt.bak", "left by an interrupted run");
    write_file(tiff + ".Pavolt.tmp", "left by an interrupted run");

    duplica_frame0_su_frame1(tiff, exiftool);

    expect_two_copies_of_frame0(original, tiff);
    EXPECT_EQ(testing::exiftool_value(exiftool, tiff, "IFD0:Artist"), "Fixture Host");
    EXPECT_TRUE(no_scratch_files(tiff));
}

// A run killed after its scratch backup was made leaves a second name of the TIFF.
TEST(DuplicaFrame0SuFrame1, AScratchBackupThatIsStillANameOfTheTiffServesAndGoes) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    testing::TempDir tmp;
    const std::string tiff = tmp.file("a.tif");
    const testing::DecodedFrame original = host_tiff(tiff, exiftool);
    if (!link_file(tiff, tiff + ".Pavolt.bak")) GTEST_SKIP() << "no hard links here";

    duplica_frame0_su_frame1(tiff, exiftool);

    expect_two_copies_of_frame0(original, tiff);
    EXPECT_EQ(testing::exiftool_value(exiftool, tiff, "IFD0:Artist"), "Fixture Host");
    EXPECT_TRUE(no_scratch_files(tiff));
}

// No ExifTool needed: the fake one stands in for the failure.
TEST(DuplicaFrame0SuFrame1, FailedMetadataRestoreReachesTheCallerAfterTheRewrite) {
    testing::TempDir tmp;
    const std::string tiff = tmp.file("a.tif");
    testing::write_tiff_fixture(tiff, TiffFixture{});
    const testing::DecodedFrame original = testing::decode_frame(tiff, 0);
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "exit1");
    EXPECT_THROW(duplica_frame0_su_frame1(tiff, testing::tool_path("fake_exiftool")),
                 ExifToolError);
    expect_two_copies_of_frame0(original, tiff);
    EXPECT_TRUE(no_scratch_files(tiff));
}

TEST(DuplicaFrame0SuFrame1, ATiffItCannotRewriteIsLeftByteForByte) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"JPEG-compressed CMYK frame 0",
         [](const std::string& p) {
             TiffFixture f;
             f.bits = 8;
             f.photometric = PHOTOMETRIC_SEPARATED;
             f.compression = COMPRESSION_JPEG;
             f.rows_per_strip = 16;
             f.icc = testing::IccKind::none;
             testing::write_tiff_fixture(p, f);
         }},
        {"compression libtiff lacks",
         [](const std::string& p) {
             TiffFixture f;
             f.compression = 34712;
             testing::write_tiff_fixture(p, f);
         }},
        {"cut short", [](const std::string& p) { testing::write_broken_tiff(p); }},
        // Read only once the rewrite has written the strips before it.
        {"a last strip that reads past the end of the file",
         [](const std::string& p) {
             TiffFixture f;
             f.bits = 8;
             f.compression = COMPRESSION_NONE;
             f.width = 1000;
             f.height = 400;
             f.rows_per_strip = 100;
             f.preview = false;
             testing::write_tiff_fixture(p, f);
             std::string b = read_file(p);
             ASSERT_EQ(b.compare(0, 2, "II"), 0);
             if (const auto e = testing::ifd0_entry(b, 279)) { // the strips' byte counts
                 ASSERT_EQ(testing::read_le(b, *e + 2, 2), 4u);
                 ASSERT_EQ(testing::read_le(b, *e + 4, 4), 4u);
                 const size_t last = testing::read_le(b, *e + 8, 4) + 12;
                 b.replace(last, 4, testing::le32(testing::read_le(b, last, 4) + 1000));
             }
             write_file(p, b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        const std::string tiff = tmp.file("a.tif");
        c.make(tiff);
        const std::string before = read_file(tiff);
        // ExifTool must not even run: the fake one would record its arguments.
        EnvGuard record("FAKE_EXIFTOOL_LOG", tmp.file("args.txt"));
        try {
            duplica_frame0_su_frame1(tiff, testing::tool_path("fake_exiftool"));
            ADD_FAILURE() << "no failure";
        } catch (const Failure& e) {
            EXPECT_EQ(e.kind, "TIFFError");
            EXPECT_NE(e.text.find("a.tif"), std::string::npos) << e.text;
        }
        EXPECT_EQ(read_file(tiff), before);
        EXPECT_TRUE(no_scratch_files(tiff));
        EXPECT_FALSE(path_exists(tmp.file("args.txt")));
    }
}

std::vector<std::string> recipe_files_in_temp() {
    std::vector<std::string> names;
    for (const DirEntry& e : list_dir(temp_dir()))
        if (e.name.rfind("ombrant-recipe-", 0) == 0) names.push_back(e.name);
    return names;
}

TEST(ScriviTagInTiff, IFD1GetsTheRecipeWithCrLfAndIFD0None) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    testing::PrivateTempFolder private_temp;
    LogCapture log; // also gives the tag definition file its own data folder
    const std::string config = ensure_exiftool_config();
    const std::string tiff = log.dir.file("a.tif");
    testing::write_tiff_fixture(tiff, TiffFixture{});
    duplica_frame0_su_frame1(tiff, exiftool);
    // An older recipe in IFD0, as a plug-in may have left one.
    auto r = testing::run_program({exiftool, "-config", config, "-overwrite_original",
                                   "-IFD0:DxONonDestructive=old recipe", tiff});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(
        testing::exiftool_value(exiftool, tiff, "IFD0:DxONonDestructive", {"-config", config}),
        "old recipe");
    const auto temp_before = recipe_files_in_temp();

    const std::string recipe =
        "{\n  \"name\": \"Citt\xc3\xa0 \xe2\x80\x94 \xe5\x86\x99\",\n  \"v\": [1, 2.5]\n}";
    scrivi_tag_in_tiff(tiff, recipe, exiftool, config);

    const std::string crlf =
        "{\r\n  \"name\": \"Citt\xc3\xa0 \xe2\x80\x94 \xe5\x86\x99\",\r\n  \"v\": [1, 2.5]\r\n}";
    EXPECT_EQ(
        testing::exiftool_value(exiftool, tiff, "IFD1:DxONonDestructive", {"-config", config}),
        crlf);
    EXPECT_EQ(
        testing::exiftool_value(exiftool, tiff, "IFD0:DxONonDestructive", {"-config", config}), "");
    EXPECT_EQ(recipe_files_in_temp(), temp_before);
    EXPECT_EQ(testing::frame_count(tiff), 2);
}

TEST(ScriviTagInTiff, RecipeFileInTheTempFolderIsRemovedWhenExifToolFails) {
    testing::PrivateTempFolder private_temp;
    testing::TempDir tmp;
    const std::string tiff = tmp.file("a.tif");
    testing::write_tiff_fixture(tiff, TiffFixture{});
    const std::string before = read_file(tiff);
    const auto temp_before = recipe_files_in_temp();
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "exit1");
    EnvGuard record("FAKE_EXIFTOOL_LOG", tmp.file("args.txt"));
    EXPECT_THROW(scrivi_tag_in_tiff(tiff, "{\"a\":\n\"\xc3\xa8\"}",
                                    testing::tool_path("fake_exiftool"),
                                    tmp.file("dxo_tag.config")),
                 ExifToolError);
    // The command line named a recipe file ending ".txt", which is gone now.
    std::string args = read_file(tmp.file("args.txt"));
    auto at = args.find("-IFD1:DxONonDestructive<=");
    ASSERT_NE(at, std::string::npos) << args;
    std::string recipe_file = args.substr(at + 25, args.find('\n', at) - at - 25);
    EXPECT_TRUE(recipe_file.size() > 4 &&
                recipe_file.compare(recipe_file.size() - 4, 4, ".txt") == 0)
        << recipe_file;
    EXPECT_EQ(path_join(temp_dir(), path_name(recipe_file)), recipe_file);
    EXPECT_FALSE(path_exists(recipe_file));
    EXPECT_EQ(recipe_files_in_temp(), temp_before);
    EXPECT_EQ(read_file(tiff), before);
}

} // namespace
} // namespace ombrant
