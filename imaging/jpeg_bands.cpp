#include "imaging/jpeg_bands.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imaging/jpeg_conversion.h"

namespace ombrant {

// One Huffman table for decoding: the codes of up to FAST_BITS bits by table look-up,
// longer ones by their length, as in the standard's decoding procedure.
constexpr int FAST_BITS = 10;
struct HuffmanDecoder {
    bool present = false;
    std::uint16_t fast[1 << FAST_BITS] = {}; // length << 8 | symbol; 0 for a longer code
    std::int32_t max_code[17] = {};          // per length, its last code; -1 when none
    std::int32_t offset[17] = {};            // a code's symbol is values[code + offset]
    std::uint8_t values[256] = {};
};

// Per class (DC, AC) and table number; and the code of each DC difference category.
struct HuffmanTables {
    HuffmanDecoder table[2][4];
    std::uint16_t dc_code[4][16] = {};
    std::uint8_t dc_size[4][16] = {};
};

namespace {

// libjpeg's limit for either dimension.
constexpr std::uint32_t MAX_DIMENSION = 65500;

[[noreturn]] void _bad(const char* why) {
    throw JpegError(std::string("A band of the JPEG does not join (") + why + ")");
}

unsigned _u16(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

std::shared_ptr<const HuffmanTables> _build_tables(const std::uint8_t* p, size_t n) {
    auto t = std::make_shared<HuffmanTables>();
    while (n > 0) {
        if (n < 17) _bad("a Huffman table cut short");
        const unsigned cls = p[0] >> 4, id = p[0] & 15;
        if (cls > 1 || id > 3) _bad("a Huffman table of an unknown kind");
        size_t total = 0;
        for (int l = 0; l < 16; ++l)
            total += p[1 + l];
        if (total > 256 || n < 17 + total) _bad("a Huffman table cut short");
        HuffmanDecoder& h = t->table[cls][id];
        h = HuffmanDecoder{};
        h.present = true;
        std::copy(p + 17, p + 17 + total, h.values);
        std::int32_t code = 0;
        std::int32_t k = 0;
        for (int len = 1; len <= 16; ++len) {
            h.offset[len] = k - code;
            for (unsigned c = 0; c < p[len]; ++c, ++code, ++k) {
                if (code >= 1 << len) _bad("a Huffman table with too many codes");
                const std::uint8_t symbol = h.values[k];
                if (len <= FAST_BITS)
                    std::fill_n(h.fast + (code << (FAST_BITS - len)), 1 << (FAST_BITS - len),
                                static_cast<std::uint16_t>(len << 8 | symbol));
                if (cls == 0 && symbol < 16) {
                    t->dc_code[id][symbol] = static_cast<std::uint16_t>(code);
                    t->dc_size[id][symbol] = static_cast<std::uint8_t>(len);
                }
            }
            h.max_code[len] = p[len] ? code - 1 : -1;
            code <<= 1;
        }
        p += 17 + total;
        n -= 17 + total;
    }
    return t;
}

// The n bits (1 to 25) of data from bit pos on; data has padding past every read.
std::uint32_t _peek(const std::uint8_t* d, std::uint64_t pos, int n) {
    const std::uint8_t* p = d + (pos >> 3);
    const std::uint32_t w = static_cast<std::uint32_t>(p[0]) << 24 |
                            static_cast<std::uint32_t>(p[1]) << 16 |
                            static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    return (w << (pos & 7)) >> (32 - n);
}

// The symbol of the code at bit pos, which moves past it.
std::uint8_t _decode(const HuffmanDecoder& h, const std::uint8_t* d, std::uint64_t& pos) {
    const std::uint32_t next = _peek(d, pos, 16);
    if (const std::uint16_t e = h.fast[next >> (16 - FAST_BITS)]) {
        pos += e >> 8;
        return static_cast<std::uint8_t>(e);
    }
    for (int len = FAST_BITS + 1; len <= 16; ++len) {
        const auto code = static_cast<std::int32_t>(next >> (16 - len));
        if (code <= h.max_code[len]) {
            pos += static_cast<unsigned>(len);
            return h.values[code + h.offset[len]];
        }
    }
    _bad("a code that is not in its Huffman table");
}

struct ScanComponent {
    unsigned h = 1, v = 1, dc = 0, ac = 0;
};

} // namespace

JpegBand read_jpeg_band(const std::string& jpeg, JpegBandReader& reader) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    const size_t n = jpeg.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) _bad("no start-of-image marker");
    JpegBand band;
    std::uint32_t width = 0, height = 0;
    struct FrameComponent {
        unsigned id, h, v;
    };
    std::vector<FrameComponent> frame;
    std::vector<ScanComponent> scan;
    std::string table_segments;
    size_t i = 2, data_start = 0;
    while (data_start == 0) {
        while (i + 1 < n && b[i] == 0xFF && b[i + 1] == 0xFF) // fill bytes
            ++i;
        if (i + 4 > n || b[i] != 0xFF) _bad("no marker where one belongs");
        const unsigned marker = b[i + 1];
        const size_t length = _u16(b + i + 2);
        if (length < 2 || i + 2 + length > n) _bad("a segment cut short");
        const std::uint8_t* seg = b + i + 4;
        const size_t seg_n = length - 2;
        if (marker == 0xC0 || marker == 0xC1) {
            if (seg_n < 6 || seg[0] != 8) _bad("not an 8-bit frame");
            band.height_at = i + 5;
            height = _u16(seg + 1);
            width = _u16(seg + 3);
            const unsigned count = seg[5];
            if (count == 0 || seg_n < 6 + 3 * count) _bad("a frame header cut short");
            for (unsigned c = 0; c < count; ++c) {
                const std::uint8_t* f = seg + 6 + 3 * c;
                const unsigned h = f[1] >> 4, v = f[1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4) _bad("a sampling factor out of range");
                frame.push_back({f[0], h, v});
            }
        } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            _bad("not a sequential Huffman-coded frame");
        } else if (marker == 0xC4) {
            table_segments.append(reinterpret_cast<const char*>(seg), seg_n);
        } else if (marker == 0xDD) {
            if (seg_n < 2 || _u16(seg) != 0) _bad("restart markers");
        } else if (marker == 0xDA) {
            if (frame.empty() || width == 0 || height == 0) _bad("a scan before the frame");
            const unsigned count = seg_n ? seg[0] : 0;
            if (count == 0 || seg_n < 1 + 2 * count + 3) _bad("a scan header cut short");
            if (count != frame.size()) _bad("more than one scan");
            const std::uint8_t* rest = seg + 1 + 2 * count;
            if (rest[0] != 0 || rest[1] != 63 || rest[2] != 0) _bad("not a sequential scan");
            for (unsigned c = 0; c < count; ++c) {
                const std::uint8_t* s = seg + 1 + 2 * c;
                auto f = std::find_if(frame.begin(), frame.end(),
                                      [&](const FrameComponent& x) { return x.id == s[0]; });
                if (f == frame.end()) _bad("a scan component not in the frame");
                if ((s[1] >> 4) > 3 || (s[1] & 15) > 3) _bad("a Huffman table number out of range");
                scan.push_back({f->h, f->v, static_cast<unsigned>(s[1] >> 4),
                                static_cast<unsigned>(s[1] & 15)});
            }
            data_start = i + 2 + length;
        } else if (marker == 0xD9 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            _bad("no scan");
        }
        i += 2 + length;
    }
    band.header.assign(jpeg, 0, data_start);

    if (table_segments != reader.table_segments || !reader.tables) {
        reader.tables = _build_tables(reinterpret_cast<const std::uint8_t*>(table_segments.data()),
                                      table_segments.size());
        reader.table_segments = std::move(table_segments);
    }
    band.tables = reader.tables;
    const HuffmanTables& t = *band.tables;
    for (const ScanComponent& c : scan)
        if (!t.table[0][c.dc].present || !t.table[1][c.ac].present)
            _bad("a Huffman table the scan uses is missing");

    // The blocks of one MCU, by scan component; a scan of one component has MCUs of one
    // block each, over the component's own size.
    unsigned h_max = 1, v_max = 1;
    for (const FrameComponent& f : frame) {
        h_max = std::max(h_max, f.h);
        v_max = std::max(v_max, f.v);
    }
    std::uint64_t mcus;
    std::vector<unsigned> blocks; // scan component of each block of an MCU
    if (scan.size() == 1) {
        const std::uint64_t w = (static_cast<std::uint64_t>(width) * scan[0].h + h_max - 1) / h_max,
                            h = (static_cast<std::uint64_t>(height) * scan[0].v + v_max - 1) /
                                v_max;
        mcus = ((w + 7) / 8) * ((h + 7) / 8);
        blocks.push_back(0);
    } else {
        mcus = static_cast<std::uint64_t>((width + 8 * h_max - 1) / (8 * h_max)) *
               ((height + 8 * v_max - 1) / (8 * v_max));
        for (unsigned c = 0; c < scan.size(); ++c)
            blocks.insert(blocks.end(), scan[c].h * scan[c].v, c);
    }
    band.ends_on_mcu_row = height % (8 * v_max) == 0;
    if (blocks.size() > 10) _bad("more than ten blocks in an MCU");
    band.rows = height;

    // The data without stuffing, then zeros enough for a whole MCU read past its end.
    auto& data = band.data;
    data.reserve(n - data_start + blocks.size() * 64 * 27 / 8 + 8);
    size_t j = data_start;
    for (;;) {
        const void* ff = std::memchr(b + j, 0xFF, n - j);
        if (!ff) _bad("the scan cut short");
        const size_t at = static_cast<size_t>(static_cast<const std::uint8_t*>(ff) - b);
        data.insert(data.end(), b + j, b + at);
        if (at + 1 >= n) _bad("the scan cut short");
        if (b[at + 1] == 0xD9) break;
        if (b[at + 1] != 0x00) _bad("a marker inside the scan");
        data.push_back(0xFF);
        j = at + 2;
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(data.size()) * 8;
    data.resize(data.size() + blocks.size() * 64 * 27 / 8 + 8, 0);

    const std::uint8_t* d = data.data();
    std::uint64_t pos = 0;
    std::vector<int> pred(scan.size(), 0);
    band.first_dc.resize(scan.size());
    for (std::uint64_t m = 0; m < mcus; ++m) {
        for (size_t k = 0; k < blocks.size(); ++k) {
            const unsigned c = blocks[k];
            const std::uint64_t begin = pos;
            const int s = _decode(t.table[0][scan[c].dc], d, pos);
            if (s > 11) _bad("a DC difference out of range");
            int diff = 0;
            if (s) {
                const int v = static_cast<int>(_peek(d, pos, s));
                pos += static_cast<unsigned>(s);
                diff = v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
            }
            pred[c] += diff;
            if (m == 0 && (k == 0 || blocks[k - 1] != c))
                band.first_dc[c] = {begin, pos, pred[c], scan[c].dc};
            const HuffmanDecoder& ac = t.table[1][scan[c].ac];
            for (int coef = 1; coef < 64;) {
                const std::uint8_t e = _decode(ac, d, pos);
                const int run = e >> 4, size = e & 15;
                if (size) {
                    coef += run;
                    if (coef > 63 || size > 10) _bad("an AC coefficient out of range");
                    pos += static_cast<unsigned>(size);
                    ++coef;
                } else if (run == 15) {
                    coef += 16;
                    if (coef > 63) _bad("a run of zeros past the block");
                } else {
                    break; // end of block
                }
            }
        }
        if (pos > limit) _bad("the scan cut short");
    }
    // Only the padding of the last byte, all ones, may follow the last block.
    if (limit - pos >= 8 ||
        (limit > pos && _peek(d, pos, static_cast<int>(limit - pos)) != (1u << (limit - pos)) - 1))
        _bad("data past the last block");
    band.bits = pos;
    band.last_dc = pred;
    return band;
}

namespace {

void _put(JpegJoin& j, std::uint32_t value, int count) {
    j.pending = j.pending << count | value;
    j.pending_bits += count;
    while (j.pending_bits >= 8) {
        j.pending_bits -= 8;
        const auto byte = static_cast<char>(j.pending >> j.pending_bits);
        j.out += byte;
        if (byte == '\xFF') j.out += '\0';
    }
}

// 32 bits at once: the common case has no 0xFF byte to stuff.
void _put32(JpegJoin& j, std::uint32_t value) {
    j.pending = j.pending << 32 | value;
    const auto x = static_cast<std::uint32_t>(j.pending >> j.pending_bits);
    if (((~x - 0x01010101u) & x & 0x80808080u) == 0) {
        const char bytes[4] = {static_cast<char>(x >> 24), static_cast<char>(x >> 16),
                               static_cast<char>(x >> 8), static_cast<char>(x)};
        j.out.append(bytes, 4);
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>(x >> shift);
        j.out += byte;
        if (byte == '\xFF') j.out += '\0';
    }
}

// Bits [from, to) of d.
void _put_span(JpegJoin& j, const std::uint8_t* d, std::uint64_t from, std::uint64_t to) {
    while (from < to && (from & 7)) {
        const int offset = static_cast<int>(from & 7);
        const int k = static_cast<int>(std::min<std::uint64_t>(8 - offset, to - from));
        _put(j, (d[from >> 3] >> (8 - offset - k)) & ((1u << k) - 1), k);
        from += static_cast<unsigned>(k);
    }
    const std::uint8_t* p = d + (from >> 3);
    for (; to - from >= 32; from += 32, p += 4)
        _put32(j, static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                      static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
    for (; to - from >= 8; from += 8)
        _put(j, *p++, 8);
    if (from < to) {
        const int k = static_cast<int>(to - from);
        _put(j, *p >> (8 - k), k);
    }
}

// A DC difference as libjpeg codes it: the category's code, then the low bits of the
// difference (less one when negative).
void _put_dc(JpegJoin& j, const HuffmanTables& t, unsigned table, int diff) {
    unsigned magnitude = static_cast<unsigned>(diff < 0 ? -diff : diff);
    const int bits = magnitude ? std::bit_width(magnitude) : 0;
    if (bits > 11 || t.dc_size[table][bits] == 0) _bad("a DC difference with no code");
    _put(j, t.dc_code[table][bits], t.dc_size[table][bits]);
    if (bits) _put(j, static_cast<unsigned>(diff < 0 ? diff - 1 : diff) & ((1u << bits) - 1), bits);
}

} // namespace

void join_jpeg_band(JpegJoin& j, const JpegBand& band) {
    const std::uint8_t* d = band.data.data();
    if (!j.started) {
        if (j.height == 0 || j.height > MAX_DIMENSION)
            throw JpegError("Maximum supported image dimension is " +
                            std::to_string(MAX_DIMENSION) + " pixels");
        j.out = band.header;
        j.out[band.height_at] = static_cast<char>(j.height >> 8);
        j.out[band.height_at + 1] = static_cast<char>(j.height & 0xFF);
        _put_span(j, d, 0, band.bits);
        j.started = true;
    } else {
        if (!j.whole_mcu_rows) _bad("a band below one that ends inside an MCU row");
        if (band.first_dc.size() != j.last_dc.size()) _bad("bands of different scans");
        std::uint64_t at = 0;
        for (size_t c = 0; c < band.first_dc.size(); ++c) {
            const JpegBand::FirstDc& f = band.first_dc[c];
            _put_span(j, d, at, f.begin);
            _put_dc(j, *band.tables, f.table, f.value - j.last_dc[c]);
            at = f.end;
        }
        _put_span(j, d, at, band.bits);
    }
    j.last_dc = band.last_dc;
    j.whole_mcu_rows = band.ends_on_mcu_row;
    j.rows += band.rows;
}

void finish_jpeg_join(JpegJoin& j) {
    if (!j.started || j.rows != j.height) _bad("bands that do not make up the image");
    // libjpeg fills the last byte with ones.
    if (j.pending_bits) _put(j, (1u << (8 - j.pending_bits)) - 1, 8 - j.pending_bits);
    j.out += "\xFF\xD9";
}

} // namespace ombrant
