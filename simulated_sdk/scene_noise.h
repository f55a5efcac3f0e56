// The built-in scene's randomness, the same on every run and every platform:
// a hash of two numbers (the bricks' and tiles' shades, a depth frame's draw
// of noise) and the depth noise's deviates.
#pragma once

#include <cstdint>

namespace sim::scene {

inline uint32_t mix(int64_t a, int64_t b) {
    uint64_t h = (uint64_t)a * 0x9E3779B97F4A7C15ull ^ ((uint64_t)b + 0x632BE59BD9B4E019ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return (uint32_t)(h >> 32);
}

// Noise sigma in mm at 1 m, growing as distance^2.
constexpr double kNoiseAt1m = 2;

// Deviates of mean 0 and standard deviation 1, near enough normal (the sum of
// four uniform ones, within 3.46), from a seeded generator (splitmix64): the
// same on every run and every platform.
class Noise {
  public:
    explicit Noise(uint64_t seed) : state_(seed) {}
    double next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        double sum = (double)(z & 0xffff) + (double)(z >> 16 & 0xffff) +
                     (double)(z >> 32 & 0xffff) + (double)(z >> 48);
        return (sum / 65535 - 2) * 1.7320508075688772;
    }

  private:
    uint64_t state_;
};

}  // namespace sim::scene
