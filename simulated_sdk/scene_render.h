// The built-in scene's pictures as one sensor sees them: the fixed part
// (everything but the ball) made once, and each frame of the loop made from
// it with the ball, its shadow and, for depth, the camera's holes and noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "scenario.h"
#include "scene_geometry.h"

namespace sim::scene {

// The fixed part of the scene as one sensor sees it: everything but the ball.
struct SceneLayer {
    std::vector<float> z;          // mm along the axis
    std::vector<uint8_t> surface;  // Surface
    std::vector<uint8_t> rgb;      // colour: the lit picture
    std::vector<uint8_t>
        dim;  // colour: what a pixel keeps of its light in the ball's shadow, of 255
    std::vector<uint8_t> hole;  // depth: no data, with the ball out of the way
};

// The fixed part of the scene for colour (lit) or for depth (with holes).
std::shared_ptr<const SceneLayer> make_layer(const View& view, bool color);

// What make_layer keeps for a view of width x height.
size_t layer_bytes(uint32_t width, uint32_t height, bool color);

// Frame n of the loop: the colour picture, 8-bit RGB, with the frame counter
// when the ball moves.
std::vector<uint8_t> color_frame(const View& view, const SceneLayer& layer, size_t n, bool motion);

// Frame n of the loop: depth in whole millimetres, 0 where there is none.
std::vector<uint16_t> depth_frame(const View& view, const SceneLayer& layer, size_t n,
                                  const SceneSettings& scene);

}  // namespace sim::scene
