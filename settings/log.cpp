#include "settings/log.h"
#include "settings/log_detail.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <source_location>

#include "platform/append_file.h"
#include "platform/failure.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/folders.h"

namespace ombrant {

Logger logger;

namespace {

// ---- formatting of values ----

std::string real_repr(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // Shortest round-trip digits; a whole value still shows it is a real number.
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
}

std::string real_fixed1(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

std::string plain_form(const LogValue& v);

std::string quoted_form(const LogValue& v) {
    return v.kind == LogValue::Kind::text ? ombrant::quoted(v.text) : plain_form(v);
}

std::string plain_form(const LogValue& v) {
    switch (v.kind) {
    case LogValue::Kind::absent:
        return "None";
    case LogValue::Kind::flag:
        return v.flag ? "True" : "False";
    case LogValue::Kind::whole:
        return std::to_string(v.whole);
    case LogValue::Kind::real:
        return real_repr(v.real);
    case LogValue::Kind::text:
        return v.text;
    case LogValue::Kind::list: {
        std::string out = "[";
        for (size_t i = 0; i < v.list.size(); ++i) {
            if (i) out += ", ";
            out += ombrant::quoted(v.list[i]);
        }
        return out + "]";
    }
    }
    return {};
}

std::string decimal_form(const LogValue& v) {
    switch (v.kind) {
    case LogValue::Kind::whole:
        return std::to_string(v.whole);
    case LogValue::Kind::flag:
        return v.flag ? "1" : "0";
    case LogValue::Kind::real:
        if (std::isfinite(v.real) && std::fabs(v.real) < 9.2e18)
            return std::to_string(static_cast<long long>(v.real));
        return plain_form(v);
    default:
        return plain_form(v);
    }
}

std::string fixed1_form(const LogValue& v) {
    switch (v.kind) {
    case LogValue::Kind::real:
        return real_fixed1(v.real);
    case LogValue::Kind::whole:
        return real_fixed1(static_cast<double>(v.whole));
    case LogValue::Kind::flag:
        return v.flag ? "1.0" : "0.0";
    default:
        return plain_form(v);
    }
}

// ---- the destination ----

enum class LogState { start, disabled, writing, no_file };

struct LogSink {
    LogState state = LogState::start;
    std::string path;
    AppendFile file;
};

LogSink& sink() {
    // Never destroyed: a record logged while the process ends still finds it.
    static LogSink* s = new LogSink;
    return *s;
}

// Records come from the settings window's lookup thread too: one at a time, and none
// while the log is reopened. Never destroyed, as the sink.
std::recursive_mutex& sink_guard() {
    static auto* guard = new std::recursive_mutex;
    return *guard;
}

const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "DEBUG";
    case LogLevel::info:
        return "INFO";
    case LogLevel::warning:
        return "WARNING";
    case LogLevel::error:
        return "ERROR";
    }
    return "ERROR";
}

// Source file names relative to the project folder, as the developer knows them.
std::string source_name(std::string_view file) {
    static const std::string root = [] {
        std::string self = std::source_location::current().file_name();
        constexpr std::string_view own = "settings/log.cpp";
        if (self.size() < own.size()) return std::string();
        std::string tail = self.substr(self.size() - own.size());
        for (char& c : tail)
            if (c == '\\') c = '/';
        return tail == own ? self.substr(0, self.size() - own.size()) : std::string();
    }();
    if (!root.empty() && file.substr(0, root.size()) == root) file.remove_prefix(root.size());
    std::string out(file);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string failure_trace(const std::exception& failure) {
    std::string trace;
    if (auto where = failure_origin(failure)) {
        trace += "Traceback (most recent call last):\n";
        trace += "  File \"" + source_name(where->file_name()) + "\", line " +
                 std::to_string(where->line()) + ", in " + where->function_name() + "\n";
    }
    return trace + kind_and_text(failure);
}

} // namespace

std::function<void()> detail::before_roll_over_turn;

namespace {

// Moves Ombrant.log to Ombrant.log.1 (dropping the oldest) and opens a new, empty one.
bool roll_over(LogSink& s) {
    s.file.close();
    try {
        std::string oldest = s.path + "." + std::to_string(LOG_BACKUPS);
        if (path_exists(oldest)) remove_file(oldest);
        for (int i = LOG_BACKUPS - 1; i >= 1; --i) {
            std::string from = s.path + "." + std::to_string(i);
            if (path_exists(from)) rename_over(from, s.path + "." + std::to_string(i + 1));
        }
        rename_over(s.path, s.path + ".1");
        s.file.open(s.path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void write_record(LogSink& s, std::string_view bytes) {
    // An earlier roll-over or reopening failed, or another instance rolled the log over
    // (this handle then points at the older file, which must neither grow on nor be
    // rolled over a second time): open the file at the path again.
    if (!s.file.is_open() || !s.file.is_at(s.path)) {
        try {
            s.file.open(s.path);
        } catch (const std::exception&) {
            return;
        }
    }
    // Counted in bytes as they reach the disk, line end included, so the file stays
    // below the limit. An empty file is never rolled over: that would only throw the
    // older file away for nothing.
    auto due = [&] {
        auto size = s.file.size();
        return size && *size > 0 && *size + bytes.size() >= LOG_MAX_BYTES;
    };
    if (due()) {
        // One instance at a time rolls over; the others find the new file afterwards.
        std::optional<FileLock> turn;
        if (detail::before_roll_over_turn) detail::before_roll_over_turn();
        try {
            turn = FileLock::acquire(s.path + ".lock", std::chrono::seconds(2));
        } catch (const std::exception&) {
        }
        if (turn && !s.file.is_at(s.path)) {
            try {
                s.file.open(s.path);
            } catch (const std::exception&) {
                return;
            }
        }
        // Without the turn the record still goes in, past the limit, rather than be lost.
        if (turn && due() && !roll_over(s)) return;
    }
    // One write per record: appends of other instances never land inside it.
    s.file.write(bytes);
}

} // namespace

std::string format_log(std::string_view fmt, const std::vector<LogValue>& values) {
    if (values.empty()) return std::string(fmt);
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != '%') {
            out += fmt[i++];
            continue;
        }
        std::string_view rest = fmt.substr(i);
        if (rest.starts_with("%%")) {
            out += '%';
            i += 2;
            continue;
        }
        size_t len = 0;
        std::string (*form)(const LogValue&) = nullptr;
        if (rest.starts_with("%s")) {
            form = plain_form;
            len = 2;
        } else if (rest.starts_with("%r")) {
            form = quoted_form;
            len = 2;
        } else if (rest.starts_with("%d")) {
            form = decimal_form;
            len = 2;
        } else if (rest.starts_with("%.1f")) {
            form = fixed1_form;
            len = 4;
        }
        // An unknown placeholder, or one without a value left, stays as written.
        if (!form || next >= values.size()) {
            out += fmt[i++];
            continue;
        }
        out += form(values[next++]);
        i += len;
    }
    return out;
}

std::string log_time_stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(when.time_since_epoch());
    auto secs = floor<seconds>(ms);
    std::time_t t = static_cast<std::time_t>(secs.count());
    // One thread logs, so the shared result of localtime is safe here.
    std::tm tm{};
    if (const std::tm* local = std::localtime(&t)) tm = *local;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>((ms - secs).count()));
    return buf;
}

void Logger::record(LogLevel level, std::string_view fmt, const std::vector<LogValue>& values,
                    const std::exception* failure) {
    const std::scoped_lock lock(sink_guard());
    LogSink& s = sink();
    if (s.state != LogState::writing) return;
    try {
        std::string text = log_time_stamp(std::chrono::system_clock::now()) + " [" +
                           level_name(level) + "] " + format_log(fmt, values);
        if (failure) text += "\n" + failure_trace(*failure);
        // Every line break of the record, inside it too, is stored as CR LF.
        text = crlf_line_breaks(lf_line_breaks(text)) + "\r\n";
        write_record(s, text);
    } catch (...) {
        // Logging never takes the program down; the record is lost.
    }
}

void setup_logging(bool enabled) {
    const std::scoped_lock lock(sink_guard());
    LogSink& s = sink();
    s.file.close();
    s.path.clear();
    if (!enabled) {
        s.state = LogState::disabled;
        return;
    }
    s.state = LogState::no_file;
    try {
        std::string path = get_log_path();
        s.file.open(path);
        s.path = path;
        s.state = LogState::writing;
    } catch (...) {
        s.file.close();
    }
}

} // namespace ombrant
