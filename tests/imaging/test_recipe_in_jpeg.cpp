#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/exiftool.h"
#include "imaging/jpeg_conversion.h"
#include "imaging/recipe_in_jpeg.h"
#include "platform/files.h"
#include "settings/log.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"
#include "tests/support/file_stamps.h"

namespace ombrant {
namespace {

using testing::decode_jpeg;
using testing::encode_jpeg;

// A small JPEG as the conversion writes them: JFIF, an ICC profile, then the tables.
std::string sample_jpeg() {
    std::vector<std::uint8_t> rgb(40 * 24 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 7);
    return encode_jpeg(rgb.data(), 40, 24,
                       {.icc = testing::icc_profile_bytes(testing::IccKind::srgb)});
}

// The JPEG with every segment of ours taken out, for comparing what else it holds.
std::string without_recipe(const std::string& jpeg) {
    std::string out = jpeg.substr(0, 2);
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF &&
           static_cast<unsigned char>(jpeg[pos + 1]) != 0xDA) {
        std::size_t length = static_cast<unsigned char>(jpeg[pos + 2]) << 8 |
                             static_cast<unsigned char>(jpeg[pos + 3]);
        bool ours = static_cast<unsigned char>(jpeg[pos + 1]) == 0xEF &&
                    jpeg.compare(pos + 4, 14, std::string("OmbrantRecipe\0", 14)) == 0;
        if (!ours) out += jpeg.substr(pos, 2 + length);
        pos += 2 + length;
    }
    return out + jpeg.substr(pos);
}

std::string recipe_of(std::size_t size) {
    std::string r = "{\r\n  \"città\": \"写真\",\r\n  \"x\": \"";
    while (r.size() + 4 < size)
        r += static_cast<char>('a' + r.size() % 26);
    r += "\"\r\n}";
    return r.substr(0, size);
}

constexpr std::size_t PIECE = 65535 - 2 - 14 - 2;

// Where the marker segment that begins at `at` ends.
std::size_t end_of(const std::string& jpeg, std::size_t at) {
    return at + 2 +
           (static_cast<unsigned char>(jpeg[at + 2]) << 8 |
            static_cast<unsigned char>(jpeg[at + 3]));
}

TEST(RecipeInJpeg, TravelsWholeAndLeavesEveryOtherByteOfTheJpeg) {
    const std::string jpeg = sample_jpeg();
    const testing::DecodedJpeg before = [&] {
        testing::TempDir dir;
        std::string p = path_join(dir.path, "a.jpg");
        write_file(p, jpeg);
        return decode_jpeg(p);
    }();
    struct Case {
        const char* name;
        std::string recipe;
        std::size_t segments;
    };
    const Case cases[] = {
        {"a small recipe", R"({"filter": "Color Efex"})", 1},
        {"one segment full", recipe_of(PIECE), 1},
        {"one byte into a second", recipe_of(PIECE + 1), 2},
        {"the largest carried", recipe_of(RECIPE_IN_JPEG_LIMIT), 17},
    };
    for (const Case& c : cases) {
        std::string carried = with_recipe_segments(jpeg, c.recipe);
        RecipeInJpeg found = find_recipe_segments(carried);
        ASSERT_EQ(found.state, RecipeInJpeg::State::whole) << c.name << ": " << found.why;
        EXPECT_EQ(found.recipe, c.recipe) << c.name;
        EXPECT_EQ(without_recipe(carried), jpeg) << c.name;
        std::size_t segments = 0;
        for (std::size_t at = carried.find("OmbrantRecipe"); at != std::string::npos;
             at = carried.find("OmbrantRecipe", at + 1))
            ++segments;
        EXPECT_EQ(segments, c.segments) << c.name;
        // A second carry replaces the first rather than adding to it.
        EXPECT_EQ(with_recipe_segments(carried, c.recipe), carried) << c.name;

        testing::TempDir dir;
        std::string p = path_join(dir.path, "a.jpg");
        write_file(p, carried);
        testing::DecodedJpeg after = decode_jpeg(p);
        EXPECT_EQ(after.pixels, before.pixels) << c.name;
        EXPECT_EQ(after.icc, before.icc) << c.name;
    }
}

TEST(RecipeInJpeg, ARecipeOverTheLimitOrBytesThatAreNoJpegAreRefused) {
    EXPECT_THROW(with_recipe_segments(sample_jpeg(), recipe_of(RECIPE_IN_JPEG_LIMIT + 1)),
                 JpegError);
    EXPECT_THROW(with_recipe_segments("GIF89a", "{}"), JpegError);
}

TEST(RecipeInJpeg, DamagedSegmentsAreToldFromAbsentOnes) {
    const std::string jpeg = sample_jpeg();
    const std::string three = with_recipe_segments(jpeg, recipe_of(2 * PIECE + 10));
    const std::size_t first = three.find("OmbrantRecipe") - 4;
    const std::size_t second = three.find("OmbrantRecipe", first + 5) - 4;
    const std::size_t third = three.find("OmbrantRecipe", second + 5) - 4;
    const std::size_t segment = PIECE + 2 + 14 + 2 + 2;
    auto with = [&](auto change) {
        std::string b = three;
        change(b);
        return find_recipe_segments(b);
    };
    struct Case {
        const char* name;
        RecipeInJpeg found;
        RecipeInJpeg::State state;
    };
    const Case cases[] = {
        {"no segment", find_recipe_segments(jpeg), RecipeInJpeg::State::absent},
        {"not a JPEG", find_recipe_segments("not a jpeg"), RecipeInJpeg::State::absent},
        {"empty", find_recipe_segments(""), RecipeInJpeg::State::absent},
        {"the middle one dropped", with([&](std::string& b) { b.erase(second, segment); }),
         RecipeInJpeg::State::damaged},
        {"the last one dropped",
         with([&](std::string& b) { b.erase(third, end_of(b, third) - third); }),
         RecipeInJpeg::State::damaged},
        {"two swapped", with([&](std::string& b) {
             std::string one = b.substr(first, segment), two = b.substr(second, segment);
             b.replace(first, segment, two);
             b.replace(second, segment, one);
         }),
         RecipeInJpeg::State::damaged},
        {"a count changed", with([&](std::string& b) { b[second + 4 + 14 + 1] = 4; }),
         RecipeInJpeg::State::damaged},
        {"a number repeated", with([&](std::string& b) { b[second + 4 + 14] = 1; }),
         RecipeInJpeg::State::damaged},
        {"a middle one cut short", with([&](std::string& b) {
             b.erase(second + 4 + 14 + 2, 1);
             std::size_t length = segment - 2 - 1;
             b[second + 2] = static_cast<char>(length >> 8);
             b[second + 3] = static_cast<char>(length & 0xFF);
         }),
         RecipeInJpeg::State::damaged},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.found.state, c.state) << c.name;
        EXPECT_TRUE(c.found.recipe.empty()) << c.name;
        if (c.state == RecipeInJpeg::State::damaged) {
            EXPECT_FALSE(c.found.why.empty()) << c.name;
        }
    }
}

TEST(RecipeInJpeg, SurvivesExifToolsMetadataCopy) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    testing::TempDir dir;
    std::string tiff = path_join(dir.path, "Città 写真.tif");
    testing::write_tiff_fixture(tiff, {});
    testing::add_host_metadata(exiftool, tiff);
    std::string jpeg = path_join(dir.path, "Città 写真.jpg");
    const std::string recipe = recipe_of(PIECE + 500);
    write_file(jpeg, with_recipe_segments(sample_jpeg(), recipe));

    run_exiftool_on(jpeg, exiftool_copy_to_jpeg_cmd(exiftool, tiff, jpeg));

    std::string copied = read_file(jpeg);
    ASSERT_NE(copied.find("Exif"), std::string::npos) << "the metadata copy wrote nothing";
    RecipeInJpeg found = find_recipe_segments(copied);
    ASSERT_EQ(found.state, RecipeInJpeg::State::whole) << found.why;
    EXPECT_EQ(found.recipe, recipe);
}

TEST(RecipeInJpeg, AJpegCarryingOneOpensInEveryViewer) {
    if (path_separator() == '\\')
        GTEST_SKIP() << "the viewers are Linux programs; the JPEG's bytes are the same on both";
    testing::TempDir dir;
    std::string jpeg = path_join(dir.path, "carried.jpg");
    write_file(jpeg, with_recipe_segments(sample_jpeg(), recipe_of(2 * PIECE + 10)));
    struct Viewer {
        const char* name;
        std::vector<std::string> argv;
        std::string says;
    };
    const Viewer viewers[] = {
        {"libjpeg", {"/usr/bin/djpeg", "-outfile", path_join(dir.path, "out.ppm"), jpeg}, ""},
        {"Pillow",
         {"/usr/bin/python3", "-c",
          "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
          "print(im.size, im.mode)",
          jpeg},
         "(40, 24) RGB\n"},
        {"vips", {"/usr/bin/vips", "copy", jpeg, path_join(dir.path, "out.png")}, ""},
    };
    for (const Viewer& v : viewers) {
        CapturedRun r = testing::run_program(v.argv);
        EXPECT_EQ(r.exit_code, 0) << v.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << v.name;
        EXPECT_EQ(r.out, v.says) << v.name;
    }
}

TEST(RecipeInJpeg, ALostSidecarIsWrittenFromTheNewestJpegThatCarriesAWholeRecipe) {
    const std::string jpeg = sample_jpeg();
    const std::string a = "{\r\n  \"filter\": \"Silver Efex\"\r\n}";
    const std::string b = "{\r\n  \"filter\": \"Viveza\"\r\n}";
    std::string damaged = with_recipe_segments(jpeg, recipe_of(PIECE + 20));
    damaged.erase(damaged.find("OmbrantRecipe", damaged.find("OmbrantRecipe") + 1) - 4,
                  2 + 2 + 14 + 2 + 20);
    const std::string none, not_json = "{\"filter\": ";
    struct Case {
        const char* name;
        std::string plain, exported; // what the two JPEGs carry; none: no such file
        bool exported_newer;
        std::optional<std::string> sidecar; // what the sidecar becomes
        int from;                           // 0 plain, 1 exported
        int warnings;
    };
    const std::string missing = "missing";
    const Case cases[] = {
        {"the JPEG carries one", with_recipe_segments(jpeg, a), missing, false, a, 0, 0},
        {"the export's JPEG, newer, wins", with_recipe_segments(jpeg, a),
         with_recipe_segments(jpeg, b), true, b, 1, 0},
        {"the plain JPEG, newer, wins", with_recipe_segments(jpeg, a),
         with_recipe_segments(jpeg, b), false, a, 0, 0},
        {"a newer damaged one is passed over", with_recipe_segments(jpeg, a), damaged, true, a, 0,
         1},
        {"a JPEG without one", jpeg, missing, false, std::nullopt, 0, 0},
        {"no JPEG at all", missing, missing, false, std::nullopt, 0, 0},
        {"only a damaged one", damaged, missing, false, std::nullopt, 0, 1},
        {"a recipe that is not JSON", with_recipe_segments(jpeg, not_json), missing, false,
         std::nullopt, 0, 1},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        setup_logging(true);
        testing::TempDir dir;
        const std::string sidecar = path_join(dir.path, "photo.json");
        const std::string jpegs[] = {path_join(dir.path, "photo.jpg"),
                                     path_join(dir.path, "photo_NIK.jpg")};
        const std::string* contents[] = {&c.plain, &c.exported};
        for (int i : {0, 1}) {
            if (*contents[i] == missing) continue;
            write_file(jpegs[i], *contents[i]);
            // The newer one a second later, whatever the file system's time resolution.
            bool newer = (i == 1) == c.exported_newer;
            set_mtime(jpegs[i], file_status(jpegs[i]).mtime + (newer ? 2'000'000'000 : 0));
        }
        std::optional<std::string> from = recover_sidecar(sidecar, {jpegs[0], jpegs[1]});
        std::vector<std::string> lines = log.lines();
        int warnings = 0;
        for (const std::string& l : lines)
            warnings += l.rfind("[WARNING]", 0) == 0;
        EXPECT_EQ(warnings, c.warnings) << c.name;
        if (!c.sidecar) {
            EXPECT_FALSE(from) << c.name;
            EXPECT_FALSE(path_exists(sidecar)) << c.name;
            continue;
        }
        ASSERT_TRUE(from) << c.name;
        EXPECT_EQ(*from, jpegs[c.from]) << c.name;
        EXPECT_EQ(read_file(sidecar), *c.sidecar) << c.name;
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "[INFO] Recipe recovered from the JPEG: " + jpegs[c.from]),
                  lines.end())
            << c.name;
    }
    setup_logging(false);
}

TEST(RecipeInJpeg, AnExistingSidecarIsNeverReplacedByTheJpegsRecipe) {
    testing::TempDir dir;
    const std::string sidecar = path_join(dir.path, "photo.json");
    const std::string jpeg = path_join(dir.path, "photo.jpg");
    write_file(jpeg, with_recipe_segments(sample_jpeg(), "{}"));
    write_file(sidecar, "{\"mine\": 1}");
    EXPECT_FALSE(recover_sidecar(sidecar, {jpeg}));
    EXPECT_EQ(read_file(sidecar), "{\"mine\": 1}");
}

} // namespace
} // namespace ombrant
