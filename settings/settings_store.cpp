#include "settings/settings_store.h"

#include <algorithm>
#include <charconv>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/folders.h"
#include "settings/ini.h"

namespace ombrant {

SettingsRecord Settings;

namespace {

constexpr std::string_view SECTION = "settings";
constexpr std::string_view NIK_PREFIX = "Nik Collection ";
// config.ini is a few hundred bytes; anything far larger is not ours and is not read.
constexpr std::uint64_t MAX_CONFIG_BYTES = 1 << 20;
constexpr long long DEFAULT_QUALITY = 96;

bool is_language(std::string_view code) {
    return code == "en" || code == "it";
}

bool is_plugin(std::string_view name) {
    return std::find(PLUGINS.begin(), PLUGINS.end(), name) != PLUGINS.end();
}

// The whole file, or nothing when it cannot be read or is implausibly large.
std::optional<std::string> read_config_bytes(const std::string& path) {
    try {
        if (file_status(path).size > MAX_CONFIG_BYTES) return std::nullopt;
        std::string bytes = read_file(path);
        if (bytes.size() > MAX_CONFIG_BYTES) return std::nullopt;
        return bytes;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// The first run of ASCII digits in name, without leading zeros ("" for none, which is 0).
std::string version_digits(std::string_view name) {
    const size_t first = name.find_first_of("0123456789");
    if (first == std::string_view::npos) return {};
    size_t end = first;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    std::string_view digits = name.substr(first, end - first);
    while (!digits.empty() && digits.front() == '0')
        digits.remove_prefix(1);
    return std::string(digits);
}

// Compares two versions of any length as numbers.
bool version_less(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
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

void carica_config() {
    Settings = SettingsRecord{};
    std::string path;
    try {
        path = get_config_path();
    } catch (const Failure&) {
        return; // no data folder: the defaults serve this run
    }

    if (!is_file(path)) {
        Settings.NIK_BASE_PATH = autodetect_nik_base();
        try {
            salva_config();
        } catch (const Failure&) {
            // Runs before the log exists; the next start tries again.
        }
        return;
    }

    const std::optional<std::string> bytes = read_config_bytes(path);
    if (!bytes) return;
    try {
        const IniDocument doc = parse_ini(*bytes);
        if (const IniSection* s = doc.section(SECTION)) Settings = read_record(*s);
    } catch (const IniError&) {
        // A file we cannot make sense of is left as it is, like one without our section.
    }
}

void salva_config() {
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
    const std::string bytes = format_ini(doc);
    write_file_replacing(get_config_path(), bytes);
}

std::string autodetect_nik_base() {
    for (const char* var : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const std::optional<std::string> root = get_env(var);
        if (!root || root->empty()) continue;
        const std::string dxo = path_join(*root, "DxO");
        if (!is_dir(dxo)) continue;
        std::vector<DirEntry> entries;
        try {
            entries = list_dir(dxo);
        } catch (const Failure&) {
            continue;
        }
        std::optional<std::pair<std::string, std::string>> best; // (version, path)
        for (const DirEntry& e : entries) {
            if (!e.name.starts_with(NIK_PREFIX)) continue;
            std::pair<std::string, std::string> cand{version_digits(e.name),
                                                     path_join(dxo, e.name)};
            if (!best || version_less(best->first, cand.first) ||
                (best->first == cand.first && best->second < cand.second))
                best = std::move(cand);
        }
        if (best) return best->second;
    }
    return {};
}

std::pair<std::string, std::string> _deriva_base_da_exe(const std::string& exe_path) {
    if (exe_path.empty()) return {std::string(), std::string(DEFAULT_PLUGIN)};
    // Old files were written on Windows, but either separator may appear.
    const size_t cut = exe_path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : exe_path.substr(0, cut);
    const std::string file = cut == std::string::npos ? exe_path : exe_path.substr(cut + 1);

    const size_t fcut = folder.find_last_of("\\/");
    const std::string last = fcut == std::string::npos ? folder : folder.substr(fcut + 1);
    std::string base = folder;
    if (utf8_lower(last) == "bin")
        base = fcut == std::string::npos ? std::string() : folder.substr(0, fcut);

    const std::string lower_file = utf8_lower(file);
    std::string plugin(DEFAULT_PLUGIN);
    for (std::string_view p : PLUGINS) {
        if (lower_file.find(utf8_lower(p)) != std::string::npos) {
            plugin = p;
            break;
        }
    }
    return {base, plugin};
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
