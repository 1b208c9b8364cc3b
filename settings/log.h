// The one log channel, `logger`: records formatted from "%s %d %.1f %r" format texts,
// written to {data folder}/Ombrant.log with a roll-over at LOG_MAX_BYTES.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrant {

inline constexpr std::string_view LOG_FILE = "Ombrant.log";
inline constexpr std::uint64_t LOG_MAX_BYTES = 1048576;
inline constexpr int LOG_BACKUPS = 1;

// One value for a placeholder of a format text.
struct LogValue {
    enum class Kind { absent, flag, whole, real, text, list };
    Kind kind = Kind::absent;
    bool flag = false;
    long long whole = 0;
    double real = 0;
    std::string text;
    std::vector<std::string> list;

    LogValue() = default; // the absent value
    LogValue(std::nullopt_t) {}
    LogValue(bool v) : kind(Kind::flag), flag(v) {}
    LogValue(int v) : kind(Kind::whole), whole(v) {}
    LogValue(long v) : kind(Kind::whole), whole(v) {}
    LogValue(long long v) : kind(Kind::whole), whole(v) {}
    LogValue(unsigned v) : kind(Kind::whole), whole(v) {}
    LogValue(unsigned long v) : kind(Kind::whole), whole(static_cast<long long>(v)) {}
    LogValue(unsigned long long v) : kind(Kind::whole), whole(static_cast<long long>(v)) {}
    LogValue(double v) : kind(Kind::real), real(v) {}
    LogValue(const char* v) : kind(Kind::text), text(v) {}
    LogValue(std::string_view v) : kind(Kind::text), text(v) {}
    LogValue(const std::string& v) : kind(Kind::text), text(v) {}
    LogValue(const std::vector<std::string>& v) : kind(Kind::list), list(v) {}
    template <class T>
    LogValue(const std::optional<T>& v) : LogValue(v ? LogValue(*v) : LogValue()) {}
};

// The message of a record: the format text with its placeholders filled in order.
// Without values the text is used unchanged.
std::string format_log(std::string_view fmt, const std::vector<LogValue>& values);

enum class LogLevel { debug, info, warning, error };

struct Logger {
    template <class... A> void debug(std::string_view fmt, const A&... a) {
        record(LogLevel::debug, fmt, {LogValue(a)...});
    }
    template <class... A> void info(std::string_view fmt, const A&... a) {
        record(LogLevel::info, fmt, {LogValue(a)...});
    }
    template <class... A> void warning(std::string_view fmt, const A&... a) {
        record(LogLevel::warning, fmt, {LogValue(a)...});
    }
    template <class... A> void error(std::string_view fmt, const A&... a) {
        record(LogLevel::error, fmt, {LogValue(a)...});
    }
    // An error record with the details of the failure being handled: its trace follows
    // the message, ending in the line "kind: text".
    template <class... A>
    void exception(const std::exception& failure, std::string_view fmt, const A&... a) {
        record(LogLevel::error, fmt, {LogValue(a)...}, &failure);
    }

    void record(LogLevel level, std::string_view fmt, const std::vector<LogValue>& values,
                const std::exception* failure = nullptr);
};

extern Logger logger;

// Starts (enabled) or silences the log; never fails. Enabled opens
// {data folder}/Ombrant.log for appending (created empty when missing); when the folder or
// the file is not available every record is dropped, silently.
void setup_logging(bool enabled);

// "YYYY-MM-DD HH:MM:SS,mmm" in local time, the milliseconds cut, not rounded.
std::string log_time_stamp(std::chrono::system_clock::time_point when);

} // namespace ombrant
