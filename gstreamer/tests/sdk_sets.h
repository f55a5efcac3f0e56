// The frame sets that the simulated SDK itself delivers, called in this
// process, to compare what vantrasrc and the pipelines after it make with.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

// A camera with one profile a stream, each set made when it is waited for:
// the same frames, in the same order, in every process and every run.
extern const char* const kOneProfileCamera;

struct SdkSet {
    std::string color, depth;  // the frames' bytes
};

// The first count sets of the scenario's camera, on the first profile of each
// stream; the SDK starts afresh for them (a trace file of their own), and
// again at the next pipeline on the scenario's usual environment.
std::vector<SdkSet> sdk_sets(const harness::Scratch& dir, const std::string& scenario, int count);
