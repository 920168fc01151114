#pragma once
// A point defect of a 2D nematic as the detectors report it and the tracker
// reads it: a position in grid-index units and a charge in half units (+1 is
// a +1/2 disclination, +2 an integer +1 core).
#include <cstdint>

namespace kestrin::topology {

struct Defect {
    double x = 0.0;
    double y = 0.0;
    std::int8_t charge = 0;

    friend bool operator==(const Defect&, const Defect&) = default;
};

}  // namespace kestrin::topology
