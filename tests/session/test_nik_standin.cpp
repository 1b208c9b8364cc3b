// The stand-in plug-in behaves as the session relies on a Nik plug-in behaving: it
// saves in place or as {base}_NIK{ext}, two frames (the edit, then the source with the
// recipe), reopens an earlier recipe from IFD1, and does each odd thing it is told to.
#include <tiffio.h>

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/recipe_tag.h"
#include "imaging/tiff_io.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/support.h"
#include "tests/support/tiff_writer.h"

namespace ombrant {
namespace {

using testing::EnvGuard;
using testing::TempDir;

// The comma expression gives the tag registration a value to initialise, so it runs during static
// initialisation, before the tests start. libtiff refuses to set a tag it has no field definition
// for, so write_frames could not store a recipe without it.
const bool tag_registered = (register_recipe_tag(), true);

// One frame's samples as numbers, interleaved.
struct Image {
    // The values run row by row, pixel by pixel, so sample s of pixel (x, y) is at (y * width + x)
    // * samples + s. The samples count includes the extra ones.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 16, samples = 3, photometric = PHOTOMETRIC_RGB;
    std::vector<std::uint16_t> extra; // extra-sample kinds, e.g. alpha
    std::vector<std::uint32_t> values;
    std::optional<std::string> recipe;
    // Comparing two images covers size, depth, photometric, extra kinds, every sample and the
    // recipe, so one EXPECT_EQ on a frame checks all of them.
    bool operator==(const Image&) const = default;
};

// Fills an image with repeatable values that differ by position, channel and seed. With 8 bits and
// seed 1, the first sample of pixel (1, 0) is (7919 + 3) % 256 = 242. The unsigned arithmetic may
// wrap, which is harmless because max + 1 is a power of two.
Image pattern(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t samples,
              std::uint16_t photometric, unsigned seed) {
    Image img{w, h, bits, samples, photometric, {}, {}, {}};
    const std::uint32_t max = bits == 8 ? 0xFF : 0xFFFF;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint16_t s = 0; s < samples; ++s)
                img.values.push_back((x * 7919u + y * 104729u + s * 15485863u + seed * 3u) %
                                     (max + 1));
    return img;
}

// What the edit should look like: colour samples inverted, extra samples kept.
Image inverted(const Image& img) {
    Image out = img;
    const std::uint32_t max = img.bits == 8 ? 0xFF : 0xFFFF;
    // The extra samples come last in each pixel. RGBA with one extra has 4 samples and 3 colours,
    // so indices 3, 7, 11 and so on keep their value, while a 16-bit colour of 1000 becomes 64535.
    const size_t colour = img.samples - img.extra.size();
    for (size_t i = 0; i < out.values.size(); ++i)
        if (i % img.samples < colour) out.values[i] = max - img.values[i];
    // The edited frame is expected to carry no recipe, even when the image it was made from has
    // one.
    out.recipe.reset();
    return out;
}

// The defaults give interleaved Deflate strips, which is what {} means in the frame lists below.
// Tiled and separate cannot be combined: write_frames asserts against it.
struct Layout {
    bool tiled = false;
    bool separate = false;
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
};

// The frame's samples in native byte order, interleaved, with what the writer needs.
TiffFrameToWrite to_write(const Image& img, const Layout& lay) {
    TiffFrameToWrite w{.width = img.width,
                       .height = img.height,
                       .bits = img.bits,
                       .samples = img.samples,
                       .sample_format = 0,
                       .photometric = img.photometric,
                       .extra_samples = img.extra,
                       .compression = lay.compression,
                       .planar = lay.separate,
                       .tile_size = lay.tiled ? 16u : 0u,
                       .rows_per_strip = 2};
    if (img.recipe) w.texts.emplace_back(CUSTOM_TAG_ID, *img.recipe);
    for (std::uint32_t v : img.values) {
        if (img.bits == 8) {
            w.pixels.push_back(static_cast<std::uint8_t>(v));
        } else {
            const auto s = static_cast<std::uint16_t>(v);
            std::uint8_t b[2];
            std::memcpy(b, &s, 2);
            w.pixels.insert(w.pixels.end(), b, b + 2);
        }
    }
    return w;
}

void write_tiff(const std::string& path, const std::vector<std::pair<Image, Layout>>& frames) {
    TiffFile f = tiff_open(path, "w");
    for (const auto& [img, lay] : frames)
        write_tiff_frame(f.get(), to_write(img, lay), f.stream->errors);
    tiff_close(f);
}

// Every frame of a stripped, contiguous TIFF such as the stand-in writes.
std::vector<Image> read_tiff(const std::string& path) {
    TiffFile t = tiff_open(path, "r");
    std::vector<Image> frames;
    do {
        TIFF* tif = t.get();
        Image img;
        std::uint16_t planar = 0, n_extra = 0;
        std::uint16_t* extra = nullptr;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img.samples);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img.photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n_extra, &extra))
            img.extra.assign(extra, extra + n_extra);
        char* recipe = nullptr;
        if (TIFFGetField(tif, CUSTOM_TAG_ID, &recipe) && recipe) img.recipe = recipe;
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        EXPECT_FALSE(TIFFIsTiled(tif));
        std::vector<std::uint8_t> row(TIFFScanlineSize(tif));
        for (std::uint32_t y = 0; y < img.height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) throw std::runtime_error("bad row");
            for (size_t i = 0; i < size_t(img.width) * img.samples; ++i) {
                if (img.bits == 8) {
                    img.values.push_back(row[i]);
                } else {
                    std::uint16_t v;
                    std::memcpy(&v, &row[i * 2], 2);
                    img.values.push_back(v);
                }
            }
        }
        frames.push_back(std::move(img));
    } while (TIFFReadDirectory(t.get()));
    return frames;
}

Image with_recipe(Image img, std::string recipe) {
    img.recipe = std::move(recipe);
    return img;
}

// The directory must stay the first member, since the initialisers of the layout and the TIFF path
// both use it. Each test gets a new fixture and so a new folder.
struct Standin : ::testing::Test {
    TempDir dir;
    testing::NikLayout nik = testing::make_nik_layout(dir.file("DxO"));
    std::string tiff = dir.file("photo.tif");
    Image source = pattern(21, 9, 16, 3, PHOTOMETRIC_RGB, 1);

    int run(const std::string& plugin, const std::string& mode, const std::string& path) {
        // Both guards live until the program has finished, so the child process starts with these
        // variables in its environment. Tests that need the log set its variable themselves around
        // the call.
        EnvGuard m("NIK_STANDIN_MODE", mode);
        EnvGuard h("NIK_STANDIN_HOLD_SECONDS", "0");
        return run_and_wait({nik.exe(plugin), path});
    }
    // A host-like input: the image, then a small preview.
    void host_tiff(const std::string& path) {
        // The second frame differs from the source in size and depth and has no recipe, so a test
        // can tell whether it was wrongly used as the starting image.
        write_tiff(path, {{source, {}}, {pattern(4, 2, 8, 3, PHOTOMETRIC_RGB, 9), {}}});
    }
    // The comparison is on exact text, so blanks and key order count here, not just the JSON
    // meaning.
    std::string recipe_of(const std::string& plugin) {
        return R"({"plugin": ")" + plugin + R"(", "version": 1, "edit": "invert"})";
    }
};

TEST_F(Standin, SavesInPlaceForEveryLayout) {
    Image rgba = pattern(19, 17, 16, 4, PHOTOMETRIC_RGB, 2);
    rgba.extra = {EXTRASAMPLE_UNASSALPHA};
    const struct {
        const char* label;
        Image img;
        Layout layout;
    } cases[] = {
        {"16-bit RGB, Deflate strips", source, {}},
        {"16-bit RGBA, LZW strips", rgba, {false, false, COMPRESSION_LZW}},
        {"8-bit grey, tiles",
         pattern(37, 20, 8, 1, PHOTOMETRIC_MINISBLACK, 3),
         {true, false, COMPRESSION_NONE}},
        {"8-bit RGB, separate planes",
         pattern(5, 7, 8, 3, PHOTOMETRIC_RGB, 4),
         {false, true, COMPRESSION_PACKBITS}},
        {"16-bit grey, white is zero", pattern(3, 3, 16, 1, PHOTOMETRIC_MINISWHITE, 5), {}},
    };
    // The input's second frame is a small grey image without a recipe, and it must be gone
    // afterwards. Tiled and separate inputs must also come back as interleaved strips, because
    // read_tiff checks for those.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_tiff(tiff, {{c.img, c.layout}, {pattern(2, 2, 8, 1, PHOTOMETRIC_MINISBLACK, 6), {}}});
        ASSERT_EQ(run("Color Efex", "inplace", tiff), 0);
        auto frames = read_tiff(tiff);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], inverted(c.img));
        EXPECT_EQ(frames[1], with_recipe(c.img, recipe_of("Color Efex")));
        EXPECT_FALSE(path_exists(dir.file("photo_NIK.tif")));
    }
}

TEST_F(Standin, NamesThePluginAfterItsProgramFile) {
    for (std::string plugin : {"Color Efex", "Silver Efex", "Analog Efex", "Viveza"}) {
        host_tiff(tiff);
        ASSERT_EQ(run(plugin, "", tiff), 0); // in place by default
        EXPECT_EQ(read_tiff(tiff).at(1).recipe, recipe_of(plugin)) << plugin;
    }
    // A file name naming no plug-in is its own name.
    host_tiff(tiff);
    EnvGuard m("NIK_STANDIN_MODE", "inplace");
    ASSERT_EQ(run_and_wait({testing::nik_standin_program(), tiff}), 0);
    EXPECT_EQ(read_tiff(tiff).at(1).recipe, recipe_of("nik_standin"));
}

TEST_F(Standin, ReopensTheRecipeInIfd1AndCarriesItOver) {
    // An injected TIFF: frame 1 a whole copy with the earlier recipe. Its pixels differ
    // from frame 0 here, to show which frame the edit starts from.
    const std::string earlier = "{\"plugin\": \"Color Efex\", \"note\": \"a\nb \xc3\xa9 \\\\ \t\"}";
    Image copy = pattern(21, 9, 16, 3, PHOTOMETRIC_RGB, 7);
    write_tiff(tiff, {{source, {}}, {with_recipe(copy, earlier), {}}});
    const std::string log = dir.file("standin.log");
    EnvGuard l("NIK_STANDIN_LOG", log);
    ASSERT_EQ(run("Silver Efex", "inplace", tiff), 0);

    auto frames = read_tiff(tiff);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], inverted(copy));
    const std::string expected =
        R"({"plugin": "Silver Efex", "version": 1, "edit": "invert", "previous": )"
        "\"{\\\"plugin\\\": \\\"Color Efex\\\", \\\"note\\\": \\\"a\\nb \xc3\xa9 \\\\\\\\ "
        "\\t\\\"}\"}";
    EXPECT_EQ(frames[1], with_recipe(copy, expected));
    EXPECT_EQ(leggi_tag_da_tiff(tiff), expected); // as the session reads it back

    const std::string text = read_file(log);
    EXPECT_NE(text.find("argc=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("argv[0]=" + ombrant::quoted(nik.exe("Silver Efex")) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("argv[1]=" + ombrant::quoted(tiff) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("recipe=" + ombrant::quoted(earlier) + "\n"), std::string::npos) << text;

    // The next run sees the recipe just written, and the log keeps both runs.
    ASSERT_EQ(run("Viveza", "none", tiff), 0);
    const std::string again = read_file(log);
    EXPECT_EQ(again.substr(0, text.size()), text);
    EXPECT_NE(again.find("recipe=" + ombrant::quoted(expected) + "\n", text.size()),
              std::string::npos);
}

TEST_F(Standin, HostPreviewIsNotTakenAsSource) {
    host_tiff(tiff);
    const std::string log = dir.file("standin.log");
    EnvGuard l("NIK_STANDIN_LOG", log);
    ASSERT_EQ(run("Viveza", "inplace", tiff), 0);
    EXPECT_NE(read_file(log).find("recipe=none\n"), std::string::npos);
    EXPECT_EQ(read_tiff(tiff).at(0), inverted(source));
}

TEST_F(Standin, ExportIsWrittenBesideUnderItsName) {
    const struct {
        const char* name;
        const char* export_name;
    } cases[] = {
        {"photo.tif", "photo_NIK.tif"},
        {"photo.TIF", "photo_NIK.TIF"},
        {"my.photo.tiff", "my.photo_NIK.tiff"},
        {"..x.tif", "..x_NIK.tif"},
        {".tif", ".tif_NIK"},
        {"Ünïcode [1].tif", "Ünïcode [1]_NIK.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        host_tiff(path);
        const std::string before = read_file(path);
        ASSERT_EQ(run("Analog Efex", "export", path), 0);
        EXPECT_EQ(read_file(path), before); // the TIFF itself is left alone
        auto frames = read_tiff(dir.file(c.export_name));
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], inverted(source));
        EXPECT_EQ(frames[1], with_recipe(source, recipe_of("Analog Efex")));
    }
}

TEST_F(Standin, ModesThatSaveOddly) {
    const struct {
        const char* mode;
        int exit_code;
        bool in_place, exported;
        std::optional<std::string> recipe;
    } cases[] = {
        {"both", 0, true, true, recipe_of("Viveza")},
        {"notag", 0, true, false, std::nullopt},
        {"export,notag", 0, false, true, std::nullopt},
        {"nonjson", 0, true, false, "Viveza recipe (not JSON)\nstrength: 50"},
        {"fail_after_save", 1, true, false, recipe_of("Viveza")},
        {"export, fail_after_save", 1, false, true, recipe_of("Viveza")},
        {"hold", 0, true, false, recipe_of("Viveza")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string exported = dir.file("photo_NIK.tif");
        if (path_exists(exported)) remove_file(exported);
        host_tiff(tiff);
        const std::string before = read_file(tiff);
        ASSERT_EQ(run("Viveza", c.mode, tiff), c.exit_code);
        for (const auto& [saved, path] :
             {std::pair{c.in_place, tiff}, std::pair{c.exported, exported}}) {
            if (!saved) continue;
            auto frames = read_tiff(path);
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[0], inverted(source));
            EXPECT_EQ(frames[1].recipe, c.recipe);
            EXPECT_EQ(frames[0].recipe, std::nullopt);
        }
        if (!c.in_place) {
            EXPECT_EQ(read_file(tiff), before);
        }
        EXPECT_EQ(path_exists(exported), c.exported);
    }
}

TEST_F(Standin, SavingNothingAndRemoving) {
    host_tiff(tiff);
    const FileStatus before = file_status(tiff);
    const std::string bytes = read_file(tiff);
    ASSERT_EQ(run("Color Efex", "none", tiff), 0);
    EXPECT_EQ(read_file(tiff), bytes);
    EXPECT_EQ(file_status(tiff).mtime, before.mtime);
    EXPECT_FALSE(path_exists(dir.file("photo_NIK.tif")));

    ASSERT_EQ(run("Color Efex", "remove", tiff), 0);
    EXPECT_FALSE(path_exists(tiff));
    EXPECT_FALSE(path_exists(dir.file("photo_NIK.tif")));
}

TEST_F(Standin, ASaveAlwaysMovesTheModificationTime) {
    host_tiff(tiff);
    // The runs follow each other closely, so a file system with coarse timestamps could give two
    // saves the same time. Each pass compares with the time left by the save before it.
    for (int i = 0; i < 3; ++i) {
        const std::int64_t before = file_status(tiff).mtime;
        ASSERT_EQ(run("Color Efex", "inplace", tiff), 0);
        EXPECT_NE(file_status(tiff).mtime, before);
    }
}

TEST_F(Standin, ErrorsExitWithStatus2AndAMessage) {
    host_tiff(tiff);
    const std::string host_bytes = read_file(tiff);
    const std::string text_file = dir.file("notes.tif");
    write_file(text_file, "not a TIFF at all");
    const std::string float_tiff = dir.file("float.tif");
    {
        TiffFrameToWrite w{.width = 1,
                           .height = 1,
                           .bits = 32,
                           .samples = 3,
                           .sample_format = SAMPLEFORMAT_IEEEFP,
                           .photometric = PHOTOMETRIC_RGB};
        const float px[3] = {0.5f, 0.25f, 1.0f};
        w.pixels.resize(sizeof px);
        std::memcpy(w.pixels.data(), px, sizeof px);
        TiffFile t = tiff_open(float_tiff, "w");
        write_tiff_frame(t.get(), w, t.stream->errors);
        tiff_close(t);
    }
    const std::string truncated = dir.file("cut.tif");
    write_file(truncated, host_bytes.substr(0, host_bytes.size() / 3));

    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* mode;
        const char* message;
    } cases[] = {
        {"no argument", {}, "inplace", "expected exactly one argument"},
        {"two arguments", {tiff, tiff}, "inplace", "expected exactly one argument"},
        {"unknown mode word", {tiff}, "inplace,sideways", "unknown NIK_STANDIN_MODE word"},
        {"missing file", {dir.file("absent.tif")}, "inplace", "absent.tif"},
        {"not a TIFF", {text_file}, "inplace", "nik_standin: "},
        {"float samples", {float_tiff}, "inplace", "unsupported bits per sample: 32"},
        {"cut short", {truncated}, "inplace", "nik_standin: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv{nik.exe("Color Efex")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EnvGuard m("NIK_STANDIN_MODE", std::string(c.mode));
        CapturedRun r = run_captured(argv, std::chrono::seconds(60));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("nik_standin: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(tiff), host_bytes);
    EXPECT_EQ(read_file(text_file), "not a TIFF at all");
    EXPECT_FALSE(path_exists(dir.file("notes_NIK.tif")));
}

} // namespace
} // namespace ombrant
