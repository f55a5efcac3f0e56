/*
 * Renders the built-in scene in two stages. `make_layer` traces each pixel of the fixed scene once
 * (floor, wall, window, panel, box and post) into a `SceneLayer`, splitting the rows between two
 * threads. For colour it stores lit RGB and a per-pixel dimming factor; for depth it stores holes.
 * `color_frame` and `depth_frame` then start from that layer and retrace only the rectangles the
 * ball and its shadow can reach, found with `View::cover`. The depth noise is seeded from the
 * settings, the frame index and the resolution, so a given frame always comes out the same.
 */
#include "scene_render.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "scene_noise.h"
#include "scene_surfaces.h"

namespace sim::scene {

namespace {

// Seven-segment digits: bits a..g of the segments that are lit.
const uint8_t kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// The rectangle is clipped to the image, so parts off the picture, or a whole rectangle off it,
// write nothing. rgb must hold width * height * 3 bytes.
void fill(std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, int x0, int y0, int w, int h,
          uint8_t r, uint8_t g, uint8_t b) {
    for (int y = std::max(y0, 0); y < std::min(y0 + h, (int)height); y++) {
        for (int x = std::max(x0, 0); x < std::min(x0 + w, (int)width); x++) {
            uint8_t* p = &rgb[((size_t)y * width + x) * 3];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

void draw_number(std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, unsigned number) {
    // A height of 480 gives s = 8: digits 32 by 64 pixels, starting at (24, 24).
    int s = std::max(2, (int)height / 60);  // stroke width
    int dw = 4 * s, dh = 8 * s;             // digit size
    int x0 = 3 * s, y0 = 3 * s;
    std::string digits = std::to_string(number);
    // The counter always shows at least two digits, so 5 is drawn as 05.
    if (digits.size() < 2) digits.insert(0, "0");
    // First a dark backing box is drawn around all the digits, with one stroke of margin.
    fill(rgb, width, height, x0 - s, y0 - s, (int)digits.size() * (dw + 2 * s) + s, dh + 3 * s, 16,
         16, 16);
    for (char c : digits) {
        // `std::to_string` of an unsigned gives only the characters 0 to 9, so c - '0' stays
        // inside the table.
        uint8_t seg = kSegments[c - '0'];
        // Bits 0 to 6 select, in order: top, upper right, lower right, bottom, lower left, upper
        // left and middle.
        const int rects[7][4] = {{0, 0, dw, s},
                                 {dw - s, 0, s, dh / 2},
                                 {dw - s, dh / 2, s, dh / 2},
                                 {0, dh - s, dw, s},
                                 {0, dh / 2, s, dh / 2},
                                 {0, 0, s, dh / 2},
                                 {0, dh / 2 - s / 2, dw, s}};
        for (int i = 0; i < 7; i++) {
            if (seg & (1 << i)) {
                fill(rgb, width, height, x0 + rects[i][0], y0 + rects[i][1], rects[i][2],
                     rects[i][3], 255, 255, 255);
            }
        }
        // The next digit starts one digit width plus two strokes further right.
        x0 += dw + 2 * s;
    }
}

// Every step-th row from row first on of the fixed part of the scene, for
// colour (lit) or for depth (with holes).
void make_rows(const View& view, bool color, SceneLayer* layer, int first, int step) {
    // Exact box and post tests run only inside these rectangles.
    Pixels box = view.cover(box_corners()), post = view.cover(post_corners());
    for (int y = first; y < (int)view.h; y += step) {
        double b = view.ray_y[y];
        // A ray going down reaches the floor at depth 200 / b; it counts as floor only if that is
        // nearer than the wall. For example, b = 0.4 gives 500, which is floor, while b = 0.1
        // gives 2000, so that ray hits the wall.
        bool floor = b > 0 && kFloorY / b < kWallZ;
        for (int x = 0; x < (int)view.w; x++) {
            size_t i = (size_t)y * view.w + x;
            // Rays have a z of 1, so a ray's parameter equals its depth, and (a * z, b * z) is the
            // point on the wall.
            double a = view.ray_x[x], z = floor ? kFloorY / b : kWallZ;
            Surface s = floor                       ? kFloor
                        : kWindow.has(a * z, b * z) ? kFarView
                        : kPanel.has(a * z, b * z)  ? kPanelSurface
                                                    : kWall;
            // Window pixels get a depth of 3000, beyond kFar, so the depth pass marks them as
            // holes.
            if (s == kFarView) z = kFarZ;
            Vec d{a, b, 1};
            double t;
            // Passing the current z as t1 means the box wins only when it is nearer. The post test
            // then uses the updated z, so the nearer of the two is kept.
            if (inside(box, x, y) && (t = hit_box({0, 0, 0}, d, 0, z)) > 0) z = t, s = kBoxSurface;
            if (inside(post, x, y) && (t = hit_post({0, 0, 0}, d, 0, z)) > 0) z = t, s = kPost;
            layer->z[i] = (float)z;
            layer->surface[i] = s;
        }
    }
    if (color) {
        // The box and the post cast their shadows on the floor and the wall.
        Pixels floor_shadow[2] = {view.cover(light_shadow(box_corners(), true)),
                                  view.cover(light_shadow(post_corners(), true))};
        Pixels wall_shadow[2] = {view.cover(light_shadow(box_corners(), false)),
                                 view.cover(light_shadow(post_corners(), false))};
        // The floor and the wall face the light alike everywhere.
        const double floor_facing = std::max(0.0, dot(normal(kFloor, {}), kToLight));
        const double wall_facing = std::max(0.0, dot(normal(kWall, {}), kToLight));
        Cell last;
        for (int y = first; y < (int)view.h; y += step) {
            for (int x = 0; x < (int)view.w; x++) {
                size_t i = (size_t)y * view.w + x;
                Surface s = (Surface)layer->surface[i];
                // The ray has z = 1, so scaling it by the stored depth gives the surface point.
                Vec p = view.ray(x, y) * layer->z[i];
                Rgb c = albedo(s, p, last);
                double light = 1, dim = 1;
                if (s != kFarView) {
                    double facing = s == kFloor ? floor_facing
                                    : s == kWall || s == kPanelSurface
                                        ? wall_facing
                                        : std::max(0.0, dot(normal(s, p), kToLight));
                    // Only the floor, the wall and the panel test for cast shadows; the box and
                    // the post are lit wherever they face the light.
                    const Pixels* shadow = s == kFloor                        ? floor_shadow
                                           : s == kWall || s == kPanelSurface ? wall_shadow
                                                                              : nullptr;
                    // A small t0 stops the surface point from counting as its own blocker. The
                    // exact test runs only inside the shadow's cover rectangle.
                    bool lit = facing > 0 &&
                               !(shadow && inside(shadow[0], x, y) &&
                                 hit_box(p, kToLight, 1e-6, 1e300) > 0) &&
                               !(shadow && inside(shadow[1], x, y) &&
                                 hit_post(p, kToLight, 1e-6, 1e300) > 0);
                    light = kAmbient + (lit ? kDiffuse * facing : 0);
                    // dim is the fraction of the light that is left when direct light is lost. An
                    // unlit pixel gets light = kAmbient and so dim = 1 (255), which tells
                    // `color_frame` that the ball's shadow cannot darken it further.
                    dim = kAmbient / light;
                }
                layer->rgb[3 * i] = byte(c.r * light);
                layer->rgb[3 * i + 1] = byte(c.g * light);
                layer->rgb[3 * i + 2] = byte(c.b * light);
                layer->dim[i] = byte(dim * 255);
            }
        }
    } else {
        // No data: out of range, on the dark screen, or where the emitter's
        // light does not reach because the box or the post is in its way.
        Pixels box_shadow = view.cover(emitter_shadow(box_corners()));
        Pixels post_shadow = view.cover(emitter_shadow(post_corners()));
        for (int y = first; y < (int)view.h; y += step) {
            for (int x = 0; x < (int)view.w; x++) {
                size_t i = (size_t)y * view.w + x;
                Surface s = (Surface)layer->surface[i];
                double z = layer->z[i];
                Vec p = view.ray(x, y) * z;
                // The segment from p to the emitter runs over t in (0, 1). A hit inside it means
                // the box or the post blocks the emitter. A box pixel is not tested against the
                // box, nor a post pixel against the post.
                layer->hole[i] = z < kNear || z > kFar || s == kPanelSurface ||
                                 (s != kBoxSurface && inside(box_shadow, x, y) &&
                                  hit_box(p, kEmitter - p, 1e-9, 1) > 0) ||
                                 (s != kPost && inside(post_shadow, x, y) &&
                                  hit_post(p, kEmitter - p, 1e-9, 1) > 0);
            }
        }
    }
}

}  // namespace

// The fixed part of the scene, its even and its odd rows made at once.
std::shared_ptr<const SceneLayer> make_layer(const View& view, bool color) {
    auto layer = std::make_shared<SceneLayer>();
    size_t n = (size_t)view.w * view.h;
    layer->z.resize(n);
    layer->surface.resize(n);
    (color ? layer->dim : layer->hole).resize(n);
    if (color) layer->rgb.resize(n * 3);
    // The odd rows go to a second thread and the even rows are done here. The two write disjoint
    // rows, so they need no lock. The join comes before view and layer go out of reach.
    std::thread odd(make_rows, std::cref(view), color, layer.get(), 1, 2);
    make_rows(view, color, layer.get(), 0, 2);
    odd.join();
    // Swapping with an empty vector releases its memory. After this, a depth layer has no surface
    // data, so only a colour layer suits `color_frame`.
    if (!color) std::vector<uint8_t>().swap(layer->surface);  // the depth frames do without
    return layer;
}

size_t layer_bytes(uint32_t width, uint32_t height, bool color) {
    // Colour uses z 4 + surface 1 + rgb 3 + dim 1 = 9 bytes a pixel, so 640 x 480 takes 2,764,800
    // bytes; depth uses z 4 + hole 1 = 5.
    return (size_t)width * height * (color ? 4 + 1 + 3 + 1 : 4 + 1);
}

std::vector<uint8_t> color_frame(const View& view, const SceneLayer& layer, size_t n, bool motion) {
    std::vector<uint8_t> rgb = layer.rgb;
    Vec c = ball_centre(n, motion);
    // The ball's shadow: on the floor, the only thing that it can fall on.
    Pixels shadow = view.cover(light_shadow(ball_corners(c), true));
    for (int y = shadow.y0; y < shadow.y1; y++) {
        for (int x = shadow.x0; x < shadow.x1; x++) {
            size_t i = (size_t)y * view.w + x;
            // Pixels already without direct light (dim 255) have nothing to lose.
            if (layer.surface[i] != kFloor || layer.dim[i] == 255) continue;
            Vec p = view.ray(x, y) * layer.z[i];
            if (hit_sphere(c, p, kToLight, 1e-6, 1e300) < 0) continue;
            for (int k = 0; k < 3; k++)
                rgb[3 * i + k] = (uint8_t)(rgb[3 * i + k] * layer.dim[i] / 255);
        }
    }
    // The ball, turned by the way it has rolled from the middle.
    double turn = c.x / kBallR, cos_turn = std::cos(turn), sin_turn = std::sin(turn);
    Pixels ball = view.cover(ball_corners(c));
    for (int y = ball.y0; y < ball.y1; y++) {
        for (int x = ball.x0; x < ball.x1; x++) {
            size_t i = (size_t)y * view.w + x;
            Vec d = view.ray(x, y);
            // The fixed scene's depth is passed as t1, so the ball is drawn only where it is
            // nearer.
            double t = hit_sphere(c, {0, 0, 0}, d, 0, layer.z[i]);
            if (t < 0) continue;
            Vec p = d * t, nrm = (p - c) * (1 / kBallR);
            Rgb lit = lit_ball(nrm, cos_turn, sin_turn);
            rgb[3 * i] = byte(lit.r);
            rgb[3 * i + 1] = byte(lit.g);
            rgb[3 * i + 2] = byte(lit.b);
        }
    }
    // The counter is drawn only when the ball moves.
    if (motion) draw_number(rgb, view.w, view.h, (unsigned)n);
    return rgb;
}

std::vector<uint16_t> depth_frame(const View& view, const SceneLayer& layer, size_t n,
                                  const SceneSettings& scene) {
    // The ball and its shadow band change the fixed part within one rectangle
    // of pixels: that rectangle's distances and holes are copied and changed,
    // the rest is read from the fixed part as it is.
    Vec c = ball_centre(n, scene.motion);
    Pixels ball = view.cover(ball_corners(c));
    Pixels shadow = view.cover(emitter_shadow(ball_corners(c)));
    // near is the union of the ball's rectangle and its shadow's rectangle.
    Pixels near{std::min(ball.x0, shadow.x0), std::min(ball.y0, shadow.y0),
                std::max(ball.x1, shadow.x1), std::max(ball.y1, shadow.y1)};
    // If both are empty, x1 can fall below x0. Raising it keeps the width at zero, not a huge
    // `size_t`.
    near.x1 = std::max(near.x0, near.x1);
    near.y1 = std::max(near.y0, near.y1);
    size_t near_w = (size_t)(near.x1 - near.x0);
    std::vector<float> z(near_w * (near.y1 - near.y0));
    std::vector<uint8_t> hole(z.size()), on_ball(z.size());
    // Maps image coordinates to positions in the local buffers.
    auto at = [&](int x, int y) { return (size_t)(y - near.y0) * near_w + (x - near.x0); };
    for (int y = near.y0; y < near.y1; y++) {
        for (int x = near.x0; x < near.x1; x++) {
            z[at(x, y)] = layer.z[(size_t)y * view.w + x];
            hole[at(x, y)] = layer.hole[(size_t)y * view.w + x];
        }
    }
    for (int y = ball.y0; y < ball.y1; y++) {
        for (int x = ball.x0; x < ball.x1; x++) {
            size_t i = at(x, y);
            double t = hit_sphere(c, {0, 0, 0}, view.ray(x, y), 0, z[i]);
            if (t < 0) continue;
            z[i] = (float)t;
            // On the ball, only the depth range makes holes; the emitter-shadow pass below skips
            // ball pixels by way of on_ball.
            hole[i] = t < kNear || t > kFar;
            on_ball[i] = 1;
        }
    }
    // The ball's shadow band: what the emitter's light does not reach.
    for (int y = shadow.y0; y < shadow.y1; y++) {
        for (int x = shadow.x0; x < shadow.x1; x++) {
            size_t i = at(x, y);
            if (on_ball[i] || hole[i]) continue;
            Vec p = view.ray(x, y) * z[i];
            // Same segment test as the fixed part: the ball blocks the path from p to the emitter.
            if (hit_sphere(c, p, kEmitter - p, 1e-9, 1) > 0) hole[i] = 1;
        }
    }
    std::vector<uint16_t> mm((size_t)view.w * view.h);
    // Mixing in the frame index and the resolution (640 x 480 gives 640 * 65536 + 480) makes each
    // frame's noise repeatable yet different from other frames and sizes.
    Noise noise(scene.seed ^ mix((int64_t)n, (int64_t)view.w * 65536 + view.h));
    for (int y = 0; y < (int)view.h; y++) {
        for (int x = 0; x < (int)view.w; x++) {
            size_t i = (size_t)y * view.w + x;
            bool changed = inside(near, x, y);
            // Skipped pixels keep the zero that mm was created with. With holes off, every pixel
            // gets a distance.
            if (scene.holes && (changed ? hole[at(x, y)] : layer.hole[i])) continue;
            double d = changed ? z[at(x, y)] : layer.z[i];
            // Sigma is 2 * (d / 1000)^2 mm: 0.5 at 500 mm and 4.5 at 1500 mm.
            if (scene.noise) d += kNoiseAt1m * (d / 1000) * (d / 1000) * noise.next();
            // The floor of 1 keeps a measured pixel from reading as 0, the no-data value.
            mm[i] = (uint16_t)std::clamp(d + 0.5, 1.0, 65535.0);  // to the nearest whole mm
        }
    }
    return mm;
}

}  // namespace sim::scene
