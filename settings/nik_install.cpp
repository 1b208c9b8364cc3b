#include "settings/nik_install.h"

#include <algorithm>
#include <vector>

#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/name_pattern.h"

namespace ombrant {

namespace {

constexpr std::string_view NIK_PREFIX = "Nik Collection ";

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

// A folder that cannot be listed holds nothing for the search.
std::vector<DirEntry> entries_of(const std::string& folder) {
    try {
        return list_dir(folder);
    } catch (const SystemError&) {
        return {};
    }
}

// The regular files (links to files included) in folder whose names match pattern.
void collect_matches(const std::string& folder, const std::vector<DirEntry>& entries,
                     std::string_view pattern, std::vector<std::string>& out) {
    for (const DirEntry& e : entries) {
        if (e.is_dir || !name_matches(pattern, e.name)) continue;
        std::string full = path_join(folder, e.name);
        if (is_file(full)) out.push_back(std::move(full));
    }
}

std::optional<std::string> first_by_path(std::vector<std::string>& matches) {
    if (matches.empty()) return std::nullopt;
    // std::string orders by unsigned bytes, which for UTF-8 is code point order.
    return *std::min_element(matches.begin(), matches.end());
}

// Every folder from base down, at any depth; folder links and junctions are not entered.
std::vector<std::string> tree_matches(const std::string& base, std::string_view pattern,
                                      const std::stop_token& stop) {
    std::vector<std::string> matches;
    std::vector<std::string> pending{base};
    while (!pending.empty()) {
        if (stop.stop_requested()) return {};
        std::string folder = std::move(pending.back());
        pending.pop_back();
        std::vector<DirEntry> entries = entries_of(folder);
        collect_matches(folder, entries, pattern, matches);
        for (const DirEntry& e : entries)
            if (e.is_dir && !e.is_link) pending.push_back(path_join(folder, e.name));
    }
    return matches;
}

} // namespace

bool is_plugin(std::string_view name) {
    return std::find(PLUGINS.begin(), PLUGINS.end(), name) != PLUGINS.end();
}

std::optional<std::string> first_plugin_named_in(std::string_view text) {
    const std::string lowered = utf8_lower(text);
    for (std::string_view plugin : PLUGINS)
        if (lowered.find(utf8_lower(plugin)) != std::string::npos) return std::string(plugin);
    return std::nullopt;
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

    return {base, first_plugin_named_in(file).value_or(std::string(DEFAULT_PLUGIN))};
}

std::optional<std::string> _find_plugin_exe(const std::string& base_path, std::string_view plugin,
                                            std::stop_token stop) {
    if (base_path.empty() || !is_dir(base_path)) return std::nullopt;
    const std::string p(plugin);
    const std::string versioned = "Nik * " + p + ".exe";
    const std::string loose = "*" + p + "*.exe";
    const std::string bin = path_join(base_path, "bin");

    struct Try {
        const std::string& folder;
        const std::string& pattern;
    };
    for (const Try& t :
         {Try{bin, versioned}, Try{bin, loose}, Try{base_path, versioned}, Try{base_path, loose}}) {
        std::vector<std::string> matches;
        collect_matches(t.folder, entries_of(t.folder), t.pattern, matches);
        if (auto found = first_by_path(matches)) return found;
    }
    std::vector<std::string> deep = tree_matches(base_path, versioned, stop);
    return first_by_path(deep);
}

} // namespace ombrant
