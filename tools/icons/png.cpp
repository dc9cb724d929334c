/*
 * Builds a complete PNG in memory from a square RGBA image. encode_png writes the signature, then
 * the header, pixel and end chunks through put_chunk. The pixels first pass through filtered_rows,
 * which replaces bytes with small differences where that looks cheaper, and only then through
 * zlib, because such differences deflate better than raw values.
 */
#include "tools/icons/png.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace ambrel::icons {

namespace {

void put_chunk(Bytes& png, std::string_view type, const Bytes& data) {
    put_u32_be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    put_tag(png, type);
    png.insert(png.end(), data.begin(), data.end());
    // The CRC covers the type and data but not the length, so start is taken after the length has
    // been written.
    const auto crc = crc32(0L, png.data() + start, static_cast<uInt>(png.size() - start));
    put_u32_be(png, static_cast<std::uint32_t>(crc));
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. For 100,
// 50, 60 the estimate is 90, the distances are 10, 40 and 30, and a wins. Ties go to a, then b;
// decoders rely on that same order.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Each row gets the filter whose output has the smallest sum of magnitudes, the usual heuristic.
Bytes filtered_rows(const Image& image) {
    const std::size_t stride = static_cast<std::size_t>(image.size) * 4;
    const Bytes zero_row(stride, 0);
    Bytes out;
    out.reserve((stride + 1) * image.size);
    std::array<Bytes, 5> candidates;
    for (auto& candidate : candidates) candidate.resize(stride);
    for (int y = 0; y < image.size; ++y) {
        const std::uint8_t* row = &image.rgba[y * stride];
        const std::uint8_t* above = y > 0 ? &image.rgba[(y - 1) * stride] : zero_row.data();
        for (std::size_t i = 0; i < stride; ++i) {
            // Four bytes back is the same channel of the previous pixel; left of the row's first
            // pixel counts as zero.
            const int a = i >= 4 ? row[i - 4] : 0;
            const int b = above[i];
            const int c = i >= 4 ? above[i - 4] : 0;
            candidates[0][i] = row[i];
            // Differences wrap modulo 256, so 5 - 10 is stored as 251 and the decoder's addition
            // wraps back to 5.
            candidates[1][i] = static_cast<std::uint8_t>(row[i] - a);
            candidates[2][i] = static_cast<std::uint8_t>(row[i] - b);
            candidates[3][i] = static_cast<std::uint8_t>(row[i] - (a + b) / 2);
            candidates[4][i] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
        }
        std::size_t best = 0;
        long best_cost = -1;
        for (std::size_t f = 0; f < candidates.size(); ++f) {
            long cost = 0;
            // Read as signed, 251 costs 5, so small negative differences count as small.
            for (std::uint8_t v : candidates[f]) cost += std::abs(static_cast<std::int8_t>(v));
            if (best_cost < 0 || cost < best_cost) {
                best = f;
                best_cost = cost;
            }
        }
        out.push_back(static_cast<std::uint8_t>(best));
        out.insert(out.end(), candidates[best].begin(), candidates[best].end());
    }
    return out;
}

}  // namespace

Bytes encode_png(const Image& image) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

    Bytes header;
    put_u32_be(header, static_cast<std::uint32_t>(image.size));
    put_u32_be(header, static_cast<std::uint32_t>(image.size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
    put_chunk(png, "IHDR", header);

    const Bytes raw = filtered_rows(image);
    // Passed in as the buffer's capacity, length comes back as the bytes used, hence the resize
    // below.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    Bytes compressed(length);
    if (compress2(compressed.data(), &length, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not compress the image");
    }
    compressed.resize(length);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace ambrel::icons
