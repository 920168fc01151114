#pragma once
// The "stats.json" text of the 3D runs: one array of objects, keys in record
// order, two-space indentation, counts as integers, floats in their
// shortest round-trip form, NaN and infinities as null, no final newline.
#include <span>
#include <string>

#include "fd/runs/snap_stats3d.hpp"

namespace kestrin::fd {

std::string stats_json(std::span<const SnapStats3D> records);
std::string stats_json(std::span<const BechStats3D> records);

}  // namespace kestrin::fd
