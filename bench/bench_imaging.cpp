// Benchmark driver: makes the large host-like TIFF and runs one of our two heavy steps
// on it, so that scripts/bench can time each step against its peer tool.
//   bench_imaging make TIFF            6000 x 4000 16-bit RGB, Deflate with predictor,
//                                      wide-gamut profile, 8-bit preview
//   bench_imaging jpeg TIFF JPEG       frame 0 to an sRGB JPEG at quality 96
//   bench_imaging duplicate TIFF OUT   the two-frame rewrite of the frame duplication
//   bench_imaging replace TIFF OUT     the rewrite into OUT.tmp, then its rename over OUT,
//                                      a copy of TIFF already on the disk; prints the
//                                      rename's time ("rename SECONDS")
//   bench_imaging reedit TIFF EXIFTOOL [RUNS]
//                                      a whole re-edit's file work on a copy of TIFF
//                                      beside it, our steps and ExifTool's timed apart
// In the jpeg and duplicate steps the ExifTool runs are left out (a program that does
// nothing stands in), as the peers do none.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "imaging/exiftool.h"
#include "imaging/jpeg_conversion.h"
#include "imaging/jpeg_conversion_detail.h"
#include "imaging/recipe_injection.h"
#include "imaging/tiff_io.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "settings/settings_store.h"
#include "tests/fixtures/tiff_fixtures.h"

using namespace ombrant;

namespace {

// The re-edit of a TIFF saved in place by the plug-in, as the edit session does it, with
// the plug-in's own run left out (the prepared TIFF stands for what it saves). Our steps
// call ExifTool through a program that does nothing; ExifTool's three runs are made on
// the same files and timed on their own. Each step's best time over the runs counts, as
// a busy machine slows single steps at random. Before each step the folder is flushed,
// untimed, so that a step pays for its own work and not for what the file system still
// owed the one before (on a disk that discards freed blocks, the blocks of the file that
// an ExifTool run replaced). Prints "ours SECONDS exiftool SECONDS" and, on the error
// output, the steps.
void reedit(const std::string& host_tiff, const std::string& exiftool, int runs) {
    const std::string dir = path_parent(host_tiff);
    const std::string tiff = path_join(dir, "photo.tif"), backup = tiff + ".Ombrant.bak",
                      jpeg = path_join(dir, "photo.jpg"), config = path_join(dir, "dxo_tag.config");
    const std::string nothing = "/bin/true";
    write_file(config, EXIFTOOL_CONFIG_CONTENT);
    Settings.JPEG_QUALITY = 96;
    Settings.CONVERT_TO_SRGB = true;

    enum { BACKUP, DUPLICATE, JPEG, DELETE, RESTORE, TAG, COPY, COPIED_BACKUP, STEPS };
    double best[STEPS];
    std::fill(best, best + STEPS, 1e30);
    auto timed = [&](int step, const std::function<void()>& work) {
        // The metadata copy and the deletion follow at once, beside the backup's removal.
        if (step != COPY && step != DELETE) flush_folder(dir);
        auto start = std::chrono::steady_clock::now();
        work();
        best[step] = std::min(
            best[step],
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    for (int run = 0; run < runs; ++run) {
        // The host hands it over, written to the disk long before the session ends.
        copy_file_with_times(host_tiff, tiff);
        flush_to_disk(tiff);
        // What the backup costs where a volume has no second names (a copy, flushed), and
        // so the most that making it beside the frame duplication could save there.
        timed(COPIED_BACKUP, [&] {
            replace_file_via(
                backup, [&](const std::string& s) { copy_file_with_times(tiff, s); },
                scratch_path_for(tiff));
        });
        remove_file(backup);
        timed(BACKUP, [&] { snapshot_file(tiff, backup, scratch_path_for(tiff)); });
        timed(DUPLICATE, [&] { duplica_frame0_su_frame1(tiff, nothing); });
        timed(RESTORE,
              [&] { run_exiftool(exiftool_restore_metadata_cmd(exiftool, backup, tiff)); });
        timed(TAG,
              [&] { scrivi_tag_in_tiff(tiff, "{\"plugin\": \"Silver Efex\"}", exiftool, config); });
        timed(JPEG, [&] { converti_tiff_jpeg(tiff, jpeg, nothing); });
        timed(COPY, [&] { run_exiftool(exiftool_copy_to_jpeg_cmd(exiftool, tiff, jpeg)); });
        // As in the session: the JPEG as ExifTool left it and the folder go to the disk,
        // then the TIFF and the original's backup are deleted.
        timed(DELETE, [&] {
            flush_to_disk(jpeg);
            flush_folder(dir);
            remove_file(tiff);
            remove_file(backup);
        });
        remove_file(jpeg);
    }
    remove_file(config);

    double ours = best[BACKUP] + best[DUPLICATE] + best[JPEG] + best[DELETE];
    double theirs = best[RESTORE] + best[TAG] + best[COPY];
    std::printf("ours %.3f exiftool %.3f\n", ours, theirs);
    std::fprintf(stderr, "backup as a copy, where a volume has no second names: %.3f s\n",
                 best[COPIED_BACKUP]);
    std::fprintf(
        stderr,
        "ours: backup %.3f s, frame duplication %.3f s, JPEG %.3f s, flush and deletions %.3f s; "
        "ExifTool: restore %.3f s, tag %.3f s, JPEG copy %.3f s\n",
        best[BACKUP], best[DUPLICATE], best[JPEG], best[DELETE], best[RESTORE], best[TAG],
        best[COPY]);
}

// The rename that puts the rewrite over the TIFF waits until the file system has
// written out what of the rewrite is still only in memory: that wait, timed alone.
void replace(const std::string& tiff, const std::string& out_arg) {
    const std::string out = absolute_path(out_arg);
    copy_file_with_times(tiff, out);
    flush_to_disk(out);
    flush_folder(path_parent(out));
    const std::string scratch = out + ".tmp";
    write_frame0_twice(tiff, scratch);
    auto start = std::chrono::steady_clock::now();
    rename_over(scratch, out);
    std::printf("rename %.4f\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

} // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    // BENCH_JPEG_THREADS=N: the conversion with N worker threads instead of its own choice.
    if (const char* n = std::getenv("BENCH_JPEG_THREADS"))
        detail::jpeg_conversion_threads = static_cast<unsigned>(std::atoi(n));
    // BENCH_JPEG_THREADS=none: the conversion as where no thread can be started.
    if (const char* n = std::getenv("BENCH_JPEG_THREADS"); n && std::string(n) == "none")
        detail::jpeg_worker_start_fails = true;
    try {
        auto start = std::chrono::steady_clock::now();
        if (what == "make" && argc == 3) {
            testing::TiffFixture f;
            f.width = 6000;
            f.height = 4000;
            f.compression = 8; // COMPRESSION_ADOBE_DEFLATE
            f.rows_per_strip = 16;
            f.noise = true;
            testing::write_tiff_fixture(argv[2], f);
        } else if (what == "jpeg" && argc == 4) {
            Settings.JPEG_QUALITY = 96;
            Settings.CONVERT_TO_SRGB = true;
            converti_tiff_jpeg(argv[2], argv[3], "/bin/true");
        } else if (what == "duplicate" && argc == 4) {
            write_frame0_twice(argv[2], argv[3]);
        } else if (what == "replace" && argc == 4) {
            replace(argv[2], argv[3]);
        } else if (what == "reedit" && (argc == 4 || argc == 5)) {
            reedit(argv[2], argv[3], argc == 5 ? std::max(1, std::atoi(argv[4])) : 1);
        } else {
            std::fprintf(stderr, "usage: bench_imaging make TIFF | jpeg TIFF JPEG | duplicate "
                                 "TIFF OUT | replace TIFF OUT | reedit TIFF EXIFTOOL [RUNS]\n");
            return 2;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "bench_imaging %s: %.3f s inside\n", what.c_str(), s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_imaging %s failed: %s\n", what.c_str(),
                     kind_and_text(e).c_str());
        return 1;
    }
    return 0;
}
