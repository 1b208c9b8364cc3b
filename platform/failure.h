// Failures: one exception type per kind, each with a fixed kind name, the text shown to
// the user and in the log, and the place it was raised (for the log's trace).
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>

namespace ombrant {

struct Failure : std::exception {
    Failure(std::string kind, std::string text,
            std::source_location where = std::source_location::current());
    const char* what() const noexcept override { return text.c_str(); }

    std::string kind; // e.g. "SystemError", "JSONDecodeError"
    std::string text;
    std::source_location where;
};

// The failure of an operating-system operation on a file or a process.
struct SystemError : Failure {
    SystemError(std::optional<int> err_no, std::optional<unsigned long> winerror,
                std::string description, std::optional<std::string> filename = std::nullopt,
                std::optional<std::string> filename2 = std::nullopt,
                std::source_location where = std::source_location::current());

    std::optional<int> err_no;
    std::optional<unsigned long> winerror; // always absent on POSIX
    std::string description;
    std::optional<std::string> filename;
    std::optional<std::string> filename2;
};

// A POSIX failure from an errno value, e.g. "[Errno 13] Permission denied: '/x.tif'".
SystemError errno_error(int err_no, std::optional<std::string> filename = std::nullopt,
                        std::optional<std::string> filename2 = std::nullopt,
                        std::source_location where = std::source_location::current());

// Kind name and text of any exception: a Failure's own, else a generic kind and what().
std::string kind_name(const std::exception& e);
std::string failure_text(const std::exception& e);
// "Kind: text", as the session's messages and the last line of a trace show it.
std::string kind_and_text(const std::exception& e);
// Where the failure was raised, when it is one of ours.
std::optional<std::source_location> failure_origin(const std::exception& e);

// The quoted form of a text: single quotes (double quotes when it holds a single quote
// and no double quote), every backslash doubled, quote characters that would end it
// escaped, controls as \n \r \t or \xNN.
std::string quoted(std::string_view text);

} // namespace ombrant
