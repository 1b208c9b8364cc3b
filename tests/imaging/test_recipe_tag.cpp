#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <tiffio.h>

#include "imaging/exiftool.h"
#include "imaging/json.h"
#include "imaging/recipe_tag.h"
#include "imaging/tiff_io.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/fixtures/support.h"
#include "tests/support/tiff_writer.h"

namespace ombrant {
namespace {

// How a frame of a test TIFF carries tag 65006.
struct TagValue {
    enum class How { none, string, typed } how = How::none;
    std::string bytes;               // string: the text; typed: the raw value
    TIFFDataType type = TIFF_NOTYPE; // typed only
    std::uint32_t count = 0;         // typed only: number of values
};

TagValue none() {
    return {};
}
TagValue as_string(std::string text) {
    return {TagValue::How::string, std::move(text)};
}
TagValue typed(TIFFDataType type, std::string raw, std::uint32_t count) {
    return {TagValue::How::typed, std::move(raw), type, count};
}

// Any other type of value is written under a stand-in tag that libtiff can be told about
// per file, then renumbered 65006 in the bytes: the recipe tag has one definition in a
// process, the string one, and that is what a test of the writing side wants too.
constexpr std::uint32_t STAND_IN_TAG = 65007;

// A small classic TIFF: one 8-bit grey frame of 2 x 2 pixels per entry of frames.
void make_tiff(const std::string& path, const std::vector<TagValue>& frames) {
    register_recipe_tag();
    TiffFile f = tiff_open(path, "w");
    for (const auto& frame : frames) {
        TiffFrameToWrite w{.width = 2,
                           .height = 2,
                           .sample_format = 0,
                           .rows_per_strip = 2,
                           .pixels = {1, 2, 3, 4}};
        if (frame.how == TagValue::How::string) w.texts.emplace_back(CUSTOM_TAG_ID, frame.bytes);
        if (frame.how == TagValue::How::typed)
            w.more_tags = [&frame](TIFF* t) {
                const TIFFFieldInfo info[] = {{STAND_IN_TAG, TIFF_VARIABLE2, TIFF_VARIABLE2,
                                               frame.type, FIELD_CUSTOM, 1, 1,
                                               const_cast<char*>("StandIn")}};
                return TIFFMergeFieldInfo(t, info, 1) == 0 &&
                       TIFFSetField(t, STAND_IN_TAG, frame.count, frame.bytes.data());
            };
        write_tiff_frame(f.get(), w, f.stream->errors);
    }
    tiff_close(f);
    std::string bytes = read_file(path);
    for (std::size_t at = 0; (at = bytes.find("\xEF\xFD", at)) != std::string::npos; at += 2)
        bytes[at] = '\xEE'; // 65007 -> 65006, still the last entry of its directory
    write_file(path, bytes);
}

// Offsets of the main image directories, and of their next-directory links.
std::vector<std::uint64_t> directory_offsets(const std::string& path) {
    TiffFile f = tiff_open(path, "r");
    std::vector<std::uint64_t> offsets;
    do
        offsets.push_back(TIFFCurrentDirOffset(f.get()));
    while (TIFFReadDirectory(f.get()));
    return offsets;
}

void set_next_directory(const std::string& path, std::uint64_t ifd, std::uint32_t next) {
    std::string bytes = read_file(path);
    std::uint16_t entries;
    std::memcpy(&entries, bytes.data() + ifd, 2);
    std::memcpy(bytes.data() + ifd + 2 + 12u * entries, &next, 4);
    write_file(path, bytes);
}

const std::string RECIPE = "{\r\n  \"plugin\": \"Silver Efex\",\r\n  \"note\": \"città 写真 📷\",\n"
                           "  \"v\": [1, 2.5]\r\n}";

TEST(RecipeTag, ReadFromIfd1AsWritten) {
    testing::TempDir dir;
    std::string tiff = dir.file("a.tif");
    make_tiff(tiff, {none(), as_string(RECIPE)});
    EXPECT_EQ(leggi_tag_da_tiff(tiff), RECIPE);
}

TEST(RecipeTag, AStringOfAnyLength) {
    testing::TempDir dir;
    std::string tiff = dir.file("long.tif");
    std::string text = "[";
    while (text.size() < 300000)
        text += "\"0123456789 è\",";
    text += "0]";
    make_tiff(tiff, {none(), as_string(text)});
    EXPECT_EQ(leggi_tag_da_tiff(tiff), text);
}

TEST(RecipeTag, TheFirstDirectoryWithTheTagWins) {
    testing::TempDir dir;
    std::string tiff = dir.file("both.tif");
    make_tiff(tiff, {as_string("{\"in\": \"IFD0\"}"), as_string("{\"in\": \"IFD1\"}")});
    EXPECT_EQ(leggi_tag_da_tiff(tiff), "{\"in\": \"IFD0\"}");

    std::string third = dir.file("third.tif");
    make_tiff(third, {none(), none(), as_string("[3]")});
    EXPECT_EQ(leggi_tag_da_tiff(third), "[3]");
}

TEST(RecipeTag, NothingWhenNoDirectoryCarriesIt) {
    testing::TempDir dir;
    std::string tiff = dir.file("plain.tif");
    make_tiff(tiff, {none(), none()});
    EXPECT_EQ(leggi_tag_da_tiff(tiff), std::nullopt);
}

TEST(RecipeTag, ValueTypes) {
    testing::TempDir dir;
    std::uint16_t shorts[] = {300, 7};
    std::uint32_t one_long = 42;
    struct Case {
        const char* name;
        TagValue value;
        std::string text;
    } cases[] = {
        {"bytes that are UTF-8", typed(TIFF_BYTE, "{\"a\":\"è\"}", 10), "{\"a\":\"è\"}"},
        {"undefined bytes", typed(TIFF_UNDEFINED, "[1]", 3), "[1]"},
        {"a string without its NUL stays whole", typed(TIFF_ASCII, "{\"a\":1}", 7), "{\"a\":1}"},
        {"a string with its NUL", typed(TIFF_ASCII, std::string("[2]\0", 4), 4), "[2]"},
        {"shorts", typed(TIFF_SHORT, std::string(reinterpret_cast<char*>(shorts), 4), 2),
         "(300, 7)"},
        {"one long", typed(TIFF_LONG, std::string(reinterpret_cast<char*>(&one_long), 4), 1), "42"},
    };
    int k = 0;
    for (const auto& c : cases) {
        std::string tiff = dir.file("typed" + std::to_string(k++) + ".tif");
        make_tiff(tiff, {none(), c.value});
        EXPECT_EQ(leggi_tag_da_tiff(tiff), c.text) << c.name;
    }
}

TEST(RecipeTag, BytesThatAreNotUtf8Fail) {
    testing::TempDir dir;
    std::string tiff = dir.file("latin1.tif");
    make_tiff(tiff, {none(), typed(TIFF_BYTE, "{\"a\":\"\xe8\"}", 9)});
    try {
        leggi_tag_da_tiff(tiff);
        FAIL() << "bytes that are not UTF-8 were read";
    } catch (const UnicodeDecodeError& e) {
        EXPECT_EQ(e.kind, "UnicodeDecodeError");
        EXPECT_EQ(e.text, "'utf-8' codec can't decode byte 0xe8 in position 6: invalid "
                          "continuation byte");
    }
}

TEST(RecipeTag, UnreadableFilesFailWithLibtiffsReasonAndPrintNothing) {
    testing::TempDir dir;
    std::string not_tiff = dir.file("not.tif");
    write_file(not_tiff, "this is no TIFF at all");
    std::string cut = dir.file("cut.tif");
    make_tiff(cut, {none(), as_string("[1]")});
    auto offsets = directory_offsets(cut);
    ASSERT_EQ(offsets.size(), 2u);
    write_file(cut, read_file(cut).substr(0, offsets[1] + 1));

    for (const std::string& path : {not_tiff, cut, dir.file("missing.tif")}) {
        ::testing::internal::CaptureStderr();
        try {
            leggi_tag_da_tiff(path);
            ADD_FAILURE() << "read " << path;
        } catch (const TiffError& e) {
            EXPECT_EQ(e.kind, "TIFFError");
            EXPECT_NE(e.text.find(ombrant::quoted(path)), std::string::npos) << e.text;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << path;
    }
}

TEST(RecipeTag, ADirectoryChainThatLoopsEnds) {
    testing::TempDir dir;
    std::string tiff = dir.file("loop.tif");
    make_tiff(tiff, {none(), none()});
    auto offsets = directory_offsets(tiff);
    ASSERT_EQ(offsets.size(), 2u);
    set_next_directory(tiff, offsets[1], static_cast<std::uint32_t>(offsets[0]));
    try {
        leggi_tag_da_tiff(tiff);
        ADD_FAILURE() << "a looping chain was read to its end";
    } catch (const TiffError& e) {
        EXPECT_NE(e.text.find("loop"), std::string::npos) << e.text;
    }

    // The tag stands before the loop: it is found.
    std::string found = dir.file("loop_found.tif");
    make_tiff(found, {none(), as_string("[1]")});
    offsets = directory_offsets(found);
    set_next_directory(found, offsets[1], static_cast<std::uint32_t>(offsets[0]));
    EXPECT_EQ(leggi_tag_da_tiff(found), "[1]");
}

// ExifTool, with the tag definition file Ombrant writes for it.
std::string tag_config() {
    return crlf_line_breaks(EXIFTOOL_CONFIG_CONTENT);
}

CapturedRun exiftool(const std::vector<std::string>& args) {
    CapturedRun run = run_captured(args, std::chrono::seconds(120));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run;
}

TEST(RecipeTagExifTool, ARecipeWrittenIntoIfd1ReadsBackUnchanged) {
    OMBRANT_REQUIRE_EXIFTOOL(et);
    testing::TempDir dir;
    std::string config = dir.file("dxo_tag.config");
    write_file(config, tag_config());
    std::string recipe = dir.file("recipe.txt");
    write_file(recipe, RECIPE);
    std::string tiff = dir.file("photo.tif");
    make_tiff(tiff, {none(), none()});

    exiftool({et, "-config", config, "-overwrite_original",
              "-IFD0:DxONonDestructive=", "-IFD1:DxONonDestructive<=" + recipe, tiff});
    EXPECT_EQ(leggi_tag_da_tiff(tiff), RECIPE);

    // A copy in IFD0 wins over the one in IFD1.
    std::string first = dir.file("first.txt");
    write_file(first, "{\"in\": \"IFD0\"}");
    exiftool(
        {et, "-config", config, "-overwrite_original", "-IFD0:DxONonDestructive<=" + first, tiff});
    EXPECT_EQ(leggi_tag_da_tiff(tiff), "{\"in\": \"IFD0\"}");
    // ... and once deleted from IFD0, the IFD1 copy is read again.
    exiftool({et, "-config", config, "-overwrite_original", "-IFD0:DxONonDestructive=", tiff});
    EXPECT_EQ(leggi_tag_da_tiff(tiff), RECIPE);
}

TEST(RecipeTagExifTool, TheExifDirectoryIsNotSearched) {
    OMBRANT_REQUIRE_EXIFTOOL(et);
    testing::TempDir dir;
    std::string config = dir.file("dxo_tag.config");
    write_file(config, tag_config());
    std::string recipe = dir.file("recipe.txt");
    write_file(recipe, "[\"exif\"]");
    std::string tiff = dir.file("exif.tif");
    make_tiff(tiff, {none(), none()});
    exiftool({et, "-config", config, "-overwrite_original", "-ExifIFD:DxONonDestructive<=" + recipe,
              tiff});
    CapturedRun check = exiftool({et, "-config", config, "-b", "-ExifIFD:DxONonDestructive", tiff});
    ASSERT_EQ(check.out, "[\"exif\"]") << "ExifTool did not put the tag in the EXIF directory";
    EXPECT_EQ(leggi_tag_da_tiff(tiff), std::nullopt);
}

TEST(RecipeTagExifTool, TheRegisteredTagIsWhatExifToolReads) {
    OMBRANT_REQUIRE_EXIFTOOL(et);
    testing::TempDir dir;
    std::string config = dir.file("dxo_tag.config");
    write_file(config, tag_config());
    std::string tiff = dir.file("ours.tif");
    make_tiff(tiff, {none(), as_string(RECIPE)});
    CapturedRun run = exiftool({et, "-config", config, "-b", "-IFD1:DxONonDestructive", tiff});
    EXPECT_EQ(run.out, RECIPE);
}

} // namespace
} // namespace ombrant
