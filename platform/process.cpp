#include <algorithm>
#include <cerrno>

#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/process.h"

namespace ombrant {

namespace {

// Windows hands a program one command-line text; the program's C runtime (or
// CommandLineToArgvW) splits it again by these rules:
//   - elements are separated by blanks or tabs outside double quotes;
//   - a double quote starts or ends a quoted stretch and is itself dropped;
//   - 2n backslashes followed by a double quote give n backslashes, and the quote
//     acts as above; 2n+1 backslashes followed by a double quote give n backslashes
//     and a literal quote;
//   - backslashes not followed by a double quote are literal.
// So an element is written between double quotes (whenever it is empty or holds a
// blank, tab, line break or quote), every quote inside becomes \", and a run of
// backslashes is doubled when a quote follows it: an inner \" or the closing quote.
void append_quoted(std::string& line, std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote follows: double the trailing run so it stays literal.
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

void OutputSink::add(const char* data, std::size_t n) {
    std::size_t room = text.size() < keep ? keep - text.size() : 0;
    std::size_t taken = std::min(room, n);
    text.append(data, taken);
    dropped += n - taken;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    if (argv.empty()) return line;
    // The program name is split by a simpler rule: up to the first blank, or between
    // the first pair of quotes with backslashes literal. So it is always quoted as is,
    // and cannot hold a quote (no Windows file name can).
    if (argv[0].find('"') != std::string::npos) throw errno_error(EINVAL, argv[0]);
    line += '"';
    line += argv[0];
    line += '"';
    for (size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        append_quoted(line, argv[i]);
    }
    return line;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args{argc > 0 ? std::string(argv[0]) : std::string()};
    for (auto& a : command_line_arguments(argc, argv))
        args.push_back(std::move(a));
    return args;
}

} // namespace ombrant
