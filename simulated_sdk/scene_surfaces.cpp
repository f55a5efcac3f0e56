#include "scene_surfaces.h"

#include <cmath>

#include "scene_noise.h"

namespace sim::scene {

namespace {

// Halfway between the light and the camera, for the ball's highlight.
const Vec kHalfway = unit(kToLight + Vec{0, 0, -1});

// Beach-ball colours, in six segments round the axis that it rolls about.
const Rgb kBallColours[6] = {{226, 54, 44},   {242, 242, 236}, {40, 104, 214},
                             {242, 242, 236}, {248, 196, 36},  {242, 242, 236}};

Rgb varied(Rgb c, uint32_t hash, int spread) {
    double v = (double)((uint64_t)hash * (2 * spread + 1) >> 32) - spread;
    return {c.r + v, c.g + v * 0.7, c.b + v * 0.5};
}

}  // namespace

Rgb albedo(Surface s, Vec p, Cell& last) {
    switch (s) {
        case kFarView: {  // sky over green hills, far away
            double horizon = -700 + 60 * std::sin(p.x / 250);
            if (p.y < horizon) return {130 - (horizon - p.y) / 12, 180 - (horizon - p.y) / 20, 235};
            return varied({80, 132, 64}, mix((int64_t)(p.x / 40), (int64_t)(p.y / 40)), 10);
        }
        case kWall: {  // bricks of 240 x 80 mm, a white frame round the window
            Area frame{kWindow.x0 - 20, kWindow.x1 + 20, kWindow.y0 - 20, kWindow.y1 + 20};
            if (frame.has(p.x, p.y)) return {232, 232, 226};
            double up = kFloorY - p.y;
            int64_t row = (int64_t)floor_of(up * (1.0 / 80));
            double along = p.x + (row % 2 != 0 ? 120 : 0);
            int64_t col = (int64_t)floor_of(along * (1.0 / 240));
            if (along - col * 240.0 < 10 || up - row * 80.0 < 10) return {200, 196, 186};
            if (last.surface != s || last.a != row || last.b != col)
                last = {s, row, col, varied({172, 86, 62}, mix(row, col), 16)};
            return last.colour;
        }
        case kPanelSurface: {  // a bezel, and a black screen with a sheen across it
            if (p.x < kPanel.x0 + 12 || p.x >= kPanel.x1 - 12 || p.y < kPanel.y0 + 12 ||
                p.y >= kPanel.y1 - 12)
                return {52, 52, 58};
            double band =
                std::max(0.0, 1 - std::fabs(p.x - kPanel.x0 + 0.8 * (p.y - kPanel.y0) - 120) / 45);
            return {16 + 70 * band * band, 18 + 70 * band * band, 26 + 74 * band * band};
        }
        case kFloor: {  // wooden tiles of 150 mm
            int64_t i = (int64_t)floor_of(p.x * (1.0 / 150)),
                    j = (int64_t)floor_of(p.z * (1.0 / 150));
            if (p.x - i * 150.0 < 3 || p.z - j * 150.0 < 3) return {120, 108, 96};
            if (last.surface != s || last.a != i || last.b != j) {
                Rgb base = (i + j) % 2 != 0 ? Rgb{206, 172, 128} : Rgb{160, 118, 82};
                last = {s, i, j, varied(base, mix(i, j), 10)};
            }
            return last.colour;
        }
        case kBoxSurface: {  // painted green, a lighter band and a label
            if (std::fabs(p.x - 220) < 18 && (p.y < kBox.y0 + 0.5 || p.y < 110))
                return {128, 196, 150};
            if (p.z < kBox.z0 + 0.5 && p.x > 145 && p.x < 195 && p.y > 125 && p.y < 175)
                return {236, 236, 228};
            return {60, 146, 92};
        }
        case kPost: {  // blue and white stripes of 100 mm
            return (int64_t)floor_of((kFloorY - p.y) / 100) % 2 != 0 ? Rgb{232, 232, 228}
                                                                     : Rgb{36, 84, 190};
        }
        default:
            return {0, 0, 0};
    }
}

Vec normal(Surface s, Vec p) {
    switch (s) {
        case kFloor:
            return {0, -1, 0};
        case kPost:
            return {(p.x - kPostX) / kPostR, 0, (p.z - kPostZ) / kPostR};
        case kBoxSurface: {  // the face the point lies on
            const double gaps[6] = {p.x - kBox.x0, kBox.x1 - p.x, p.y - kBox.y0,
                                    kBox.y1 - p.y, p.z - kBox.z0, kBox.z1 - p.z};
            const Vec normals[6] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                    {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
            int face = 0;
            for (int i = 1; i < 6; i++) {
                if (std::fabs(gaps[i]) < std::fabs(gaps[face])) face = i;
            }
            return normals[face];
        }
        default:
            return {0, 0, -1};
    }
}

Rgb lit_ball(Vec nrm, double cos_turn, double sin_turn) {
    double u = nrm.x * cos_turn + nrm.y * sin_turn, v = -nrm.x * sin_turn + nrm.y * cos_turn;
    // The sixth of the turn that (u, v) points to.
    double r3u = 1.7320508075688772 * u;
    int segment = v >= 0 ? (r3u > v ? 0 : r3u > -v ? 1 : 2) : (r3u < v ? 3 : r3u <= -v ? 4 : 5);
    const Rgb& base = kBallColours[segment];
    double facing = std::max(0.0, dot(nrm, kToLight));
    double h1 = std::max(0.0, dot(nrm, kHalfway)), h2 = h1 * h1, h8 = h2 * h2 * h2 * h2;
    double shine = 120 * h8 * h8 * h8 * h8 * h8;  // the 40th power: a small highlight
    double light = kAmbient + kDiffuse * facing;
    return {base.r * light + shine, base.g * light + shine, base.b * light + shine};
}

}  // namespace sim::scene
