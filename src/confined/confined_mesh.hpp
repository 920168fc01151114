#pragma once
// The confined mesher: a boundary-conforming, graded triangle mesh of the
// region inside a wall curve, with the wall data the anchoring needs.
//   1. the wall is sampled (arc per radius of curvature, graded from the
//      features);
//   2. layers march inward along the normals at the local size;
//   3. the rest is filled by seeded dart throwing (ChaCha12);
// then all points are Delaunay-triangulated, smoothed and re-triangulated.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "confined/mesh_params.hpp"
#include "confined/mesh_quality.hpp"
#include "confined/plane_curve.hpp"
#include "dec/mesh.hpp"

namespace kestrin {

// The largest point count the mesher builds.
inline constexpr std::size_t kMaxMeshPoints = 2000000;

struct MeshTooLarge {};  // more than kMaxMeshPoints points
struct WallCrossesItself {
    Point2 at;
};                        // the sampled wall is not simple
struct MeshCancelled {};  // the cancel flag was raised

// Why a mesh was refused; an empty region is not an error (n_triangles = 0).
class MeshError {
public:
    using Variant = std::variant<MeshTooLarge, WallCrossesItself, MeshCancelled>;
    template <class V>
    MeshError(V v) : v_(v) {}
    const Variant& variant() const { return v_; }
    bool cancelled() const { return std::holds_alternative<MeshCancelled>(v_); }
    std::string text() const;

private:
    Variant v_;
};

struct ImposedCharge {
    double charge = 0.0;          // winding of the anchored line field, in full defects
    double worst_step_deg = 0.0;  // largest doubled-angle step between wall neighbours
    std::uint64_t steps_over_90 = 0;
    friend bool operator==(const ImposedCharge&, const ImposedCharge&) = default;
};

struct ConfinedMesh2 {
    Mesh mesh;  // wall samples first, in order, then layer points, then darts
    std::vector<std::size_t> boundary_vertices;
    std::vector<double> boundary_params;
    std::vector<Point2> boundary_normals;  // inward unit normals
    CurveHandle curve;
    std::size_t n_vertices = 0, n_triangles = 0, n_boundary = 0;
    MeshQuality quality;

    // The charge the anchoring q_anchor imposes, read off the wall normals.
    ImposedCharge imposed_charge(double q_anchor) const;
    // An independent copy of every array; the curve stays shared.
    ConfinedMesh2 clone_inner() const { return *this; }
};

// Per-stage figures of one call, for benchmarks and diagnostics.
struct MeshTimings {
    double wall_s = 0.0, layers_s = 0.0, darts_s = 0.0, triangulate_s = 0.0, smooth_s = 0.0, assemble_s = 0.0;
    std::uint64_t darts = 0;
};

// Meshes the inside of `curve`. `cancel` is polled between stages and
// passes and every 10^6 darts. An empty region gives n_triangles = 0.
std::expected<ConfinedMesh2, MeshError> confined_mesh(const CurveHandle& curve, const MeshParams& params,
                                                      const std::atomic<bool>* cancel = nullptr,
                                                      MeshTimings* timings = nullptr);

}  // namespace kestrin
