// One baseline JPEG from bands that libjpeg encoded each as a JPEG of its own, so that
// several threads can encode one image. The bands' scans are joined into one, byte for
// byte the file libjpeg writes when it encodes the whole image in one pass: inside a
// scan, a band depends on the one above only through the bit position it starts at and
// the DC value each component's prediction starts from. That holds when every band but
// the last is a whole number of MCU rows high and all were encoded with the same
// settings, in one sequential Huffman-coded scan without restart markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrant {

struct HuffmanTables; // decoding and DC coding tables, from a band's header

// What the joining needs of one band, read from its JPEG.
struct JpegBand {
    std::string header;             // every byte before the scan's data
    std::size_t height_at = 0;      // where in it the frame's height is written
    std::uint32_t rows = 0;         // the band's height
    bool ends_on_mcu_row = false;   // its height a whole number of MCU rows
    std::vector<std::uint8_t> data; // the scan's data without its stuffed zeros
    std::uint64_t bits = 0;         // how many bits of data are coded blocks (no padding)
    // Per component of the scan: where the code of its first DC difference lies in data
    // (in bits), and that first DC value itself, which the band coded against zero.
    struct FirstDc {
        std::uint64_t begin = 0, end = 0;
        int value = 0;
        unsigned table = 0; // the DC table it is coded with
    };
    std::vector<FirstDc> first_dc;
    std::vector<int> last_dc; // per component of the scan, the DC value of its last block
    // Its quantisation and Huffman tables, its frame header but the height and its scan
    // header: what must be the same in every band of one image.
    std::string layout;
    std::shared_ptr<const HuffmanTables> tables;
};

// The tables a thread read last, kept while the next band's header carries the same.
struct JpegBandReader {
    std::string table_segments;
    std::shared_ptr<const HuffmanTables> tables;
};

// Reads a whole baseline JPEG as a band: decodes every block of its scan to find where
// each ends. Throws JpegError when it is not a JPEG of that kind or its data do not
// decode to the frame's blocks.
JpegBand read_jpeg_band(const std::string& jpeg, JpegBandReader& reader);

// The bytes of a scan as bits are added to them: whole bytes go out as they fill, each
// 0xFF followed by the zero that keeps it from reading as a marker.
class ScanWriter {
  public:
    std::string& bytes() { return bytes_; }
    const std::string& bytes() const { return bytes_; }
    // The low count bits (0 to 32) of value.
    void write_bits(std::uint32_t value, int count);
    // Bits [from, to) of data, first bit the high one of data[0].
    void copy_bits(const std::uint8_t* data, std::uint64_t from, std::uint64_t to);
    // Fills the last byte with ones, as libjpeg does.
    void pad_last_byte();

  private:
    void write_word(std::uint32_t value);
    std::string bytes_;
    std::uint64_t pending_ = 0; // bits not yet in a whole byte, in the low pending_bits_
    int pending_bits_ = 0;
};

// The joined JPEG, as it grows.
struct JpegJoin {
    std::uint32_t height = 0; // the whole image's, written into the frame header
    ScanWriter out;           // the bytes so far
    std::string layout;       // the first band's tables, frame and scan components
    std::vector<int> last_dc;
    std::uint32_t rows = 0; // joined so far
    bool whole_mcu_rows = true;
    bool started = false;
};

// Appends band, the next one down, to join; the first band brings the header. Throws
// JpegError for a band that was encoded otherwise than the first or cannot follow it.
void join_jpeg_band(JpegJoin& join, const JpegBand& band);
// Pads the last byte and ends the image.
void finish_jpeg_join(JpegJoin& join);

} // namespace ombrant
