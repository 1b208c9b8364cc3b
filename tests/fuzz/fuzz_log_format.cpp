// The log's "%s %d %.1f %r" formatter, with any format text and values of every kind.
// Properties: no crash; without values the text is used unchanged; a format text without
// "%" comes back unchanged whatever the values.
#include <cstring>

#include "settings/log.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ombrant;

namespace {

LogValue make_value(fuzz::Input& in) {
    switch (in.byte() % 7) {
    case 0:
        return LogValue();
    case 1:
        return LogValue(static_cast<bool>(in.byte() & 1));
    case 2: {
        long long v = 0;
        for (int k = 0; k < 8; ++k)
            v = static_cast<long long>(static_cast<unsigned long long>(v) << 8 | in.byte());
        return LogValue(v);
    }
    case 3: {
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k)
            bits = bits << 8 | in.byte();
        double d;
        std::memcpy(&d, &bits, sizeof d); // NaNs, infinities and subnormals included
        return LogValue(d);
    }
    case 4:
        return LogValue(in.piece(20));
    case 5: {
        std::vector<std::string> list;
        const int n = in.byte() % 4;
        for (int k = 0; k < n; ++k)
            list.push_back(in.piece(8));
        return LogValue(list);
    }
    default:
        return LogValue(std::optional<std::string>(in.piece(6)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{fuzz::as_text(data, size)};
    std::vector<LogValue> values;
    const int n = in.byte() % 5;
    for (int k = 0; k < n; ++k)
        values.push_back(make_value(in));
    const std::string fmt(in.rest);
    const std::string out = format_log(fmt, values);
    if (values.empty() || fmt.find('%') == std::string::npos) OMBRANT_FUZZ_CHECK(out == fmt, fmt);
    return 0;
}
