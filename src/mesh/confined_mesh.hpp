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
#include <utility>
#include <variant>
#include <vector>

#include "dec/mesh.hpp"
#include "mesh/mesh_params.hpp"
#include "mesh/mesh_quality.hpp"
#include "mesh/plane_curve.hpp"

namespace kestrin::mesh {

// The largest point count the mesher builds.
inline constexpr std::size_t kMaxMeshPoints = 2000000;

struct MeshTooLarge {};  // more than kMaxMeshPoints points
struct WallCrossesItself {
    dec::Point2 at;
};                        // the sampled wall is not simple
struct MeshCancelled {};  // the cancel flag was raised
// A parameter outside its range (mesh_params_table.hpp), in the words of
// the first check it fails.
struct ParamsRefused {
    std::string message;
};

// The wall samples depart from the curve over more than
// kWallDepartureTolerance of the area inside it.
struct WallMissesCurve {
    double covered = 0.0;    // wall polygon's area over the curve's
    double departure = 0.0;  // area between the wall and the curve, over the curve's
    double extent = 0.0;     // the curve's larger box side
    bool at_cusp_edges = false;
    MeshParams params;
};

// The triangles' area departs from the wall polygon's by more than
// kTriangleMismatchTolerance, or a wall sample is in no triangle.
struct TrianglesMissWall {
    double covered = 0.0;  // triangles' area over the wall polygon's
    std::size_t uncovered_samples = 0;
    double longest_side = 0.0;  // longest wall side that is no triangle's edge
    bool cusp_side = false;     // that side is a cusp edge
    bool has_features = false;
    MeshParams params;
};

// Why a mesh was refused; an empty region is not an error (n_triangles = 0).
class MeshError {
public:
    using Variant =
        std::variant<ParamsRefused, MeshTooLarge, WallCrossesItself, MeshCancelled, WallMissesCurve, TrianglesMissWall>;
    template <class V>
    MeshError(V v) : v_(std::move(v)) {}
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
    dec::Mesh mesh;  // wall samples first, in order, then layer points, then darts
    std::vector<std::size_t> boundary_vertices;
    std::vector<double> boundary_params;
    std::vector<dec::Point2> boundary_normals;  // inward unit normals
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

// The checks of the parameters, in the constructor's order: the first
// failure as ParamsRefused.
std::expected<void, MeshError> check_mesh_params(const MeshParams& p);

// Meshes the inside of `curve`; parameters are checked first
// (check_mesh_params). `cancel` is polled inside every stage
// (every few thousand samples, points or darts, every insertion of the
// triangulation), so a raised flag ends the call within milliseconds. Sizes
// whose estimate before sampling is past twice the point cap are refused at
// once. A result is checked against the curve (wall_fit) and its wall
// (triangle_cover) before it is returned. An empty region gives
// n_triangles = 0.
std::expected<ConfinedMesh2, MeshError> confined_mesh(const CurveHandle& curve, const MeshParams& params,
                                                      const std::atomic<bool>* cancel = nullptr,
                                                      MeshTimings* timings = nullptr);

}  // namespace kestrin::mesh
