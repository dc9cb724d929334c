#include "tools/icons/picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ambrel::icons {

namespace {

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

}  // namespace

Image draw_icon(int size) {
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

}  // namespace ambrel::icons
