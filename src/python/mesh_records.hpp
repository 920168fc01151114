#pragma once
// The records behind the mesh group's classes and their pickled forms,
// shared with the confined run (which pickles the mesh it runs on).
#include <cstdint>
#include <optional>
#include <string>

#include "mesh/confined_mesh.hpp"
#include "python/toolkit/pickling.hpp"

namespace kpy {

namespace mesh = kestrin::mesh;

// The Python PlaneCurve: a shared, immutable curve and the text its repr
// shows, with what the text is made from (so a pickled curve rebuilds both).
struct CurveRecord {
    enum class Kind : std::uint64_t { epitrochoid = 0, points = 1, callable = 2 };
    mesh::CurveHandle curve;
    std::string description;
    Kind kind = Kind::epitrochoid;
    double period = 0.0;  // the caller's period, for from_callable
};

// A curve pickles as what built it: (q, d, r) of an epitrochoid, or the
// point table and features of a splined one, from which the constructors
// rebuild the same curve bit for bit.
template <>
struct Pickle<CurveRecord> {
    static void save(StateWriter& w, const CurveRecord& c);
    static std::optional<CurveRecord> load(StateReader& r);
};

// A mesh pickles its curve, vertices, triangles, wall data and quality; the
// incidence tables are rebuilt (they follow from the triangles alone).
template <>
struct Pickle<mesh::ConfinedMesh2> {
    static void save(StateWriter& w, const mesh::ConfinedMesh2& m);
    static std::optional<mesh::ConfinedMesh2> load(StateReader& r);
    static CurveRecord::Kind kind_of(const mesh::ConfinedMesh2& m);
};

}  // namespace kpy
