#include "settings/settings_store.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <tuple>

#include "platform/file_creation.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/file_ops.h"
#include "settings/folders.h"
#include "settings/ini.h"
#include "settings/nik_install.h"

namespace ombrant {

SettingsRecord Settings;

namespace {

constexpr std::string_view SECTION = "settings";
// config.ini is a few hundred bytes; anything far larger is not ours and is not read.
constexpr std::uint64_t MAX_CONFIG_BYTES = 1 << 20;
constexpr long long DEFAULT_QUALITY = 96;

// The codes the message catalogue holds a table for.
bool is_language(std::string_view code) {
    return code == "en" || code == "it" || code == "fr" || code == "de" || code == "es";
}

// Whether the last load found settings it could write back without losing any.
bool rewritable = true;

// The whole file, read through the retries of a lock (another instance replacing it, a
// scanner holding it), or nothing when it is implausibly large. Throws ConfigReadError
// when it cannot be read.
std::optional<std::string> read_config_bytes(const std::string& path) {
    std::string bytes;
    try {
        bytes = retry_on_lock([&] { return read_own_file(path); }, "settings read");
    } catch (const Failure& e) {
        throw ConfigReadError(e.text);
    }
    if (bytes.size() > MAX_CONFIG_BYTES) return std::nullopt;
    return bytes;
}

// Nothing in the file that a save of the defaults could lose.
bool holds_nothing(std::string_view bytes) {
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

SettingsRecord read_record(const IniSection& s) {
    auto value = [&](std::string_view key) -> std::optional<std::string> {
        if (const std::string* v = s.get(key)) return *v;
        return std::nullopt;
    };
    auto text = [&](std::string_view key) { return trim(value(key).value_or("")); };

    SettingsRecord r;
    r.NIK_BASE_PATH = text("nik_base_path");
    r.EXIFTOOL_PATH = text("exiftool_path");
    if (std::string plugin = text("nik_plugin"); is_plugin(plugin)) r.NIK_PLUGIN = plugin;
    r.JPEG_QUALITY = _parse_int(value("jpeg_quality"), DEFAULT_QUALITY);
    r.CONVERT_TO_SRGB = _parse_bool(value("convert_to_srgb"), true);
    r.DELETE_TIFF = _parse_bool(value("delete_tiff"), true);
    r.ENABLE_LOG = _parse_bool(value("enable_log"), true);
    if (std::string lang = utf8_lower(text("language")); is_language(lang)) r.LANG = lang;
    r.DISCLAIMER_ACCEPTED = _parse_bool(value("disclaimer_accepted"), false);
    r.ASK_PLUGIN = _parse_bool(value("ask_plugin"), true);

    // Older files named one plug-in executable instead of the base folder.
    if (r.NIK_BASE_PATH.empty()) {
        if (std::string exe = text("nik_exe_path"); !exe.empty())
            std::tie(r.NIK_BASE_PATH, r.NIK_PLUGIN) = _deriva_base_da_exe(exe);
    }
    return r;
}

} // namespace

namespace {
std::string config_text();
} // namespace

void carica_config() {
    Settings = SettingsRecord{};
    rewritable = true;
    std::string path;
    try {
        path = get_config_path();
    } catch (const Failure&) {
        return; // no data folder: the defaults serve this run
    }

    // Only nothing at all at that name (or a folder, which no save can replace) is a first
    // start; a link or anything else there is read, and refused.
    if (!entry_exists(path) || is_dir(path)) {
        Settings.NIK_BASE_PATH = autodetect_nik_base();
        try {
            // Instances started together on a first start all write the same defaults:
            // whichever comes first stays, whole, and no other one can fail on it.
            write_file_if_absent(path, config_text());
        } catch (const Failure&) {
            // Runs before the log exists; the next start tries again.
        }
        return;
    }

    const std::optional<std::string> bytes = read_config_bytes(path);
    rewritable = bytes && holds_nothing(*bytes);
    if (!bytes) return;
    try {
        const IniDocument doc = parse_ini(*bytes);
        if (const IniSection* s = doc.section(SECTION)) {
            Settings = read_record(*s);
            rewritable = true;
        }
    } catch (const IniError&) {
        // A file we cannot make sense of is left as it is, like one without our section.
    }
}

bool config_may_be_rewritten() {
    return rewritable;
}

namespace {

// The whole config.ini text for the current settings.
std::string config_text() {
    const SettingsRecord& r = Settings;
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    IniDocument doc;
    IniSection& s = doc.sections.emplace_back();
    s.name = SECTION;
    s.entries = {
        {"nik_base_path", r.NIK_BASE_PATH},
        {"nik_plugin", r.NIK_PLUGIN.empty() ? std::string(DEFAULT_PLUGIN) : r.NIK_PLUGIN},
        {"exiftool_path", r.EXIFTOOL_PATH},
        {"jpeg_quality", std::to_string(r.JPEG_QUALITY)},
        {"convert_to_srgb", flag(r.CONVERT_TO_SRGB)},
        {"delete_tiff", flag(r.DELETE_TIFF)},
        {"enable_log", flag(r.ENABLE_LOG)},
        {"language", r.LANG.empty() ? std::string("en") : r.LANG},
        {"disclaimer_accepted", flag(r.DISCLAIMER_ACCEPTED)},
        {"ask_plugin", flag(r.ASK_PLUGIN)},
    };
    return format_ini(doc);
}

} // namespace

void salva_config() {
    const std::string path = get_config_path();
    const std::string text = config_text();
    // Instances may save at the same moment: one at a time, so that none removes or
    // renames a competitor's half-written scratch file, and the later save leaves its
    // whole file. A holder that never lets go is not worth waiting for longer.
    const std::optional<FileLock> turn =
        FileLock::acquire(path + ".lock", std::chrono::seconds(10));
    if (!turn) throw errno_error(EBUSY, path + ".lock");
    // Windows refuses a rename over a file that another instance is reading just then:
    // that passes like any other lock.
    retry_on_lock([&] { write_file_replacing(path, text); }, "settings save");
}

bool _parse_bool(const std::optional<std::string>& value, bool fallback) {
    if (!value) return fallback;
    const std::string v = utf8_lower(trim(*value));
    if (v == "1" || v == "true" || v == "yes" || v == "on" || v == "si" || v == "s\xC3\xAC")
        return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return fallback;
}

long long _parse_int(const std::optional<std::string>& value, long long fallback) {
    if (!value) return fallback;
    const std::string v = trim(*value);
    std::string_view digits = v;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return fallback;
    // Parsed with the sign in place so that the most negative value still fits.
    std::string number = negative ? "-" + std::string(digits) : std::string(digits);
    long long out = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
    if (ec != std::errc() || end != number.data() + number.size()) return fallback;
    return out;
}

} // namespace ombrant
