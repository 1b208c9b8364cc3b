// Small helpers shared by the libFuzzer targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace ombrant::fuzz {

// A property that does not hold: printed, then the process aborts so libFuzzer keeps
// the input.
[[noreturn]] inline void property_failed(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

#define OMBRANT_FUZZ_CHECK(cond, detail)                                                           \
    do {                                                                                           \
        if (!(cond)) ::ombrant::fuzz::property_failed(#cond, (detail));                            \
    } while (0)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One scratch file per fuzzing process and suffix, for the readers that take a path.
inline const std::string& scratch_path(const std::string& suffix) {
    struct Scratch {
        std::map<std::string, std::string> paths;
        ~Scratch() {
            for (const auto& [s, path] : paths)
                std::remove(path.c_str());
        }
    };
    static Scratch scratch;
    auto it = scratch.paths.find(suffix);
    if (it == scratch.paths.end())
        it = scratch.paths.emplace(suffix, make_temp_file("ombrant-fuzz-", suffix)).first;
    return it->second;
}

inline const std::string& write_scratch(std::string_view bytes, const char* suffix) {
    const std::string& path = scratch_path(suffix);
    write_file(path, bytes);
    return path;
}

// Pulls small pieces out of the input, for targets that build structured values.
struct Input {
    std::string_view rest;
    std::uint8_t byte() {
        if (rest.empty()) return 0;
        auto b = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return b;
    }
    // A piece of at most max bytes, its length taken from the input.
    std::string piece(std::size_t max) {
        std::size_t n = byte() % (max + 1);
        n = std::min(n, rest.size());
        std::string s(rest.substr(0, n));
        rest.remove_prefix(n);
        return s;
    }
    bool empty() const { return rest.empty(); }
};

} // namespace ombrant::fuzz
