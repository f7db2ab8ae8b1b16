/*
 * Turns pixels into a PNG file and back without an image library. On the way out, write_png
 * filters each row, deflate packs all rows into one zlib stream and put_chunk frames it. On the
 * way in, read_png walks the chunks, checks their CRCs, joins the IDAT data, has inflate unpack it
 * and then undoes the filters. Both directions share the symbol tables, the CRC and the filter
 * predictor, so a change to one of these affects writing and reading together.
 */
#pragma once
// Pictures of the documents: 8-bit RGB PNG files written from a read-back
// RGBA image and read back for comparison. The writer compresses with
// fixed-Huffman deflate (LZ77 over a 32 KiB window, one filter chosen per
// row), which keeps a frame of a few flat-shaded objects small; the reader
// takes what the writer writes (stored and fixed-Huffman blocks, every row
// filter) and refuses anything else (another colour type, dynamic Huffman
// blocks, an interlaced image) with its reason.
//
//   write_png(path, 320, 180, rgba);
//   std::string why;
//   std::vector<std::uint8_t> rgb;
//   if (!read_png(path, width, height, rgb, why)) FAIL() << why;

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace torven::test {

namespace png_detail {

// The inversions on entry and exit cancel between calls, so passing an earlier result as crc
// continues the sum over a further piece of data; 0 starts a new sum.
inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Taking the remainder at each byte keeps both sums below 65521, so each fits its 16-bit half of
// the result. The single byte 1 gives a = 2 and b = 2, hence 0x00020002.
inline std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

// Smallest length of each length symbol, indexed by symbol - 257; length_extra tells how many
// further bits are added to it. Index 8 has base 11 and one extra bit, so it covers 11 and 12. The
// order must stay ascending, because put_match searches from the end.
constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same scheme for distances: code 4 has base 5 and one extra bit, so it covers 5 and 6. The
// last code reaches 24577 + 8191 = 32768, which is exactly the window deflate searches.
constexpr std::uint16_t distance_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits least significant first, as deflate packs them.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    // Bits not yet in bytes, the earliest in bit 0. Fewer than 8 are left waiting when put
    // returns.
    std::uint32_t buffer = 0;
    int count = 0;
    // value must have no bit set at or above position bits, as it is ORed in unmasked and would
    // spoil what follows. With at most 7 bits waiting, even 13 extra bits fit the buffer.
    void put(std::uint32_t value, int bits) {
        buffer |= value << count;
        count += bits;
        while (count >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    // A Huffman code, whose bits go most significant first.
    void put_code(std::uint32_t code, int bits) {
        // put sends the low bit first, so the code is mirrored beforehand: the 8-bit code 0x30
        // (00110000) is handed over as 0x0C (00001100).
        std::uint32_t reversed = 0;
        for (int i = 0; i < bits; ++i)
            reversed |= ((code >> i) & 1u) << (bits - 1 - i);
        put(reversed, bits);
    }
    // Pads the last partial byte with zero bits, so that the checksum appended after it starts on
    // a byte boundary.
    void flush() {
        if (count > 0)
            bytes.push_back(static_cast<std::uint8_t>(buffer));
        buffer = 0;
        count = 0;
    }
};

// Serves literals, length symbols and the end mark 256 alike, as they share one code. The byte 65
// becomes 0x30 + 65 = 0x71 in 8 bits.
inline void put_literal(BitWriter& out, unsigned symbol) {
    if (symbol < 144)
        out.put_code(0x30 + symbol, 8);
    else if (symbol < 256)
        out.put_code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        out.put_code(symbol - 256, 7);
    else
        out.put_code(0xC0 + symbol - 280, 8);
}

// Needs a length of 3 to 258 and a distance of 1 to 32768; a smaller value would run the searches
// below index 0. Length 12 finds base 11, so it is sent as symbol 265 with the extra bit 1.
inline void put_match(BitWriter& out, unsigned length, unsigned distance) {
    int l = 28;
    while (length_base[l] > length)
        --l;
    put_literal(out, 257 + static_cast<unsigned>(l));
    out.put(length - length_base[l], length_extra[l]);
    int d = 29;
    while (distance_base[d] > distance)
        --d;
    // The distance code is its table index in 5 bits, sent high bit first like the other codes,
    // while the extra bits go low bit first. Distance 6 gives code 4 and the extra bit 1.
    out.put_code(static_cast<std::uint32_t>(d), 5);
    out.put(distance - distance_base[d], distance_extra[d]);
}

// A zlib stream of one fixed-Huffman block, greedy LZ77 over hash chains.
inline std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& data) {
    BitWriter out;
    // The header read as one number, 0x7801 = 30721 = 31 * 991, passes the multiple-of-31 test in
    // inflate.
    out.bytes = {0x78, 0x01};
    out.put(1, 1);  // the last block
    out.put(1, 2);  // fixed Huffman codes
    constexpr std::size_t window = 32768;
    // Bounds the work for each position: in flat areas very many positions share a hash, and
    // following them all would make the search quadratic.
    constexpr int chain_limit = 48;
    // head holds the newest position of each hash, and previous links a position to the one before
    // it with the same hash; -1 ends a chain.
    std::vector<std::int64_t> head(1u << 15, -1);
    std::vector<std::int64_t> previous(data.size(), -1);
    // Reads three bytes, so i + 2 must be inside the data. Different triples can share a hash,
    // which is why candidates are still compared byte by byte.
    auto hash = [&](std::size_t i) {
        return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & 0x7FFFu;
    };
    auto insert = [&](std::size_t i) {
        if (i + 2 < data.size()) {
            const unsigned h = hash(i);
            previous[i] = head[h];
            head[h] = static_cast<std::int64_t>(i);
        }
    };
    std::size_t i = 0;
    while (i < data.size()) {
        unsigned best = 0, best_distance = 0;
        if (i + 2 < data.size()) {
            std::int64_t candidate = head[hash(i)];
            // A chain runs from the newest position to the oldest, so the first candidate outside
            // the window ends the walk.
            for (int n = 0; candidate >= 0 && n < chain_limit && i - static_cast<std::size_t>(candidate) <= window;
                 ++n, candidate = previous[static_cast<std::size_t>(candidate)]) {
                const std::size_t c = static_cast<std::size_t>(candidate);
                unsigned length = 0;
                // The comparison may run past i into bytes not yet coded. Ten equal bytes thus
                // become one literal and one match of length 9 at distance 1.
                while (length < 258 && i + length < data.size() && data[c + length] == data[i + length])
                    ++length;
                // Among equal lengths the first found stays, which is the nearest and never needs
                // more extra bits than a farther one.
                if (length > best) {
                    best = length;
                    best_distance = static_cast<unsigned>(i - c);
                }
            }
        }
        if (best >= 3) {
            put_match(out, best, best_distance);
            // Positions inside the match are entered too, so later matches can start at any of
            // them.
            for (unsigned k = 0; k < best; ++k)
                insert(i + k);
            i += best;
        } else {
            put_literal(out, data[i]);
            insert(i);
            ++i;
        }
    }
    put_literal(out, 256);
    out.flush();
    // The checksum covers the data before compression and is stored high byte first.
    const std::uint32_t check = adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.bytes.push_back(static_cast<std::uint8_t>(check >> shift));
    return out.bytes;
}

struct BitReader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;  // in bits
    bool failed = false;
    // Reading past the end sets failed, which stays set, and returns 0. Callers can therefore read
    // several values and test once, but must do so before relying on them.
    std::uint32_t get(int bits) {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i, ++at) {
            if (at / 8 >= bytes.size()) {
                failed = true;
                return 0;
            }
            value |= static_cast<std::uint32_t>((bytes[at / 8] >> (at % 8)) & 1u) << i;
        }
        return value;
    }
    // A Huffman code's next bit, most significant first.
    std::uint32_t more(std::uint32_t code, int bits) {
        // Extends a code already begun, which lets get_literal try 7 bits, then 8, then 9 without
        // going back.
        for (int i = 0; i < bits; ++i)
            code = (code << 1) | get(1);
        return code;
    }
};

// The fixed-Huffman literal or length symbol next in the stream.
inline unsigned get_literal(BitReader& in) {
    // Each test settles all codes of its length before another bit is read. For 0x71 the first 7
    // bits are 0x38, above 0x17, so an eighth is read and 0x71 - 0x30 gives the byte 65.
    std::uint32_t code = in.more(0, 7);
    if (code <= 0x17)
        return 256 + code;
    code = in.more(code, 1);
    if (code >= 0x30 && code <= 0xBF)
        return code - 0x30;
    if (code >= 0xC0 && code <= 0xC7)
        return 280 + code - 0xC0;
    code = in.more(code, 1);
    return 144 + code - 0x190;
}

// The zlib stream's data; false, with the reason, for a stream this reader
// does not take or that is damaged.
inline bool inflate(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& out, std::string& why) {
    // Six bytes are the header and checksum alone. The method must be 8 (deflate), and a stream
    // that needs a preset dictionary (0x20) is refused.
    if (stream.size() < 6 || (stream[0] & 0x0F) != 8 || ((stream[0] << 8) | stream[1]) % 31 != 0 ||
        (stream[1] & 0x20)) {
        why = "the image data is no zlib stream";
        return false;
    }
    BitReader in{stream, 16};
    for (bool last = false; !last;) {
        last = in.get(1) != 0;
        const std::uint32_t type = in.get(2);
        if (type == 0) {
            // A stored block continues at the next whole byte: after a block header ending at bit
            // 19, reading resumes at bit 24.
            in.at = (in.at + 7) / 8 * 8;
            const std::uint32_t length = in.get(16);
            const std::uint32_t check = in.get(16);
            // The length is followed by its complement, which exposes damage, and the bound is
            // checked before the copy so that it stays inside the stream.
            if (in.failed || (length ^ 0xFFFFu) != check || in.at / 8 + length > stream.size()) {
                why = "a stored block of the image data is damaged";
                return false;
            }
            out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(in.at / 8),
                       stream.begin() + static_cast<std::ptrdiff_t>(in.at / 8 + length));
            in.at += std::size_t{length} * 8;
            continue;
        }
        if (type != 1) {
            why = "the image data uses dynamic Huffman codes: write the picture with this test "
                  "(VANTOR_WRITE_REFERENCE=1), not another tool";
            return false;
        }
        for (;;) {
            const unsigned symbol = get_literal(in);
            // Tested before the end mark, because past the end get returns zeros and seven zero
            // bits would decode as 256, a proper end of block. Symbols 286 and 287 have codes but
            // no entry in the tables.
            if (in.failed || symbol > 285) {
                why = "the image data is damaged";
                return false;
            }
            if (symbol < 256) {
                out.push_back(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == 256)
                break;
            const unsigned l = symbol - 257;
            const unsigned length = length_base[l] + in.get(length_extra[l]);
            const unsigned d = in.more(0, 5);
            // Five bits reach 31, but the tables stop at 29.
            if (d > 29) {
                why = "the image data is damaged";
                return false;
            }
            const unsigned distance = distance_base[d] + in.get(distance_extra[d]);
            // A distance greater than the output so far would point before its first byte.
            if (in.failed || distance > out.size()) {
                why = "the image data is damaged";
                return false;
            }
            // Copied byte by byte because source and target may overlap: distance 1 with length 9
            // repeats the last byte nine times.
            for (unsigned k = 0; k < length; ++k)
                out.push_back(out[out.size() - distance]);
        }
    }
    return true;
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b; writer and reader must
// break them alike. For a = 10, b = 20, c = 12 the estimate is 18, the differences are 8, 2 and 6,
// and b is taken.
inline int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row filter f of byte i of a row, given the unfiltered bytes left (a), up
// (b) and up-left (c).
inline int predict(int f, int a, int b, int c) {
    switch (f) {
    case 1: return a;
    case 2: return b;
    // Summed as int, so nothing wraps at 255: 200 and 101 give 150.
    case 3: return (a + b) / 2;
    case 4: return paeth(a, b, c);
    default: return 0;
    }
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline std::uint32_t get_u32(const std::vector<std::uint8_t>& in, std::size_t at) {
    return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) | (std::uint32_t{in[at + 2]} << 8) |
           in[at + 3];
}

// type must have four characters. The length counts the data alone while the CRC covers type and
// data, so the two are joined first. Empty data is allowed, as IEND uses it.
inline void put_chunk(std::vector<std::uint8_t>& file, const char* type, const std::vector<std::uint8_t>& data) {
    put_u32(file, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    put_u32(file, crc32(typed.data(), typed.size()));
}

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace png_detail

// Writes the RGBA image (alpha dropped) as an 8-bit RGB PNG; false when the
// file cannot be written.
inline bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgba) {
    using namespace png_detail;
    const std::size_t stride = std::size_t{width} * 3;
    // rgba must hold width * height * 4 bytes, rows from the top.
    std::vector<std::uint8_t> rgb(stride * height);
    for (std::size_t p = 0; p < std::size_t{width} * height; ++p)
        for (int c = 0; c < 3; ++c)
            rgb[p * 3 + static_cast<std::size_t>(c)] = rgba[p * 4 + static_cast<std::size_t>(c)];
    // Each row with the filter whose bytes add up smallest (as signed).
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> row(stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = &rgb[y * stride];
        const std::uint8_t* up = y > 0 ? &rgb[(y - 1) * stride] : nullptr;
        int best_filter = 0;
        long best_cost = -1;
        std::vector<std::uint8_t> best_row;
        for (int f = 0; f <= 4; ++f) {
            long cost = 0;
            for (std::size_t i = 0; i < stride; ++i) {
                // The left neighbour is three bytes back, the same colour of the previous pixel.
                // Neighbours outside the image count as 0, and read_png has to assume the same.
                const int a = i >= 3 ? line[i - 3] : 0;
                const int b = up ? up[i] : 0;
                const int c = up && i >= 3 ? up[i - 3] : 0;
                // The difference wraps modulo 256 and loses nothing: 5 predicted as 10 is stored
                // as 251, and 251 + 10 = 261 comes back as 5.
                row[i] = static_cast<std::uint8_t>(line[i] - predict(f, a, b, c));
                // Read as signed, 251 costs 5 and not 251, so small steps down are as cheap as
                // small steps up.
                cost += std::abs(static_cast<std::int8_t>(row[i]));
            }
            // On equal cost the lower filter number stays.
            if (best_cost < 0 || cost < best_cost) {
                best_cost = cost;
                best_filter = f;
                best_row = row;
            }
        }
        // The filter number precedes its row, so each row takes stride + 1 bytes in the stream.
        filtered.push_back(static_cast<std::uint8_t>(best_filter));
        filtered.insert(filtered.end(), best_row.begin(), best_row.end());
    }
    std::vector<std::uint8_t> file(std::begin(signature), std::end(signature));
    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", deflate(filtered));
    put_chunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// Reads an 8-bit RGB PNG of width x height into rgb (3 bytes a pixel, rows
// from the top); false, with the reason, otherwise.
inline bool read_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint8_t>& rgb, std::string& why) {
    using namespace png_detail;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is tested first because the comparison reads eight bytes of the file.
    if (!in.is_open() || file.size() < 8 || !std::equal(std::begin(signature), std::end(signature), file.begin())) {
        why = path + " is no PNG file";
        return false;
    }
    std::vector<std::uint8_t> compressed;
    bool has_header = false, ended = false;
    for (std::size_t at = 8; !ended;) {
        // Length, type and CRC take 12 bytes around the data. The first test keeps the subtraction
        // from wrapping, and together they keep all reads of this chunk inside the file. A file
        // without IEND also ends here, once no chunk is left.
        if (at + 12 > file.size() || get_u32(file, at) > file.size() - at - 12) {
            why = path + ": a chunk runs past the end of the file";
            return false;
        }
        const std::uint32_t length = get_u32(file, at);
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        const std::uint8_t* data = &file[at + 8];
        if (crc32(&file[at + 4], length + 4) != get_u32(file, at + 8 + length)) {
            why = path + ": the chunk " + type + " is damaged";
            return false;
        }
        if (type == "IHDR") {
            const std::vector<std::uint8_t> h(data, data + length);
            // The length is tested first, so the fields read after it exist.
            if (length != 13 || get_u32(h, 0) != width || get_u32(h, 4) != height || h[8] != 8 || h[9] != 2 ||
                h[12] != 0) {
                why = path + " is no " + std::to_string(width) + " x " + std::to_string(height) +
                      " 8-bit RGB image without interlacing";
                return false;
            }
            has_header = true;
        } else if (type == "IDAT") {
            // The zlib stream may be split over several IDAT chunks and can be unpacked only once
            // they are joined in file order.
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        // Chunks of other types are passed over once their CRC has matched.
        at += 12 + length;
    }
    std::vector<std::uint8_t> filtered;
    if (!has_header || !inflate(compressed, filtered, why)) {
        why = path + ": " + (has_header ? why : "no IHDR chunk");
        return false;
    }
    const std::size_t stride = std::size_t{width} * 3;
    // Exact size is required, as the loops below index without further checks. A 2 x 2 image needs
    // (6 + 1) * 2 = 14 bytes.
    if (filtered.size() != (stride + 1) * height) {
        why = path + ": the image data holds " + std::to_string(filtered.size()) + " bytes, not " +
              std::to_string((stride + 1) * height);
        return false;
    }
    rgb.assign(stride * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const int f = filtered[y * (stride + 1)];
        if (f > 4) {
            why = path + ": row " + std::to_string(y) + " has the unknown filter " + std::to_string(f);
            return false;
        }
        for (std::size_t i = 0; i < stride; ++i) {
            // Neighbours are taken from rgb, already restored, so rows must be handled from the
            // top and bytes from the left.
            const int a = i >= 3 ? rgb[y * stride + i - 3] : 0;
            const int b = y > 0 ? rgb[(y - 1) * stride + i] : 0;
            const int c = y > 0 && i >= 3 ? rgb[(y - 1) * stride + i - 3] : 0;
            rgb[y * stride + i] = static_cast<std::uint8_t>(filtered[y * (stride + 1) + 1 + i] + predict(f, a, b, c));
        }
    }
    return true;
}

}  // namespace torven::test
