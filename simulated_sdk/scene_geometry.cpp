/*
 * Builds the scene's geometry: where the ball is in each frame, ray tests against the box, the
 * post and the ball, point sets around those objects and their shadows, and the pixel rectangle
 * that such a set can cover. `ball_centre` moves the ball along a sine swing, and `hit_box` and
 * `hit_post` return the first ray parameter inside an open interval, or -1. The corner sets feed
 * `light_shadow` and `emitter_shadow`, which add projected points to them. `View::cover` bounds
 * any such set in pixels, so callers run exact ray tests only inside that rectangle.
 */
#include "scene_geometry.h"

#include <algorithm>

namespace sim::scene {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Returns the eight corners, with x varying slowest and z fastest.
std::vector<Vec> corners(double x0, double x1, double y0, double y1, double z0, double z1) {
    std::vector<Vec> v;
    for (double x : {x0, x1}) {
        for (double y : {y0, y1}) {
            for (double z : {z0, z1}) v.push_back({x, y, z});
        }
    }
    return v;
}

}  // namespace

Vec ball_centre(size_t n, bool motion) {
    // With a 60-frame loop, n = 15 gives sin(pi/2) = 1 and x = 230; n = 0 and n = 30 give 0; n =
    // 45 gives -230. When motion is off, the ball stays at x = 0.
    double x = motion ? kBallSwing * std::sin(kTwoPi * (double)n / kLoopLength) : 0;
    return {x, kBallY, kBallZ};
}

double hit_box(Vec o, Vec d, double t0, double t1) {
    const double from[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    const double lo[3] = {kBox.x0, kBox.y0, kBox.z0}, hi[3] = {kBox.x1, kBox.y1, kBox.z1};
    // The sentinels let the first axis with a nonzero direction set both bounds.
    double enter = -1e300, leave = 1e300;
    for (int i = 0; i < 3; i++) {
        // A ray parallel to this axis's slabs misses unless its origin lies between them; if it
        // does, this axis puts no limit on t.
        if (dir[i] == 0) {
            if (from[i] < lo[i] || from[i] > hi[i]) return -1;
            continue;
        }
        double a = (lo[i] - from[i]) / dir[i], b = (hi[i] - from[i]) / dir[i];
        enter = std::max(enter, std::min(a, b));
        leave = std::min(leave, std::max(a, b));
    }
    // Only the entry point counts: if the origin is inside the box, enter is not above a t0 of 0,
    // so the result is -1.
    return enter <= leave && enter > t0 && enter < t1 ? enter : -1;
}

double hit_post(Vec o, Vec d, double t0, double t1) {
    double ox = o.x - kPostX, oz = o.z - kPostZ, a = d.x * d.x + d.z * d.z;
    // A ray parallel to the post's axis has a = 0 and is treated as a miss.
    if (a == 0) return -1;
    double half_b = ox * d.x + oz * d.z,
           disc = half_b * half_b - a * (ox * ox + oz * oz - kPostR * kPostR);
    if (disc < 0) return -1;
    // Only the nearer root of the quadratic is checked against the post's height, which runs from
    // y = -700 (its top, since y points down) to the floor.
    double t = (-half_b - std::sqrt(disc)) / a, y = o.y + t * d.y;
    return t > t0 && t < t1 && y >= kPostTop && y <= kFloorY ? t : -1;
}

std::vector<Vec> box_corners() {
    return corners(kBox.x0, kBox.x1, kBox.y0, kBox.y1, kBox.z0, kBox.z1);
}
std::vector<Vec> post_corners() {
    return corners(kPostX - kPostR, kPostX + kPostR, kPostTop, kFloorY, kPostZ - kPostR,
                   kPostZ + kPostR);
}
std::vector<Vec> ball_corners(Vec c) {
    return corners(c.x - kBallR, c.x + kBallR, c.y - kBallR, c.y + kBallR, c.z - kBallR,
                   c.z + kBallR);
}

// The count n is taken before the loop, so the appended projections are not projected again; the
// result holds 2n points.
std::vector<Vec> light_shadow(std::vector<Vec> v, bool on_floor) {
    size_t n = v.size();
    for (size_t i = 0; i < n; i++) {
        // s solves v.y - s * kToLight.y = kFloorY (or the same for z at the wall). kToLight.y is
        // about -0.78, so a point at y = 0 gives s of about 256 and lands at y = 200.
        double s = on_floor ? (v[i].y - kFloorY) / kToLight.y : (v[i].z - kWallZ) / kToLight.z;
        v.push_back(v[i] - kToLight * s);
    }
    return v;
}

std::vector<Vec> emitter_shadow(std::vector<Vec> v) {
    size_t n = v.size();
    // Each copy is moved 40 mm to the left, at the same height and depth.
    for (size_t i = 0; i < n; i++) v.push_back(v[i] - kEmitter);
    return v;
}

View::View(uint32_t width, uint32_t height) : w(width), h(height), ray_x(w), ray_y(h) {
    // These are slopes through pixel centres: for w = 2, x = 0 gives -0.5 * kTanX and x = 1 gives
    // +0.5 * kTanX.
    for (uint32_t x = 0; x < w; x++) ray_x[x] = ((2 * x + 1) / (double)w - 1) * kTanX;
    for (uint32_t y = 0; y < h; y++) ray_y[y] = ((2 * y + 1) / (double)h - 1) * kTanY;
}

Pixels View::cover(const std::vector<Vec>& points) const {
    // The projections assume p.z > 0. An empty set leaves u0 above u1, which produces a rectangle
    // with x1 < x0, so nothing is covered.
    double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
    for (const Vec& p : points) {
        u0 = std::min(u0, p.x / p.z), u1 = std::max(u1, p.x / p.z);
        v0 = std::min(v0, p.y / p.z), v1 = std::max(v1, p.y / p.z);
    }
    auto at = [](double t, double tan, uint32_t n) {
        // This maps a slope of -tan to 0 and +tan to n. The clamp keeps results within -n/2..3n/2,
        // so far-off points still convert to int safely.
        return std::clamp(t / tan + 1, -1.0, 3.0) * n / 2;
    };
    // The extra pixel on each side absorbs rounding. For example, w = 640 and u0 = 0 give at =
    // 320, so x0 = 319.
    return {std::max(0, (int)std::floor(at(u0, kTanX, w)) - 1),
            std::max(0, (int)std::floor(at(v0, kTanY, h)) - 1),
            std::min((int)w, (int)std::ceil(at(u1, kTanX, w)) + 1),
            std::min((int)h, (int)std::ceil(at(v1, kTanY, h)) + 1)};
}

}  // namespace sim::scene
