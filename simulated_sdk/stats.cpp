/*
 * Latency goes into a histogram of tenth-millisecond bins, which add_latency creates on its first
 * call. latency_percentile walks those bins, and json writes every counter plus the p50 and p99
 * latencies as indented JSON.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

constexpr size_t kLatencyBins = 20000;

}  // namespace

void Stats::add_latency(double ms) {
    if (latency_bins.empty()) latency_bins.assign(kLatencyBins, 0);
    // The bin is the tenths truncated and capped at the last bin: 3.27 ms goes to bin 32, and 2500
    // ms to bin 19999.
    size_t bin = ms <= 0 ? 0 : std::min(kLatencyBins - 1, (size_t)(ms * 10));
    latency_bins[bin]++;
}

double Stats::latency_percentile(double p) const {
    uint64_t total = 0;
    for (uint32_t n : latency_bins) total += n;
    if (total == 0) return 0;
    uint64_t seen = 0;
    for (size_t bin = 0; bin < latency_bins.size(); bin++) {
        seen += latency_bins[bin];
        // With 3 samples, p = 0.5 needs 2 seen; a lone sample in bin 32 gives 3.3 ms.
        if (seen >= std::ceil(p * total)) return (bin + 1) / 10.0;  // upper edge of the bin
    }
    return kLatencyBins / 10.0;
}

std::string Stats::json() const {
    nlohmann::ordered_json j;
    j["framesets_delivered"] = framesets_delivered;
    j["framesets_released"] = framesets_released;
    j["framesets_alive_peak"] = framesets_alive_peak;
    j["framesets_read"] = framesets_read;
    j["framesets_discarded"] = framesets_discarded;
    // The key appears only when the scenario has a frame pool.
    if (frame_pool) j["framesets_dropped"] = framesets_dropped;
    j["frames_extracted"] = frames_extracted;
    j["frames_released"] = frames_released;
    j["frames_read"] = frames_read;
    j["leaked_framesets"] = framesets_alive;
    j["leaked_frames"] = frames_alive;
    j["latency_ms_p50"] = latency_percentile(0.50);
    j["latency_ms_p99"] = latency_percentile(0.99);
    return j.dump(2) + "\n";
}

}  // namespace sim
