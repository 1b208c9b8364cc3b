// Placeholder until the log writer lands: records go nowhere.
#include "settings/log.h"

namespace ombrant {

Logger logger;

std::string format_log(std::string_view fmt, const std::vector<LogValue>&) { return std::string(fmt); }
void Logger::record(LogLevel, std::string_view, const std::vector<LogValue>&, const std::exception*) {}
void setup_logging(bool) {}

} // namespace ombrant
