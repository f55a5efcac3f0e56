// The built-in scene's geometry (simulated_sdk/README.md gives it): where its
// things are, what a ray from the camera meets, the pixels that show a
// region, and the shadows of the light and of the depth camera's emitter.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::scene {

// The scene, in millimetres, in the camera's frame: x to the right, y down,
// z forward along the optical axis, the camera at the origin. Both sensors sit
// there and see the same field of view, 60 degrees across and 46 degrees up
// and down, whatever their resolution.
constexpr double kTanX = 0.57735026918962573;  // tan 30 degrees
constexpr double kTanY = 0.42447481620960476;  // tan 23 degrees
constexpr double kFloorY = 200;                // the camera is 200 mm above the floor
constexpr double kWallZ = 1000;                // the back wall, square to the axis
constexpr double kFarZ = 3000;                 // what the window in the wall looks out at
constexpr double kNear = 200, kFar = 1500;     // the depth camera's range
constexpr double kEmitterX = 40;               // the depth camera's emitter, right of its sensor

struct Area {  // a rectangle of the wall, x0..x1 by y0..y1
    double x0, x1, y0, y1;
    bool has(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
constexpr Area kWindow{-420, -200, -380, -200};  // an opening to the far view
constexpr Area kPanel{-100, 120, -260, -120};    // a dark glossy screen: no depth
struct Aabb {
    double x0, x1, y0, y1, z0, z1;
};
constexpr Aabb kBox{120, 320, 60, 200, 750, 900};                            // on the floor
constexpr double kPostX = -280, kPostZ = 800, kPostR = 30, kPostTop = -700;  // a pole
constexpr double kBallR = 80, kBallY = kFloorY - kBallR, kBallZ = 550, kBallSwing = 230;
// The ball rolls across and back in a loop of this many frames.
constexpr size_t kLoopLength = 60;

// std::floor without a call into the maths library, for the pixel loops.
inline double floor_of(double v) {
    double t = (double)(int64_t)v;
    return t > v ? t - 1 : t;
}

enum Surface : uint8_t { kFarView, kWall, kPanelSurface, kFloor, kBoxSurface, kPost, kBall };

struct Vec {
    double x, y, z;
};
inline Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec operator*(Vec a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
inline double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec unit(Vec a) {
    return a * (1 / std::sqrt(dot(a, a)));
}

inline const Vec kToLight = unit({-0.5, -1, -0.6});  // the light: above, left and behind the camera
inline const Vec kEmitter{kEmitterX, 0, 0};

// Where the ball is in frame n of the loop: it rolls across and back.
Vec ball_centre(size_t n, bool motion);

// The first t in (t0, t1) at which o + t d meets the object, or -1.
inline double hit_sphere(Vec c, Vec o, Vec d, double t0, double t1) {
    Vec oc = o - c;
    double a = dot(d, d), half_b = dot(oc, d),
           disc = half_b * half_b - a * (dot(oc, oc) - kBallR * kBallR);
    if (disc < 0) return -1;
    double t = (-half_b - std::sqrt(disc)) / a;
    return t > t0 && t < t1 ? t : -1;
}
double hit_box(Vec o, Vec d, double t0, double t1);
double hit_post(Vec o, Vec d, double t0, double t1);

// The corners of a box around each object.
std::vector<Vec> box_corners();
std::vector<Vec> post_corners();
std::vector<Vec> ball_corners(Vec c);

// Where the light casts the corners' object's shadow on the floor (or the
// wall): the corners and their projections along the light onto that plane.
std::vector<Vec> light_shadow(std::vector<Vec> v, bool on_floor);

// Where the corners' object keeps the emitter's light off what is behind it:
// a point behind corner c on the line from the emitter is seen between c and
// c - emitter, at the same height.
std::vector<Vec> emitter_shadow(std::vector<Vec> v);

// A rectangle of pixels, x0 <= x < x1 and y0 <= y < y1.
struct Pixels {
    int x0, y0, x1, y1;
};

inline bool inside(const Pixels& r, int x, int y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

// The pixels of one sensor: pixel (x, y) looks along (ray_x[x], ray_y[y], 1).
struct View {
    uint32_t w, h;
    std::vector<double> ray_x, ray_y;
    View(uint32_t width, uint32_t height);
    Vec ray(int x, int y) const { return {ray_x[x], ray_y[y], 1}; }
    // The pixels that show points in front of the camera, with a margin.
    Pixels cover(const std::vector<Vec>& points) const;
};

}  // namespace sim::scene
