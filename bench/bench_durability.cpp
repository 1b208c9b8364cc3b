// What durable replacements cost: a file replaced the way the sidecar, config.ini and the
// JPEG are (written beside, flushed to the disk, renamed over, the folder flushed),
// against the same write and rename without the flushes. Run in a folder on the disk to
// measure (default: a new folder in the temporary folder):
//   bench_durability [FOLDER]
// Prints, per kind of file, the median time of each way and the difference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

using namespace ombrant;

namespace {

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Fn> double time_ms(Fn&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::string folder = argc > 1 ? argv[1] : path_join(temp_dir(), "ombrant-bench-durability");
        create_dirs(folder);
        struct Kind {
            const char* name;
            size_t bytes;
            int runs;
        };
        const Kind kinds[] = {{"config.ini", 300, 200},
                              {"sidecar (4 KiB)", 4096, 200},
                              {"JPEG (12 MiB)", 12u << 20, 20}};
        std::printf("%-18s %12s %12s %12s\n", "file", "unflushed ms", "durable ms", "cost ms");
        for (const Kind& k : kinds) {
            std::string bytes(k.bytes, '\0');
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
            const std::string target = path_join(folder, "target");
            write_file(target, "old");
            std::vector<double> plain, durable;
            for (int r = 0; r < k.runs; ++r) {
                // Alternated, so that both meet the same state of the disk's queue.
                plain.push_back(time_ms([&] {
                    const std::string scratch = scratch_path_for(target);
                    write_new_file(scratch, bytes);
                    rename_over(scratch, target);
                }));
                durable.push_back(time_ms([&] { write_file_replacing(target, bytes); }));
            }
            double p = median_ms(plain), d = median_ms(durable);
            std::printf("%-18s %12.3f %12.3f %12.3f\n", k.name, p, d, d - p);
            remove_file(target);
        }
        {
            // The backup of a re-edit's TIFF goes the same way, as a copy.
            const std::string tiff = path_join(folder, "photo.tif");
            const std::string backup = tiff + ".Ombrant.bak";
            std::string bytes(115u << 20, '\0');
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
            write_file(tiff, bytes);
            std::vector<double> plain, durable;
            for (int r = 0; r < 5; ++r) {
                plain.push_back(time_ms([&] {
                    const std::string scratch = scratch_path_for(tiff);
                    copy_file_with_times(tiff, scratch);
                    rename_over(scratch, backup);
                }));
                durable.push_back(time_ms([&] {
                    replace_file_via(
                        backup, [&](const std::string& s) { copy_file_with_times(tiff, s); },
                        scratch_path_for(tiff));
                }));
            }
            double p = median_ms(plain), d = median_ms(durable);
            std::printf("%-18s %12.3f %12.3f %12.3f\n", "backup (115 MiB)", p, d, d - p);
            remove_file(tiff);
            remove_file(backup);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_durability: %s\n", e.what());
        return 1;
    }
}
