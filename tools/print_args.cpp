// Prints the arguments it was started with, so tests can check that every element
// arrives unchanged. One line per argument after the program name, its bytes in hex
// (so no byte is lost to a text-mode console): "w:" for the arguments as this program
// reads them (on Windows from the wide command line), then "c:" for the C runtime's own
// argv. An empty argument is a line with nothing after the prefix.
#include <cstdio>
#include <string>

#include "platform/environment.h"

namespace {

void print(const char* prefix, const std::string& arg) {
    static const char digits[] = "0123456789abcdef";
    std::string line = prefix;
    for (unsigned char c : arg) {
        line += digits[c >> 4];
        line += digits[c & 15];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

} // namespace

int main(int argc, char** argv) {
    for (const auto& arg : ombrant::command_line_arguments(argc, argv))
        print("w:", arg);
    for (int i = 1; i < argc; ++i)
        print("c:", argv[i]);
    return 0;
}
