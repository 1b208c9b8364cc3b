#include "platform/failure.h"
#include "platform/failure_detail.h"

#include <cstdio>
#include <cstring>
#include <utility>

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

namespace {

// The last component of a path, whichever separator it uses.
std::string last_component(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

namespace {

// The numbered insert whose '%' stands at `at`: where its number ends and where the
// insert ends, a printf-like form after the number ("%1!s!") included. No number: both
// are at + 1.
std::pair<size_t, size_t> numbered_insert(std::string_view text, size_t at) {
    size_t digits = at + 1;
    while (digits < text.size() && digits < at + 3 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    size_t end = digits;
    if (digits > at + 1 && end < text.size() && text[end] == '!') {
        const size_t close = text.find('!', end + 1);
        if (close != std::string_view::npos) end = close + 1;
    }
    return {digits, end};
}

// The file name that %1 or %2 stands for; any other insert, or a missing name, is dropped
// with the blank before it.
void put_insert(std::string& out, std::string_view number, const std::optional<std::string>& name1,
                const std::optional<std::string>& name2) {
    const std::optional<std::string>* name = number == "1"   ? &name1
                                             : number == "2" ? &name2
                                                             : nullptr;
    if (name && *name && !(*name)->empty())
        out += last_component(**name);
    else if (!out.empty() && out.back() == ' ')
        out.pop_back();
}

} // namespace

std::string detail::fill_message_inserts(std::string_view text,
                                         const std::optional<std::string>& name1,
                                         const std::optional<std::string>& name2) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i++];
            continue;
        }
        const char next = text[i + 1];
        if (next == '%' || next == '.' || next == '!' || next == 'n') {
            out += next == 'n' ? ' ' : next;
            i += 2;
            continue;
        }
        const auto [digits, end] = numbered_insert(text, i);
        if (digits == i + 1) {
            out += text[i++];
            continue;
        }
        put_insert(out, text.substr(i + 1, digits - i - 1), name1, name2);
        i = end;
    }
    return out;
}

} // namespace ombrant
