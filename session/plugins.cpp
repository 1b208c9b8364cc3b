#include "session/plugins.h"

#include <algorithm>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "session/name_pattern.h"

namespace ombrant {

namespace {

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
std::vector<std::string> tree_matches(const std::string& base, std::string_view pattern) {
    std::vector<std::string> matches;
    std::vector<std::string> pending{base};
    while (!pending.empty()) {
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

std::optional<std::string> rileva_plugin_da_json(const std::string& path) {
    std::string text;
    try {
        text = read_file(path);
    } catch (const SystemError&) {
        return std::nullopt;
    }
    std::string lowered = utf8_lower(utf8_drop_invalid(text));
    for (std::string_view plugin : PLUGINS)
        if (lowered.find(utf8_lower(plugin)) != std::string::npos) return std::string(plugin);
    return std::nullopt;
}

std::optional<std::string> _find_plugin_exe(const std::string& base_path, std::string_view plugin) {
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
    std::vector<std::string> deep = tree_matches(base_path, versioned);
    return first_by_path(deep);
}

} // namespace ombrant
