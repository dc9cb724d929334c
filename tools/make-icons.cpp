// Draws the Ambrel application icon and writes every icon file the project ships:
//
//   make-icons <resources-dir>
//
// writes <resources-dir>/window-icon-32.rgba (the built-in window icon: 32x32, 8-bit RGBA with
// straight alpha, rows top to bottom), the bundle icons under icons/ (PNG, ICNS, ICO) and the
// freedesktop hicolor sizes under icons/hicolor/. The output depends only on this file and on
// zlib, so running it again over the committed files must leave them unchanged.
//
// The picture is computed, not painted: each shape is a signed distance (negative inside), the
// bevels take their slope from the gradient of that distance, and every pixel averages a grid of
// samples in linear light, which anti-aliases all edges at every size.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Point {
    double x;
    double y;
};

struct Colour {
    double r;
    double g;
    double b;
};

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double linear_to_srgb(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// An sRGB hex colour, converted to linear light for blending.
Colour hex(std::uint32_t rgb) {
    return {srgb_to_linear(((rgb >> 16) & 0xff) / 255.0), srgb_to_linear(((rgb >> 8) & 0xff) / 255.0),
            srgb_to_linear((rgb & 0xff) / 255.0)};
}

Colour mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Coordinates below are fractions of the rounded square's side, y pointing down.

// Signed distance to a convex polygon given clockwise on screen. Outside a corner this is the
// distance to the nearer edge's line rather than to the corner itself, which gives mitred bevels
// and a slightly squarer shadow; both are what the icon wants.
template <std::size_t N>
double convex_distance(const std::array<Point, N>& polygon, Point p) {
    double distance = -1e9;
    for (std::size_t i = 0; i < N; ++i) {
        const Point a = polygon[i];
        const Point b = polygon[(i + 1) % N];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double length = std::hypot(dx, dy);
        distance = std::max(distance, ((p.x - a.x) * dy - (p.y - a.y) * dx) / length);
    }
    return distance;
}

constexpr double corner_radius = 0.225;

double square_distance(Point p) {
    const double half = 0.5 - corner_radius;
    const double qx = std::abs(p.x - 0.5) - half;
    const double qy = std::abs(p.y - 0.5) - half;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - corner_radius;
}

// The capital A: two legs and a crossbar, held inside the letter's outline so that the legs end
// flat at the top and at the baseline.
constexpr double top = 0.215;
constexpr double base = 0.795;
constexpr double apex_half_width = 0.07;
constexpr double foot = 0.205;  // outer edge of a leg at the baseline
constexpr double leg = 0.145;   // horizontal thickness of a leg
constexpr double bar_top = 0.575;
constexpr double bar_bottom = 0.665;

constexpr std::array<Point, 4> outline{
    {{0.5 - apex_half_width, top}, {0.5 + apex_half_width, top}, {1.0 - foot, base}, {foot, base}}};
constexpr std::array<Point, 4> left_leg{
    {{0.5 - apex_half_width, top}, {0.5 - apex_half_width + leg, top}, {foot + leg, base}, {foot, base}}};
constexpr std::array<Point, 4> right_leg{
    {{0.5 + apex_half_width - leg, top}, {0.5 + apex_half_width, top}, {1.0 - foot, base}, {1.0 - foot - leg, base}}};
constexpr std::array<Point, 4> crossbar{{{0.3, bar_top}, {0.7, bar_top}, {0.7, bar_bottom}, {0.3, bar_bottom}}};

double letter_distance(Point p) {
    const double strokes =
        std::min({convex_distance(left_leg, p), convex_distance(right_leg, p), convex_distance(crossbar, p)});
    return std::max(convex_distance(outline, p), strokes);
}

template <typename Distance>
Point outward_normal(Distance distance, Point p) {
    constexpr double h = 1e-4;
    const double gx = distance({p.x + h, p.y}) - distance({p.x - h, p.y});
    const double gy = distance({p.x, p.y + h}) - distance({p.x, p.y - h});
    const double length = std::hypot(gx, gy);
    if (length == 0.0) return {0.0, 0.0};
    return {gx / length, gy / length};
}

// Light falls from the upper left; a facet whose normal points there is lit.
constexpr Point towards_light{-0.6, -0.8};

double lighting(Point normal) { return normal.x * towards_light.x + normal.y * towards_light.y; }

struct Sample {
    double alpha;
    Colour colour;
};

Sample shade(Point p) {
    const double square = square_distance(p);
    if (square > 0.0) return {0.0, {0.0, 0.0, 0.0}};

    // Background: violet at the upper left to deep purple at the lower right, with a soft glow.
    Colour colour = mix(hex(0x8B5CF6), hex(0x581C87), (p.x + p.y) / 2.0 * 1.1 - 0.05);
    const double glow = std::max(0.0, 1.0 - std::hypot(p.x - 0.28, p.y - 0.05) / 0.85);
    colour = mix(colour, hex(0xFFFFFF), 0.16 * glow * glow);

    // A narrow rim so the square reads as a raised tile.
    constexpr double rim = 0.022;
    if (square > -rim) {
        const double s = lighting(outward_normal(square_distance, p));
        const double strength = smoothstep(-rim, 0.0, square);
        colour =
            s > 0 ? mix(colour, hex(0xC4B5FD), 0.55 * s * strength) : mix(colour, hex(0x3B0764), 0.45 * -s * strength);
    }

    // The letter's shadow, dropped down and to the right.
    const double shadow_distance = letter_distance({p.x - 0.012, p.y - 0.028});
    const double shadow = 0.5 * (1.0 - smoothstep(-0.03, 0.045, shadow_distance));
    colour = mix(colour, hex(0x2E1065), shadow);

    const double letter = letter_distance(p);
    if (letter <= 0.0) {
        Colour face = mix(hex(0xFBF9FF), hex(0xE9E1FA), (p.y - top) / (base - top));
        constexpr double bevel = 0.03;
        if (letter > -bevel) {
            const double s = lighting(outward_normal(letter_distance, p));
            face = s > 0 ? mix(face, hex(0xFFFFFF), 0.4 + s) : mix(hex(0xDCCFF5), hex(0x9E7ED8), -s);
        }
        colour = face;
    }
    return {1.0, colour};
}

struct Image {
    int size = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

Image draw(int size) {
    // The square's sides sit on whole pixels so that straight edges stay crisp at small sizes.
    const int margin = size / 32;
    const double side = size - 2 * margin;
    const int grid = size <= 128 ? 8 : size <= 512 ? 5 : 3;
    Image image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double alpha = 0.0;
            Colour sum{0.0, 0.0, 0.0};
            for (int j = 0; j < grid; ++j) {
                for (int i = 0; i < grid; ++i) {
                    const Point p{(x + (i + 0.5) / grid - margin) / side, (y + (j + 0.5) / grid - margin) / side};
                    const Sample sample = shade(p);
                    alpha += sample.alpha;
                    sum.r += sample.alpha * sample.colour.r;
                    sum.g += sample.alpha * sample.colour.g;
                    sum.b += sample.alpha * sample.colour.b;
                }
            }
            std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (alpha > 0.0) {
                out[0] = static_cast<std::uint8_t>(std::lround(linear_to_srgb(sum.r / alpha) * 255.0));
                out[1] = static_cast<std::uint8_t>(std::lround(linear_to_srgb(sum.g / alpha) * 255.0));
                out[2] = static_cast<std::uint8_t>(std::lround(linear_to_srgb(sum.b / alpha) * 255.0));
            }
            out[3] = static_cast<std::uint8_t>(std::lround(alpha / (grid * grid) * 255.0));
        }
    }
    return image;
}

using Bytes = std::vector<std::uint8_t>;

void put_u32_be(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_u16_le(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32_le(Bytes& out, std::uint32_t value) {
    put_u16_le(out, static_cast<std::uint16_t>(value));
    put_u16_le(out, static_cast<std::uint16_t>(value >> 16));
}

void put_tag(Bytes& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

void put_chunk(Bytes& png, std::string_view type, const Bytes& data) {
    put_u32_be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    put_tag(png, type);
    png.insert(png.end(), data.begin(), data.end());
    const auto crc = crc32(0L, png.data() + start, static_cast<uInt>(png.size() - start));
    put_u32_be(png, static_cast<std::uint32_t>(crc));
}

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
            const int a = i >= 4 ? row[i - 4] : 0;
            const int b = above[i];
            const int c = i >= 4 ? above[i - 4] : 0;
            candidates[0][i] = row[i];
            candidates[1][i] = static_cast<std::uint8_t>(row[i] - a);
            candidates[2][i] = static_cast<std::uint8_t>(row[i] - b);
            candidates[3][i] = static_cast<std::uint8_t>(row[i] - (a + b) / 2);
            candidates[4][i] = static_cast<std::uint8_t>(row[i] - paeth(a, b, c));
        }
        std::size_t best = 0;
        long best_cost = -1;
        for (std::size_t f = 0; f < candidates.size(); ++f) {
            long cost = 0;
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

Bytes encode_png(const Image& image) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

    Bytes header;
    put_u32_be(header, static_cast<std::uint32_t>(image.size));
    put_u32_be(header, static_cast<std::uint32_t>(image.size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
    put_chunk(png, "IHDR", header);

    const Bytes raw = filtered_rows(image);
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

class Renderer {
public:
    const Bytes& png(int size) {
        auto found = m_png.find(size);
        if (found == m_png.end()) found = m_png.emplace(size, encode_png(image(size))).first;
        return found->second;
    }

    const Image& image(int size) {
        auto found = m_images.find(size);
        if (found == m_images.end()) found = m_images.emplace(size, draw(size)).first;
        return found->second;
    }

private:
    std::map<int, Image> m_images;
    std::map<int, Bytes> m_png;
};

// Apple icon container: "icns", the total length, then (type, length, data) elements whose data
// here is always a PNG stream. Every size from 16 px to 512 px, each at 1x and 2x: icp4 and icp5
// are the 1x 16 and 32 px images, without which Finder and the Dock scale a larger one down.
Bytes encode_icns(Renderer& renderer) {
    struct Element {
        std::string_view type;
        int size;
    };
    constexpr std::array<Element, 10> elements{{{"icp4", 16},
                                                {"icp5", 32},
                                                {"ic11", 32},
                                                {"ic12", 64},
                                                {"ic07", 128},
                                                {"ic13", 256},
                                                {"ic08", 256},
                                                {"ic14", 512},
                                                {"ic09", 512},
                                                {"ic10", 1024}}};
    Bytes body;
    for (const auto& element : elements) {
        const Bytes& png = renderer.png(element.size);
        put_tag(body, element.type);
        put_u32_be(body, static_cast<std::uint32_t>(png.size() + 8));
        body.insert(body.end(), png.begin(), png.end());
    }
    Bytes icns;
    put_tag(icns, "icns");
    put_u32_be(icns, static_cast<std::uint32_t>(body.size() + 8));
    icns.insert(icns.end(), body.begin(), body.end());
    return icns;
}

// Windows icon container with PNG-compressed entries; a width or height of 256 is stored as 0.
Bytes encode_ico(Renderer& renderer) {
    constexpr std::array<int, 4> sizes{16, 32, 48, 256};
    Bytes ico;
    put_u16_le(ico, 0);  // reserved
    put_u16_le(ico, 1);  // icon
    put_u16_le(ico, static_cast<std::uint16_t>(sizes.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
    for (int size : sizes) {
        const Bytes& png = renderer.png(size);
        ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        ico.push_back(0);     // no palette
        ico.push_back(0);     // reserved
        put_u16_le(ico, 1);   // colour planes
        put_u16_le(ico, 32);  // bits per pixel
        put_u32_le(ico, static_cast<std::uint32_t>(png.size()));
        put_u32_le(ico, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (int size : sizes) {
        const Bytes& png = renderer.png(size);
        ico.insert(ico.end(), png.begin(), png.end());
    }
    return ico;
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources-dir>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path resources = argv[1];
        const fs::path icons = resources / "icons";
        Renderer renderer;

        write_file(resources / "window-icon-32.rgba", renderer.image(32).rgba);

        write_file(icons / "32x32.png", renderer.png(32));
        write_file(icons / "128x128.png", renderer.png(128));
        write_file(icons / "128x128@2x.png", renderer.png(256));
        write_file(icons / "icon.png", renderer.png(512));
        write_file(icons / "icon.icns", encode_icns(renderer));
        write_file(icons / "icon.ico", encode_ico(renderer));

        for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
            write_file(icons / "hicolor" / dimensions / "apps" / "com.ambrel.desktop.png", renderer.png(size));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-icons: %s\n", error.what());
        return 1;
    }
    return 0;
}
