// Writes the seed corpora of the text fuzz targets into FOLDER/json and FOLDER/ini: a
// recipe as a plug-in writes it, one as Ombrant lays it out, and config.ini as written.
#include <cstdio>
#include <string>

#include "imaging/json.h"
#include "platform/files.h"
#include "platform/text.h"

using namespace ombrant;

// Takes one folder, creates its two subfolders and fills them from literals in the code, so each
// run gives the same bytes. Each recipe is stored twice, once raw and once after a pass through
// the JSON reader and writer. A wrong argument count returns 2 before anything is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_text_seeds FOLDER\n");
        return 2;
    }
    const std::string json_dir = path_join(argv[1], "json"), ini_dir = path_join(argv[1], "ini");
    create_dirs(json_dir);
    create_dirs(ini_dir);
    const std::string recipes[] = {
        R"({"a":"\u00e8","b":[1,2.50,{}],"c":"DxO\/Nik","d":1,"d":2})",
        R"({"plugin":"Silver Efex","v":[1e16,0.00001,-0,NaN,Infinity,-Infinity,true,false,null],"s":"\"\\\n\t\ud83d\ude00"})",
        R"([[],{},"x",123456789012345678901234567890,1.7976931348623157e308])",
    };
    // Counts files, not recipes: the raw texts get the even numbers and their laid-out forms the
    // odd ones, so three recipes give 0.json to 5.json and the last line prints 6.
    int n = 0;
    for (const std::string& r : recipes) {
        write_file(path_join(json_dir, std::to_string(n++) + ".json"), r);
        write_file(path_join(json_dir, std::to_string(n++) + ".json"),
                   crlf_line_breaks(dump_json(parse_json(r))));
    }
    write_file(path_join(ini_dir, "config.ini"),
               "[settings]\r\nnik_base_path = C:\\Program Files\\DxO\\Nik Collection 7\r\n"
               "nik_plugin = Color Efex\r\nexiftool_path = \r\njpeg_quality = 96\r\n"
               "convert_to_srgb = true\r\ndelete_tiff = true\r\nenable_log = true\r\n"
               "language = en\r\ndisclaimer_accepted = false\r\nask_plugin = true\r\n\r\n");
    // Unlike config.ini above, this one has bare LF line ends, colons as separators, an indented
    // upper-case key, comments and a second section.
    write_file(path_join(ini_dir, "odd.ini"),
               "; comment\n[other]\nx: 1\n\n[settings]\n  NIK_PLUGIN : Viveza\n  # note\n"
               "jpeg_quality = 90 ; best\n");
    std::printf("%d recipes and 2 settings files in %s\n", n, argv[1]);
    return 0;
}
