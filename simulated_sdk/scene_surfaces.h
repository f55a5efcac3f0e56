// The built-in scene's surfaces and light: the colour of each thing at a
// point (bricks, tiles, the screen's sheen, the box's label, the post's
// stripes, the ball's segments), which way it faces, and how it is lit.
#pragma once

#include <algorithm>
#include <cstdint>

#include "scene_geometry.h"

namespace sim::scene {

struct Rgb {
    double r, g, b;
};

// The last brick or tile that albedo() coloured, for the next pixel, which
// most often lies on it too.
struct Cell {
    int surface = -1;
    int64_t a = 0, b = 0;
    Rgb colour{};
};

// The colour of a surface at a point, before light.
Rgb albedo(Surface s, Vec p, Cell& last);

// The surface's outward normal at a point on it.
Vec normal(Surface s, Vec p);

// A point's light: ambient everywhere, and diffuse as far as it faces the
// light where the light reaches it.
constexpr double kAmbient = 0.42, kDiffuse = 0.58;

// The ball at a point of it (its unit normal there), turned by turn radians
// as it has rolled: its segments' colour, lit, with a highlight.
Rgb lit_ball(Vec nrm, double cos_turn, double sin_turn);

// A colour channel to a byte, rounded.
inline uint8_t byte(double v) {
    return (uint8_t)std::clamp(v + 0.5, 0.0, 255.0);
}

}  // namespace sim::scene
