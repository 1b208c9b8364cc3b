#include "imaging/jpeg_bands.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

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

[[noreturn]] void refuse(const char* why) {
    throw JpegError(std::string("A band of the JPEG does not join (") + why + ")");
}

unsigned be16(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

// One table of a DHT segment: counts[l] codes of length l + 1, then their symbols.
void add_table(HuffmanTables& t, unsigned cls, unsigned id, const std::uint8_t* counts,
               const std::uint8_t* symbols, size_t total) {
    HuffmanDecoder& h = t.table[cls][id];
    h = HuffmanDecoder{};
    h.present = true;
    std::copy(symbols, symbols + total, h.values);
    std::int32_t code = 0;
    std::int32_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        h.offset[len] = k - code;
        for (unsigned c = 0; c < counts[len - 1]; ++c, ++code, ++k) {
            if (code >= 1 << len) refuse("a Huffman table with too many codes");
            const std::uint8_t symbol = h.values[k];
            if (len <= FAST_BITS)
                std::fill_n(h.fast + (code << (FAST_BITS - len)), 1 << (FAST_BITS - len),
                            static_cast<std::uint16_t>(len << 8 | symbol));
            if (cls == 0 && symbol < 16) {
                t.dc_code[id][symbol] = static_cast<std::uint16_t>(code);
                t.dc_size[id][symbol] = static_cast<std::uint8_t>(len);
            }
        }
        h.max_code[len] = counts[len - 1] ? code - 1 : -1;
        code <<= 1;
    }
}

std::shared_ptr<const HuffmanTables> build_tables(const std::uint8_t* p, size_t n) {
    auto t = std::make_shared<HuffmanTables>();
    while (n > 0) {
        if (n < 17) refuse("a Huffman table cut short");
        const unsigned cls = p[0] >> 4, id = p[0] & 15;
        if (cls > 1 || id > 3) refuse("a Huffman table of an unknown kind");
        const size_t total = std::accumulate(p + 1, p + 17, size_t{0});
        if (total > 256 || n < 17 + total) refuse("a Huffman table cut short");
        add_table(*t, cls, id, p + 1, p + 17, total);
        p += 17 + total;
        n -= 17 + total;
    }
    return t;
}

// Reads a scan's data, unstuffed and padded with zeros so that a read of 32 bits at any
// position up to its end stays inside.
class BitReader {
  public:
    BitReader(const std::uint8_t* data, std::uint64_t at = 0) : data_(data), at_(at) {}
    // The next n bits (1 to 25), left where they are.
    std::uint32_t look(int n) const {
        const std::uint8_t* p = data_ + (at_ >> 3);
        const std::uint32_t w = static_cast<std::uint32_t>(p[0]) << 24 |
                                static_cast<std::uint32_t>(p[1]) << 16 |
                                static_cast<std::uint32_t>(p[2]) << 8 | p[3];
        return (w << (at_ & 7)) >> (32 - n);
    }
    void skip(int n) { at_ += static_cast<unsigned>(n); }
    std::uint32_t take(int n) {
        const std::uint32_t v = look(n);
        skip(n);
        return v;
    }
    std::uint64_t position() const { return at_; }

  private:
    const std::uint8_t* data_;
    std::uint64_t at_;
};

// The symbol of the next code.
std::uint8_t decode_symbol(const HuffmanDecoder& h, BitReader& in) {
    const std::uint32_t next = in.look(16);
    if (const std::uint16_t e = h.fast[next >> (16 - FAST_BITS)]) {
        in.skip(e >> 8);
        return static_cast<std::uint8_t>(e);
    }
    for (int len = FAST_BITS + 1; len <= 16; ++len) {
        const auto code = static_cast<std::int32_t>(next >> (16 - len));
        if (code <= h.max_code[len]) {
            in.skip(len);
            return h.values[code + h.offset[len]];
        }
    }
    refuse("a code that is not in its Huffman table");
}

struct FrameComponent {
    unsigned id, h, v;
};
struct ScanComponent {
    unsigned h = 1, v = 1, dc = 0, ac = 0;
};

// What a band's segments up to its scan say.
struct BandHeader {
    std::uint32_t width = 0, height = 0;
    size_t height_at = 0;  // where the frame's height is written
    size_t data_start = 0; // where the scan's data begins
    std::vector<FrameComponent> frame;
    std::vector<ScanComponent> scan;
    std::string table_segments; // the DHT segments' contents, end to end
    std::string layout;         // see JpegBand::layout
};

void read_frame_header(const std::uint8_t* seg, size_t seg_n, size_t at, BandHeader& h) {
    if (seg_n < 6 || seg[0] != 8) refuse("not an 8-bit frame");
    h.height_at = at + 5;
    h.height = be16(seg + 1);
    h.width = be16(seg + 3);
    const unsigned count = seg[5];
    if (count == 0 || seg_n < 6 + 3 * count) refuse("a frame header cut short");
    for (unsigned c = 0; c < count; ++c) {
        const std::uint8_t* f = seg + 6 + size_t{3} * c;
        const unsigned sh = f[1] >> 4, sv = f[1] & 15;
        if (sh < 1 || sh > 4 || sv < 1 || sv > 4) refuse("a sampling factor out of range");
        h.frame.push_back({f[0], sh, sv});
    }
}

void read_scan_header(const std::uint8_t* seg, size_t seg_n, BandHeader& h) {
    if (h.frame.empty() || h.width == 0 || h.height == 0) refuse("a scan before the frame");
    const unsigned count = seg_n ? seg[0] : 0;
    if (count == 0 || seg_n < 1 + 2 * count + 3) refuse("a scan header cut short");
    if (count != h.frame.size()) refuse("more than one scan");
    const std::uint8_t* rest = seg + 1 + size_t{2} * count;
    if (rest[0] != 0 || rest[1] != 63 || rest[2] != 0) refuse("not a sequential scan");
    for (unsigned c = 0; c < count; ++c) {
        const std::uint8_t* s = seg + 1 + size_t{2} * c;
        auto f = std::find_if(h.frame.begin(), h.frame.end(),
                              [&](const FrameComponent& x) { return x.id == s[0]; });
        if (f == h.frame.end()) refuse("a scan component not in the frame");
        if ((s[1] >> 4) > 3 || (s[1] & 15) > 3) refuse("a Huffman table number out of range");
        h.scan.push_back(
            {f->h, f->v, static_cast<unsigned>(s[1] >> 4), static_cast<unsigned>(s[1] & 15)});
    }
}

bool is_other_frame_kind(unsigned marker) {
    return marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Reads one segment (marker at b[at]) into h; false once it was the scan's header.
bool read_segment(const std::uint8_t* b, size_t at, size_t length, BandHeader& h) {
    const unsigned marker = b[at + 1];
    const std::uint8_t* seg = b + at + 4;
    const size_t seg_n = length - 2;
    const auto* whole = reinterpret_cast<const char*>(b + at);
    if (marker == 0xC0 || marker == 0xC1) {
        read_frame_header(seg, seg_n, at, h);
        std::string frame(whole, 2 + length);
        frame[5] = frame[6] = 0; // the height, which differs from band to band
        h.layout += frame;
    } else if (is_other_frame_kind(marker)) {
        refuse("not a sequential Huffman-coded frame");
    } else if (marker == 0xC4) {
        h.table_segments.append(reinterpret_cast<const char*>(seg), seg_n);
        h.layout.append(whole, 2 + length);
    } else if (marker == 0xDB) {
        h.layout.append(whole, 2 + length);
    } else if (marker == 0xDD) {
        if (seg_n < 2 || be16(seg) != 0) refuse("restart markers");
    } else if (marker == 0xDA) {
        read_scan_header(seg, seg_n, h);
        h.layout.append(whole, 2 + length);
        return false;
    } else if (marker == 0xD9 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
        refuse("no scan");
    }
    return true;
}

BandHeader read_band_header(const std::uint8_t* b, size_t n) {
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) refuse("no start-of-image marker");
    BandHeader h;
    size_t i = 2;
    for (bool more = true; more;) {
        while (i + 1 < n && b[i] == 0xFF && b[i + 1] == 0xFF) // fill bytes
            ++i;
        if (i + 4 > n || b[i] != 0xFF) refuse("no marker where one belongs");
        const size_t length = be16(b + i + 2);
        if (length < 2 || i + 2 + length > n) refuse("a segment cut short");
        more = read_segment(b, i, length, h);
        i += 2 + length;
    }
    h.data_start = i;
    return h;
}

// The blocks of one MCU, by scan component, and how many MCUs the scan holds; a scan of
// one component has MCUs of one block each, over the component's own size.
struct McuShape {
    std::uint64_t mcus = 0;
    std::vector<unsigned> blocks; // scan component of each block of an MCU
    bool ends_on_mcu_row = false;
};

McuShape mcu_shape(const BandHeader& h) {
    std::uint64_t h_max = 1, v_max = 1;
    for (const FrameComponent& f : h.frame) {
        h_max = std::max<std::uint64_t>(h_max, f.h);
        v_max = std::max<std::uint64_t>(v_max, f.v);
    }
    McuShape s;
    const std::uint64_t width = h.width, height = h.height;
    if (h.scan.size() == 1) {
        const std::uint64_t w = (width * h.scan[0].h + h_max - 1) / h_max,
                            ht = (height * h.scan[0].v + v_max - 1) / v_max;
        s.mcus = ((w + 7) / 8) * ((ht + 7) / 8);
        s.blocks.push_back(0);
    } else {
        s.mcus = ((width + 8 * h_max - 1) / (8 * h_max)) * ((height + 8 * v_max - 1) / (8 * v_max));
        for (unsigned c = 0; c < h.scan.size(); ++c)
            s.blocks.insert(s.blocks.end(), size_t{h.scan[c].h} * h.scan[c].v, c);
    }
    s.ends_on_mcu_row = height % (8 * v_max) == 0;
    if (s.blocks.size() > 10) refuse("more than ten blocks in an MCU");
    return s;
}

// The scan's data from b[from] on, without its stuffed zeros, into data, then padding
// zeros enough for a whole MCU read past its end. Returns the number of bits of data.
std::uint64_t unstuff_scan(const std::uint8_t* b, size_t n, size_t from, size_t padding,
                           std::vector<std::uint8_t>& data) {
    data.reserve(n - from + padding);
    for (size_t j = from;;) {
        const void* ff = std::memchr(b + j, 0xFF, n - j);
        if (!ff) refuse("the scan cut short");
        const size_t at = static_cast<size_t>(static_cast<const std::uint8_t*>(ff) - b);
        data.insert(data.end(), b + j, b + at);
        if (at + 1 >= n) refuse("the scan cut short");
        if (b[at + 1] == 0xD9) break;
        if (b[at + 1] != 0x00) refuse("a marker inside the scan");
        data.push_back(0xFF);
        j = at + 2;
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    data.resize(data.size() + padding, 0);
    return bits;
}

// A DC difference: its category's code, then as many bits of value.
int decode_dc_difference(const HuffmanDecoder& h, BitReader& in) {
    const int s = decode_symbol(h, in);
    if (s > 11) refuse("a DC difference out of range");
    if (s == 0) return 0;
    const int v = static_cast<int>(in.take(s));
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

// Moves past a block's AC coefficients.
void skip_ac_coefficients(const HuffmanDecoder& h, BitReader& in) {
    for (int coef = 1; coef < 64;) {
        const std::uint8_t e = decode_symbol(h, in);
        const int run = e >> 4, size = e & 15;
        if (size) {
            coef += run;
            if (coef > 63 || size > 10) refuse("an AC coefficient out of range");
            in.skip(size);
            ++coef;
        } else if (run == 15) {
            coef += 16;
            if (coef > 63) refuse("a run of zeros past the block");
        } else {
            return; // end of block
        }
    }
}

// Decodes every block of the band's scan, noting where each component's first DC
// difference lies and its last DC value.
void decode_blocks(JpegBand& band, const BandHeader& h, const McuShape& shape,
                   std::uint64_t limit) {
    const HuffmanTables& t = *band.tables;
    BitReader in(band.data.data());
    std::vector<int> pred(h.scan.size(), 0);
    band.first_dc.resize(h.scan.size());
    for (std::uint64_t m = 0; m < shape.mcus; ++m) {
        for (size_t k = 0; k < shape.blocks.size(); ++k) {
            const unsigned c = shape.blocks[k];
            const std::uint64_t begin = in.position();
            pred[c] += decode_dc_difference(t.table[0][h.scan[c].dc], in);
            if (m == 0 && (k == 0 || shape.blocks[k - 1] != c))
                band.first_dc[c] = {begin, in.position(), pred[c], h.scan[c].dc};
            skip_ac_coefficients(t.table[1][h.scan[c].ac], in);
        }
        if (in.position() > limit) refuse("the scan cut short");
    }
    // Only the padding of the last byte, all ones, may follow the last block.
    const std::uint64_t pos = in.position();
    if (limit - pos >= 8 ||
        (limit > pos && in.look(static_cast<int>(limit - pos)) != (1u << (limit - pos)) - 1))
        refuse("data past the last block");
    band.bits = pos;
    band.last_dc = std::move(pred);
}

// The tables of header, from reader's when its band carried the same.
std::shared_ptr<const HuffmanTables> tables_of(BandHeader& h, JpegBandReader& reader) {
    if (h.table_segments != reader.table_segments || !reader.tables) {
        reader.tables = build_tables(reinterpret_cast<const std::uint8_t*>(h.table_segments.data()),
                                     h.table_segments.size());
        reader.table_segments = std::move(h.table_segments);
    }
    for (const ScanComponent& c : h.scan)
        if (!reader.tables->table[0][c.dc].present || !reader.tables->table[1][c.ac].present)
            refuse("a Huffman table the scan uses is missing");
    return reader.tables;
}

} // namespace

JpegBand read_jpeg_band(const std::string& jpeg, JpegBandReader& reader) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    const size_t n = jpeg.size();
    BandHeader h = read_band_header(b, n);
    JpegBand band;
    band.header.assign(jpeg, 0, h.data_start);
    band.height_at = h.height_at;
    band.rows = h.height;
    band.tables = tables_of(h, reader);
    const McuShape shape = mcu_shape(h);
    band.ends_on_mcu_row = shape.ends_on_mcu_row;
    const std::uint64_t limit =
        unstuff_scan(b, n, h.data_start, shape.blocks.size() * 64 * 27 / 8 + 8, band.data);
    decode_blocks(band, h, shape, limit);
    band.layout = std::move(h.layout);
    return band;
}

void ScanWriter::write_bits(std::uint32_t value, int count) {
    pending_ = pending_ << count | value;
    pending_bits_ += count;
    while (pending_bits_ >= 8) {
        pending_bits_ -= 8;
        const auto byte = static_cast<char>(pending_ >> pending_bits_);
        bytes_ += byte;
        if (byte == '\xFF') bytes_ += '\0';
    }
}

// 32 bits at once: the common case has no 0xFF byte to stuff.
void ScanWriter::write_word(std::uint32_t value) {
    pending_ = pending_ << 32 | value;
    const auto x = static_cast<std::uint32_t>(pending_ >> pending_bits_);
    if (((~x - 0x01010101u) & x & 0x80808080u) == 0) {
        const char bytes[4] = {static_cast<char>(x >> 24), static_cast<char>(x >> 16),
                               static_cast<char>(x >> 8), static_cast<char>(x)};
        bytes_.append(bytes, 4);
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>(x >> shift);
        bytes_ += byte;
        if (byte == '\xFF') bytes_ += '\0';
    }
}

void ScanWriter::copy_bits(const std::uint8_t* d, std::uint64_t from, std::uint64_t to) {
    while (from < to && (from & 7)) {
        const int offset = static_cast<int>(from & 7);
        const int k = static_cast<int>(std::min<std::uint64_t>(8 - offset, to - from));
        write_bits((d[from >> 3] >> (8 - offset - k)) & ((1u << k) - 1), k);
        from += static_cast<unsigned>(k);
    }
    const std::uint8_t* p = d + (from >> 3);
    for (; to - from >= 32; from += 32, p += 4)
        write_word(static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                   static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
    for (; to - from >= 8; from += 8)
        write_bits(*p++, 8);
    if (from < to) {
        const int k = static_cast<int>(to - from);
        write_bits(*p >> (8 - k), k);
    }
}

void ScanWriter::pad_last_byte() {
    if (pending_bits_) write_bits((1u << (8 - pending_bits_)) - 1, 8 - pending_bits_);
}

namespace {

// A DC difference as libjpeg codes it: the category's code, then the low bits of the
// difference (less one when negative).
void write_dc_difference(ScanWriter& out, const HuffmanTables& t, unsigned table, int diff) {
    const auto magnitude = static_cast<unsigned>(diff < 0 ? -diff : diff);
    const int bits = static_cast<int>(std::bit_width(magnitude));
    if (bits > 11 || t.dc_size[table][bits] == 0) refuse("a DC difference with no code");
    out.write_bits(t.dc_code[table][bits], t.dc_size[table][bits]);
    if (bits)
        out.write_bits(static_cast<unsigned>(diff < 0 ? diff - 1 : diff) & ((1u << bits) - 1),
                       bits);
}

void start_join(JpegJoin& j, const JpegBand& band) {
    if (j.height == 0 || j.height > MAX_DIMENSION)
        throw JpegError("Maximum supported image dimension is " + std::to_string(MAX_DIMENSION) +
                        " pixels");
    std::string& out = j.out.bytes();
    out = band.header;
    out[band.height_at] = static_cast<char>(j.height >> 8);
    out[band.height_at + 1] = static_cast<char>(j.height & 0xFF);
    j.out.copy_bits(band.data.data(), 0, band.bits);
    j.layout = band.layout;
    j.started = true;
}

// The band's scan with each component's first DC value coded against the band above.
void continue_join(JpegJoin& j, const JpegBand& band) {
    if (!j.whole_mcu_rows) refuse("a band below one that ends inside an MCU row");
    if (band.layout != j.layout) refuse("a band encoded otherwise than the first");
    const std::uint8_t* d = band.data.data();
    std::uint64_t at = 0;
    for (size_t c = 0; c < band.first_dc.size(); ++c) {
        const JpegBand::FirstDc& f = band.first_dc[c];
        j.out.copy_bits(d, at, f.begin);
        write_dc_difference(j.out, *band.tables, f.table, f.value - j.last_dc[c]);
        at = f.end;
    }
    j.out.copy_bits(d, at, band.bits);
}

} // namespace

void join_jpeg_band(JpegJoin& j, const JpegBand& band) {
    if (j.started)
        continue_join(j, band);
    else
        start_join(j, band);
    j.last_dc = band.last_dc;
    j.whole_mcu_rows = band.ends_on_mcu_row;
    j.rows += band.rows;
}

void finish_jpeg_join(JpegJoin& j) {
    if (!j.started || j.rows != j.height) refuse("bands that do not make up the image");
    j.out.pad_last_byte();
    j.out.bytes() += "\xFF\xD9";
}

} // namespace ombrant
