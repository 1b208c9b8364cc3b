// A stand-in for a desktop program (the opener, the text viewer): appends one line per
// argument it was started with to the file named by OMBRANT_RECORD_ARGS, so tests can
// see what Ombrant handed over.
#include <cstdio>
#include <string>

#include "platform/environment.h"

int main(int argc, char** argv) {
    auto target = ombrant::get_env("OMBRANT_RECORD_ARGS");
    if (!target) return 2;
    std::string lines;
    for (const auto& arg : ombrant::command_line_arguments(argc, argv))
        lines += arg + "\n";
    std::FILE* f = std::fopen(target->c_str(), "ab");
    if (!f) return 1;
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
    return 0;
}
