/*
 * Builds the text of a failure once, when it is constructed, and later reads it back from any
 * exception. An operating-system failure has its number, description and quoted paths joined into
 * one line, which the base class keeps and what() returns. The query functions test the dynamic
 * type, so they also accept exceptions from outside this family and fall back to a generic answer.
 */
#include "platform/failure.h"

#include <cstdio>
#include <cstring>

namespace ombrant {

Failure::Failure(std::string kind_, std::string text_, std::source_location where_)
    : kind(std::move(kind_)), text(std::move(text_)), where(where_) {}

namespace {

std::string system_error_text(std::optional<int> err_no, std::optional<unsigned long> winerror,
                              const std::string& description,
                              const std::optional<std::string>& filename,
                              const std::optional<std::string>& filename2) {
    std::string text;
    // When both numbers are given, only the Windows one is shown.
    if (winerror)
        text = "[WinError " + std::to_string(*winerror) + "] ";
    else if (err_no)
        text = "[Errno " + std::to_string(*err_no) + "] ";
    text += description;
    // A second name appears only after a first: 'a' and 'b' end the text as : 'a' -> 'b'.
    if (filename) {
        text += ": " + quoted(*filename);
        if (filename2) text += " -> " + quoted(*filename2);
    }
    return text;
}

} // namespace

// The base is initialized before the members, so the text is composed from the parameters while
// they are still whole; only then are they moved from.
SystemError::SystemError(std::optional<int> err_no_, std::optional<unsigned long> winerror_,
                         std::string description_, std::optional<std::string> filename_,
                         std::optional<std::string> filename2_, std::source_location where_)
    : Failure("SystemError",
              system_error_text(err_no_, winerror_, description_, filename_, filename2_), where_),
      err_no(err_no_), winerror(winerror_), description(std::move(description_)),
      filename(std::move(filename_)), filename2(std::move(filename2_)) {}

SystemError errno_error(int err_no, std::optional<std::string> filename,
                        std::optional<std::string> filename2, std::source_location where) {
    return SystemError(err_no, std::nullopt, std::strerror(err_no), std::move(filename),
                       std::move(filename2), where);
}

std::string kind_name(const std::exception& e) {
    if (auto* f = dynamic_cast<const Failure*>(&e)) return f->kind;
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    return "Exception";
}

std::string failure_text(const std::exception& e) {
    return e.what();
}

std::string kind_and_text(const std::exception& e) {
    return kind_name(e) + ": " + e.what();
}

std::optional<std::source_location> failure_origin(const std::exception& e) {
    if (auto* f = dynamic_cast<const Failure*>(&e)) return f->where;
    return std::nullopt;
}

std::string quoted(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are chosen for it's, giving "it's"; a text with both kinds stays in single
    // quotes and has its single quotes escaped.
    char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative, pass for controls below 0x20
    // and get escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c == static_cast<unsigned char>(q)) {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7f) {
                // Four characters and the terminator fit: byte 0x1b becomes \x1b.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += q;
    return out;
}

} // namespace ombrant
