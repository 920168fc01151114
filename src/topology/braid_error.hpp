#pragma once
// Refusals of the braid functions: a defect series that cannot be tracked,
// or generator codes that do not name a generator of the braid group.
#include <string>

namespace kestrin::topology {

struct BraidError {
    std::string message;
    friend bool operator==(const BraidError&, const BraidError&) = default;
};

}  // namespace kestrin::topology
