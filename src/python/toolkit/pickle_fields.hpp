#pragma once
// Pickling of every field type: the grid's extents and spacing in the
// header, the values as one raw float64 array.
#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/field.hpp"
#include "python/toolkit/pickling.hpp"

namespace kpy {

template <class K>
concept FieldRecord = std::derived_from<K, kestrin::Field<K::dims, K::components, K>>;

template <FieldRecord K>
struct Pickle<K> {
    static void save(StateWriter& w, const K& f) {
        for (std::uint64_t e : f.grid().extents()) w.u64(e);
        w.f64(f.dx());
        w.array(f.values());
    }
    static std::optional<K> load(StateReader& r) {
        typename kestrin::Grid<K::dims>::Extents n{};
        double dx = 0;
        for (std::uint64_t& e : n)
            if (!r.u64(e)) return std::nullopt;
        if (!r.f64(dx)) return std::nullopt;
        // The value count the grid needs (0 when any extent is 0); a product
        // that wraps can match no array.
        std::uint64_t count = K::components;
        bool empty = false;
        for (std::uint64_t e : n) empty = empty || e == 0;
        for (std::uint64_t e : n)
            if (!empty && __builtin_mul_overflow(count, e, &count)) return std::nullopt;
        std::vector<double> values;
        if (!r.array(values, empty ? 0 : count)) return std::nullopt;
        return K(kestrin::Grid<K::dims>(n, dx), std::move(values));
    }
};

}  // namespace kpy
