// Hostile TIFFs against the recipe tag reader, the frame 0 reader and the two-frame
// rewrite: truncated files, directory chains that loop, offsets past the end, declared
// sizes that no machine could hold, tag 65006 of absurd length or odd type. Each read
// ends with a value or a clean TIFF (or UTF-8) error, never a crash, a hang or an
// out-of-memory end, and the file stays byte for byte as it was.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imaging/json.h"
#include "imaging/recipe_tag.h"
#include "imaging/tiff_io.h"
#include "tests/fixtures/raw_tiff.h"
#include "tests/fixtures/support.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

const std::string RECIPE = R"({"plugin":"Color Efex"})";

// A two-frame TIFF with the recipe in IFD1, as a plug-in saves it.
std::vector<RawIfd> plugin_result() {
    RawIfd first = raw_image(4, 2, 3, std::string(24, '\x50'));
    RawIfd second = raw_image(2, 1, 3, std::string(6, '\x60'));
    // The stored text includes its closing NUL in the count, while the reader is expected to hand
    // back RECIPE without it.
    raw_set(second, raw_bytes(65006, RT_ASCII, RECIPE + '\0'));
    return {first, second};
}

// `nothing` is a read that ended normally but found no recipe. It is kept apart from `failure`, so
// a reader cannot pass by reporting a damaged chain as a missing tag.
enum class Outcome { value, nothing, failure };

// Runs one reader; only the failures the session turns into its messages may leave it.
Outcome outcome_of(const std::function<void()>& read, bool* nothing = nullptr) {
    // Any other exception, std::bad_alloc or std::length_error for instance, goes through uncaught
    // and fails the running test.
    try {
        read();
    } catch (const TiffError&) {
        return Outcome::failure;
    } catch (const UnicodeDecodeError&) {
        return Outcome::failure;
    }
    // The flag is looked at after read() has returned, because the callback is what sets it.
    // Without a flag, a normal return counts as a value.
    return nothing && *nothing ? Outcome::nothing : Outcome::value;
}

Outcome read_tag(const std::string& path) {
    bool none = false;
    return outcome_of([&] { none = !leggi_tag_da_tiff(path).has_value(); }, &none);
}

// Frame 0 as the JPEG conversion reads it, band by band into a buffer of its own.
Outcome read_frame0(const std::string& path) {
    return outcome_of([&] {
        Frame8Reader r = open_frame8(path, 64);
        // The cast stands on the first factor so that the product is computed in std::size_t
        // rather than in 32 bits. The one buffer is reused for all the bands.
        std::vector<std::uint8_t> band(static_cast<std::size_t>(r.layout.band_rows) *
                                       r.layout.width * r.layout.channels);
        for (std::uint32_t b = 0; b < r.layout.bands(); ++b)
            read_band8(r, b, band.data());
    });
}

// No flag is passed, so the outcome is a value or a failure, never nothing. What lands in `out` is
// not examined.
Outcome rewrite(const std::string& path, const std::string& out) {
    return outcome_of([&] { write_frame0_twice(path, out); });
}

struct Hostile {
    const char* name;
    std::function<std::string()> bytes;
    // Expected outcomes, one per reader. They can differ within a row: a bad strip offset in IFD0
    // stops the two frame readers but leaves the recipe in IFD1 readable.
    Outcome tag, frame0, rewrite;
};

// Builds from a fresh plugin_result() on each call, so one row's change cannot reach another. In
// `change`, index 0 is IFD0 with the main image and index 1 is IFD1 with the recipe.
std::string with(std::function<void(std::vector<RawIfd>&)> change) {
    std::vector<RawIfd> ifds = plugin_result();
    change(ifds);
    return build_raw_tiff(ifds);
}

// One strip of 4227858177 rows, found by fuzz_tiff_frame0.
void drop(RawIfd& d, std::uint16_t tag) {
    std::erase_if(d.entries, [&](const RawEntry& e) { return e.tag == tag; });
}

// Even at one byte a row this strip would pass 4 GB, while the file stores 24 bytes of pixels for
// it.
void tall_strip(std::vector<RawIfd>& d) {
    raw_set(d[0], raw_long(257, 4227858177u));
    drop(d[0], 278); // no RowsPerStrip: the whole frame is one strip
}

// Type, count and bytes are given separately, so a row can pair a type with a value that does not
// suit it.
RawEntry recipe_entry(std::uint16_t type, std::uint32_t count, std::string value) {
    return RawEntry{65006, type, count, std::move(value)};
}

const Outcome V = Outcome::value, N = Outcome::nothing, F = Outcome::failure;

// Damage to the link after IFD0 or to the recipe entry leaves the last two columns at V, since
// frame 0 needs neither. In the tag column, a broken chain searched without finding the recipe
// gives F, but a recipe whose size, offset or type cannot be used gives N.
std::vector<Hostile> hostile_tiffs() {
    return {
        {"well formed", [] { return with([](auto&) {}); }, V, V, V},
        {"IFD1 links back to IFD0", [] { return with([](auto& d) { d[1].next_index = 0; }); }, V, V,
         V},
        {"IFD0 links to itself, no tag",
         [] {
             return with([](auto& d) {
                 // Dropping IFD1 takes the recipe with it, so the search meets the loop before any
                 // match. In the row above, the recipe is found first and the loop does no harm.
                 d.resize(1);
                 d[0].next_index = 0;
             });
         },
         F, V, V},
        {"loop through IFD1 before the tag could be found",
         [] {
             return with([](auto& d) {
                 // Works because the recipe is the entry plugin_result() set last.
                 d[1].entries.pop_back(); // no tag anywhere
                 d[1].next_index = 1;
             });
         },
         F, V, V},
        {"next directory past the end",
         [] { return with([](auto& d) { d[0].next_raw = 0x7FFFFFF0; }); }, F, V, V},
        {"first directory past the end",
         [] {
             std::string b = with([](auto&) {});
             // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory. Four
             // bytes replace four, so nothing else in the file moves.
             return b.replace(4, 4, le32(0xFFFFFF00));
         },
         F, F, F},
        {"strip offset past the end",
         [] {
             return with([](auto& d) {
                 // One LONG fits in the entry's own value field, so this number is the strip's
                 // offset itself, not a pointer to it.
                 raw_set(d[0], RawEntry{273, RT_LONG, 1, {}, 0xFFFFFF00u});
             });
         },
         V, F, F},
        {"strip byte count larger than the file",
         [] { return with([](auto& d) { raw_set(d[0], raw_long(279, 0xFFFFFFF0u)); }); }, V, V, V},
        {"4227858177 rows in one strip", [] { return with(tall_strip); }, V, F, F},
        {"4294967295 x 4294967295 pixels",
         [] {
             return with([](auto& d) {
                 // 4294967295 squared still fits in 64 bits, but times three samples it does not,
                 // so a size computed without an overflow check would wrap to a smaller one.
                 raw_set(d[0], raw_long(256, 0xFFFFFFFFu));
                 raw_set(d[0], raw_long(257, 0xFFFFFFFFu));
                 drop(d[0], 278);
             });
         },
         F, F, F},
        {"65535 x 65535 16-bit RGB, one strip",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], raw_long(256, 65535));
                 raw_set(d[0], raw_long(257, 65535));
                 // Three samples of 2 bytes make 6 bytes a pixel: 65535 x 65535 x 6 = 25769017350
                 // bytes declared.
                 raw_set(d[0], RawEntry{258, RT_SHORT, 3, le16(16) + le16(16) + le16(16)});
                 raw_set(d[0], raw_long(278, 65535));
             });
         },
         V, F, F},
        {"one row per strip, 4294967295 rows",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], raw_long(257, 0xFFFFFFFFu));
                 // One row per strip means 4294967295 strips. Their 4-byte offsets alone would
                 // take 17179869180 bytes, so here the strip tables are the danger, not the strip
                 // size.
                 raw_set(d[0], raw_long(278, 1));
             });
         },
         F, F, F},
        {"zero width", [] { return with([](auto& d) { raw_set(d[0], raw_long(256, 0)); }); }, F, F,
         F},
        {"65535 bits per sample",
         [] {
             return with([](auto& d) {
                 // 65535 is the most a SHORT can hold; a single pixel would take 3 x 65535 =
                 // 196605 bits.
                 raw_set(d[0], RawEntry{258, RT_SHORT, 3, le16(65535) + le16(65535) + le16(65535)});
             });
         },
         V, F, F},
        {"65535 samples per pixel",
         [] { return with([](auto& d) { raw_set(d[0], raw_short(277, 65535)); }); }, F, F, F},
        {"huge tiles",
         [] {
             return with([](auto& d) {
                 // 0xFFFF0000 is a multiple of 16, as TIFF asks of tile sides, and the one tile's
                 // 24 bytes at offset 8 lie inside the file. Only the declared size is out of
                 // reach.
                 raw_set(d[0], raw_long(322, 0xFFFF0000u));
                 raw_set(d[0], raw_long(323, 0xFFFF0000u));
                 raw_set(d[0], RawEntry{324, RT_LONG, 1, le32(8)});
                 raw_set(d[0], raw_long(325, 24));
             });
         },
         F, F, F},
        {"tag 65006 of 4294967280 bytes",
         [] {
             return with([](auto& d) {
                 // The value starts inside the file, at offset 8, and only its length runs past
                 // the end. Checking the start alone would miss it.
                 raw_set(d[1], RawEntry{65006, RT_BYTE, 0xFFFFFFF0u, {}, 8u});
             });
         },
         N, V, V},
        {"tag 65006 value past the end",
         [] {
             return with([](auto& d) {
                 // The reverse case: a modest length at an impossible place. 100 bytes do not fit
                 // in the entry, so the last field is read as an offset.
                 raw_set(d[1], RawEntry{65006, RT_UNDEFINED, 100, {}, 0x7FFFFF00u});
             });
         },
         N, V, V},
        {"tag 65006 as text without its NUL",
         [] { return with([](auto& d) { raw_set(d[1], raw_bytes(65006, RT_ASCII, RECIPE)); }); }, V,
         V, V},
        {"tag 65006 as bytes that are not UTF-8",
         [] {
             return with(
                 [](auto& d) { raw_set(d[1], raw_bytes(65006, RT_BYTE, "{\"\xff\xfe\"}")); });
         },
         F, V, V},
        {"tag 65006 as text that is not UTF-8",
         [] {
             return with([](auto& d) {
                 // 0xC3 opens a two-byte sequence and "(" cannot continue it. The closing NUL is
                 // in place, so the encoding is the one thing wrong.
                 raw_set(d[1], raw_bytes(65006, RT_ASCII, std::string("\xc3(\xa0", 3) + '\0'));
             });
         },
         F, V, V},
        {"tag 65006 as SHORT",
         [] {
             return with(
                 [](auto& d) { raw_set(d[1], recipe_entry(RT_SHORT, 2, le16(1) + le16(2))); });
         },
         V, V, V},
        {"tag 65006 as SRATIONAL",
         [] {
             return with([](auto& d) {
                 // As signed numbers this is -1 over 0: the reader has to give a value without an
                 // integer division by zero.
                 raw_set(d[1], recipe_entry(RT_SRATIONAL, 1, le32(0xFFFFFFFFu) + le32(0)));
             });
         },
         V, V, V},
        {"tag 65006 as FLOAT",
         [] {
             // 0x7FC00000 is a NaN in IEEE 754 single precision.
             return with(
                 [](auto& d) { raw_set(d[1], recipe_entry(RT_FLOAT, 1, le32(0x7FC00000u))); });
         },
         V, V, V},
        {"tag 65006 as IFD",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(RT_IFD, 1, le32(8))); }); }, V,
         V, V},
        {"tag 65006 as LONG8 in a classic TIFF",
         [] {
             // LONG8 belongs to BigTIFF, so in a classic file the tag counts as absent, not as an
             // error.
             return with(
                 [](auto& d) { raw_set(d[1], recipe_entry(RT_LONG8, 1, std::string(8, '\1'))); });
         },
         N, V, V},
        {"tag 65006 of unknown type 99",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(99, 4, "abcd")); }); }, N, V, V},
        {"tag 65006 of type 0",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(0, 4, "abcd")); }); }, N, V, V},
        {"tag 65006 with count 0",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(RT_ASCII, 0, "")); }); }, V, V,
         V},
        {"directory of 65535 entries past the end",
         [] {
             std::string b = with([](auto&) {});
             // The casts keep a byte of 0x80 or more from being sign-extended. Two of the offset's
             // four bytes are enough while IFD0 starts below 65536. The directory's first two
             // bytes are its entry count, and 65535 entries of 12 bytes would need 786420 bytes.
             const std::uint32_t ifd0 =
                 static_cast<std::uint8_t>(b[4]) | static_cast<std::uint8_t>(b[5]) << 8;
             return b.replace(ifd0, 2, le16(65535));
         },
         F, F, F},
        {"not a TIFF at all", [] { return std::string(4096, '\xA5'); }, F, F, F},
        {"empty file", [] { return std::string(); }, F, F, F},
    };
}

// Words instead of enum values, so that a failed comparison can be read in the test output.
std::string name_of(Outcome o) {
    return o == V ? "a value" : o == N ? "nothing" : "a failure";
}

} // namespace

TEST(TiffHostileInputs, EachGivesAValueOrACleanFailureAndLeavesTheFileAlone) {
    TempDir dir;
    const std::string path = dir.file("hostile.tif"), out = dir.file("out.tif");
    for (const Hostile& h : hostile_tiffs()) {
        SCOPED_TRACE(std::string(h.name) + " <<");
        const std::string bytes = h.bytes();
        write_file(path, bytes);
        EXPECT_EQ(name_of(read_tag(path)), name_of(h.tag));
        EXPECT_EQ(name_of(read_frame0(path)), name_of(h.frame0));
        EXPECT_EQ(name_of(rewrite(path, out)), name_of(h.rewrite));
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST(TiffHostileInputs, EveryTruncationOfAPluginResultFailsCleanlyOrStillReads) {
    TempDir dir;
    const std::string path = dir.file("cut.tif"), out = dir.file("out.tif");
    const std::string whole = build_raw_tiff(plugin_result());
    write_file(path, whole);
    ASSERT_EQ(leggi_tag_da_tiff(path), RECIPE);
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(whole.size()));
        const std::string cut = whole.substr(0, n);
        write_file(path, cut);
        const Outcome tag = read_tag(path);
        // The tag text is read whole or not at all: never a piece of it.
        if (tag == Outcome::value) {
            EXPECT_EQ(leggi_tag_da_tiff(path), RECIPE);
        }
        read_frame0(path);
        rewrite(path, out);
        EXPECT_EQ(read_file(path), cut);
    }
}

// Found by fuzz_tiff_frame0: a frame whose one strip declares 4227858177 rows made the
// reader allocate 25 GB for it. It now fails, naming the size, before allocating.
TEST(TiffHostileInputs, ADeclaredSizeBeyondTheFileFailsBeforeAllocating) {
    TempDir dir;
    const std::string path = dir.file("tall.tif");
    write_file(path, with(tall_strip));
    try {
        open_frame8(path, 64);
        FAIL() << "opened";
    } catch (const TiffError& e) {
        EXPECT_NE(e.text.find("declares"), std::string::npos) << e.text;
    }
}
