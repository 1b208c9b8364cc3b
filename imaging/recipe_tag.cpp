#include "imaging/recipe_tag.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <tiffio.h>

#include "imaging/json.h"
#include "imaging/tiff_io.h"

namespace ombrant {

namespace {

// While set, this thread's TIFFs get no definition of the recipe tag, so libtiff reports
// the value with the type it has in the file instead of converting (or dropping) it.
thread_local bool t_recipe_tag_as_stored = false;
TIFFExtendProc g_parent_extender = nullptr;

void extend_with_recipe_tag(TIFF* t) {
    if (!t_recipe_tag_as_stored) {
        static const TIFFFieldInfo info[] = {
            {CUSTOM_TAG_ID, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
             const_cast<char*>("DxONonDestructive")},
        };
        TIFFMergeFieldInfo(t, info, 1);
    }
    if (g_parent_extender) g_parent_extender(t);
}

struct RecipeTagAsStored {
    bool before = t_recipe_tag_as_stored;
    explicit RecipeTagAsStored(bool on) { t_recipe_tag_as_stored = on; }
    ~RecipeTagAsStored() { t_recipe_tag_as_stored = before; }
    RecipeTagAsStored(const RecipeTagAsStored&) = delete;
    RecipeTagAsStored& operator=(const RecipeTagAsStored&) = delete;
};

template <class T> std::string number_text(T v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

template <class T> std::string numbers_text(const void* data, std::uint32_t count) {
    std::string out;
    for (std::uint32_t k = 0; k < count; ++k) {
        T v;
        std::memcpy(&v, static_cast<const char*>(data) + k * sizeof(T), sizeof(T));
        if (k) out += ", ";
        out += number_text(v);
    }
    // One value alone, several as a tuple.
    return count == 1 ? out : "(" + out + ")";
}

std::string numeric_value_text(TIFFDataType type, int size, const void* data, std::uint32_t count,
                               const TiffFile& f) {
    switch (type) {
    case TIFF_SBYTE:
        return numbers_text<std::int8_t>(data, count);
    case TIFF_SHORT:
        return numbers_text<std::uint16_t>(data, count);
    case TIFF_SSHORT:
        return numbers_text<std::int16_t>(data, count);
    case TIFF_LONG:
    case TIFF_IFD:
        return numbers_text<std::uint32_t>(data, count);
    case TIFF_SLONG:
        return numbers_text<std::int32_t>(data, count);
    case TIFF_LONG8:
    case TIFF_IFD8:
        return numbers_text<std::uint64_t>(data, count);
    case TIFF_SLONG8:
        return numbers_text<std::int64_t>(data, count);
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
        return size == 8 ? numbers_text<double>(data, count) : numbers_text<float>(data, count);
    default:
        break;
    }
    tiff_fail(f, "Unsupported field type " + std::to_string(type) + " of tag 65006 in");
}

// A string value through the registered definition, which keeps a value whole even when
// it lacks its terminating NUL (the anonymous reading overwrites its last byte then).
std::string string_value(const std::string& path, int directory) {
    register_recipe_tag();
    RecipeTagAsStored defined(false);
    TiffFile f = tiff_open(path, "r");
    if (!TIFFSetDirectory(f.get(), static_cast<tdir_t>(directory)))
        tiff_fail(f, "Cannot read image directory " + std::to_string(directory) + " of");
    char* text = nullptr;
    if (!TIFFGetField(f.get(), CUSTOM_TAG_ID, &text) || !text)
        tiff_fail(f,
                  "Cannot read tag 65006 of image directory " + std::to_string(directory) + " of");
    return decode_utf8_strict(text);
}

// The recipe tag of the current directory as libtiff holds it, by the definition fip
// (none: the tag is absent).
struct RawTag {
    bool present = false;
    std::uint32_t count = 0;
    void* data = nullptr;
};

RawTag raw_recipe_tag(const TiffFile& f, const TIFFField* fip) {
    RawTag tag;
    if (!fip) return tag;
    TIFF* t = f.get();
    if (TIFFFieldPassCount(fip)) {
        if (TIFFFieldSetGetCountSize(fip) == 4) {
            tag.present = TIFFGetField(t, CUSTOM_TAG_ID, &tag.count, &tag.data);
        } else {
            std::uint16_t count16 = 0;
            tag.present = TIFFGetField(t, CUSTOM_TAG_ID, &count16, &tag.data);
            tag.count = count16;
        }
    } else if (TIFFFieldDataType(fip) == TIFF_ASCII) {
        char* text = nullptr;
        tag.present = TIFFGetField(t, CUSTOM_TAG_ID, &text);
        tag.data = text;
        tag.count = text ? static_cast<std::uint32_t>(std::strlen(text)) : 0;
    } else {
        // Someone defined the tag with a fixed count of single values: not ours.
        tiff_fail(f, "Unsupported definition of tag 65006 while reading");
    }
    return tag;
}

} // namespace

void register_recipe_tag() {
    static std::once_flag once;
    std::call_once(once, [] { g_parent_extender = TIFFSetTagExtender(extend_with_recipe_tag); });
}

std::optional<std::string> leggi_tag_da_tiff(const std::string& file_tiff) {
    RecipeTagAsStored as_stored(true);
    TiffFile f = tiff_open(file_tiff, "r");
    TIFF* t = f.get();
    for (int directory = 0;; ++directory) {
        const TIFFField* fip = TIFFFindField(t, CUSTOM_TAG_ID, TIFF_ANY);
        const RawTag tag = raw_recipe_tag(f, fip);
        if (tag.present) {
            TIFFDataType type = TIFFFieldDataType(fip);
            std::string_view bytes(static_cast<const char*>(tag.data), tag.data ? tag.count : 0);
            switch (type) {
            case TIFF_BYTE:
            case TIFF_UNDEFINED:
                return decode_utf8_strict(bytes);
            case TIFF_ASCII:
                // Close this file first: the string is read again through its definition.
                f.handle.reset();
                return string_value(file_tiff, directory);
            default:
                return numeric_value_text(type, TIFFFieldSetGetSize(fip), tag.data, tag.count, f);
            }
        }
        if (TIFFLastDirectory(t)) return std::nullopt;
        // libtiff refuses a chain that loops back on itself here, so the walk always ends.
        if (!TIFFReadDirectory(t))
            tiff_fail(f, "Cannot read image directory " + std::to_string(directory + 1) + " of");
    }
}

} // namespace ombrant
