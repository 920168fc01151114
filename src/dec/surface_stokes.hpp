#pragma once
// Creeping flow on a triangle mesh from a nematic stress, in the stream
// function psi (u = N x grad psi = (-psi_y, psi_x) on a counterclockwise
// planar mesh) and the vorticity omega = Laplacian psi:
//   eta Laplacian u + div sigma = grad p  =>  Laplacian omega = -curl(div sigma) / eta,
// so the biharmonic problem is two pinned Poisson solves. Free slip (psi = 0,
// Laplacian psi = 0 on the wall) is those two solves as they stand; no slip
// (psi = 0, dpsi/dn = 0) adds a capacitance correction: one biharmonic basis
// function per wall vertex, and a k x k system for their weights.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "dec/mesh.hpp"
#include "dec/operators.hpp"
#include "dec/poisson.hpp"

namespace kestrin::dec {

// Per-vertex velocity, one column (u_x, u_y, u_z) per vertex.
struct VelocityField {
    Eigen::Matrix3Xd u;
    std::size_t n() const { return static_cast<std::size_t>(u.cols()); }
    static VelocityField zeros(std::size_t n) { return {Eigen::Matrix3Xd::Zero(3, static_cast<Eigen::Index>(n))}; }
};

// The stress of the flow, per vertex: s1, s2 the traceless symmetric part,
// s3 the antisymmetric part.
struct Stress {
    Eigen::VectorXd s1, s2, s3;
};

// The least-squares tangent gradient at each vertex from the slopes of its
// edges: an averaged edge normal N and the inverse of sum(t t^T) + N N^T.
struct GradientFrames {
    Eigen::Matrix3Xd normal;               // per vertex
    std::vector<Eigen::Matrix3d> inverse;  // per vertex; zero where singular
};

// Wall-clock time spent in the parts of the solves since the last reset:
// a profile for benchmarks (four clock reads per solve).
struct StokesTimings {
    double source_s = 0.0, poisson_s = 0.0, clamp_s = 0.0, velocity_s = 0.0;
    std::uint64_t solves = 0, poisson_iterations = 0;
};

class ClampedCorrection;  // clamped_correction.hpp
struct EdgeSlopes;        // edge_slopes.hpp
class VorticitySource;    // vorticity_source.hpp

class SurfaceStokes {
public:
    // Free slip; both Poisson solvers pinned on `wall`.
    static std::expected<SurfaceStokes, std::string> new_confined_screened(const Operators& ops, const Mesh& mesh,
                                                                           const std::vector<std::size_t>& wall);
    // No slip: the free-slip solver plus the clamped correction (none for an
    // empty wall).
    static std::expected<SurfaceStokes, std::string> new_confined_clamped_screened(
        const Operators& ops, const Mesh& mesh, const std::vector<std::size_t>& wall);

    SurfaceStokes(SurfaceStokes&&) noexcept;
    SurfaceStokes& operator=(SurfaceStokes&&) noexcept;
    ~SurfaceStokes();

    std::size_t n() const { return n_; }
    bool clamped() const;
    double condition_number() const;  // of the clamp system; 0 without one
    // The no-slip correction (basis, clamp matrix, wall directions), for
    // tests and diagnostics; null for free slip or an empty wall.
    const ClampedCorrection* correction() const { return correction_.get(); }

    // Flow from the active stress -zeta Q (slot 0). `psi` holds the warm
    // start when `warm` (a psi of another length starts cold); psi and u
    // receive the result. Iterations of both Poisson solves added, their
    // flags joined (a breakdown of either is broke_down); a non-finite
    // stress leaves NaN in psi and u. Allocates nothing once the
    // outputs have size n. When `poll` stops a Poisson loop, the solve
    // returns at once (`cancelled`) with the warm-start slot untouched and
    // psi and u unfinished.
    CgOutcome solve_warm_into(const Eigen::VectorXd& q1, const Eigen::VectorXd& q2, double zeta, double eta,
                              const Mesh& mesh, double tol, Eigen::VectorXd& psi, bool warm, VelocityField& u,
                              SolvePoll* poll = nullptr);
    // Flow from an explicit stress (slot 1).
    CgOutcome solve_stress_warm_into(const Stress& s, double eta, double tol, const Mesh& mesh, Eigen::VectorXd& psi,
                                     bool warm, VelocityField& u, SolvePoll* poll = nullptr);

    // Value forms.
    struct Solution {
        VelocityField velocity;
        Eigen::VectorXd psi;
        std::size_t iterations = 0;
    };
    Solution solve_warm(const Eigen::VectorXd& q1, const Eigen::VectorXd& q2, double zeta, double eta, const Mesh& mesh,
                        double tol, const Eigen::VectorXd* psi0);
    Solution solve_stress_warm(const Stress& s, double eta, double tol, const Mesh& mesh, const Eigen::VectorXd* psi0);

    // One vorticity solve warm-started from cache slot 0, 1 or 2 (internal
    // fault otherwise); the slot keeps the solution.
    std::pair<Eigen::VectorXd, std::size_t> solve_inner(std::size_t slot, const Eigen::VectorXd& rhs, double tol);
    // The no-slip correction of psi in place (nothing without a correction).
    void clamp(Eigen::VectorXd& psi, const Mesh& mesh);

    // The warm-start slots, for saving and restoring a run exactly and for
    // starting it afresh.
    const std::array<std::optional<Eigen::VectorXd>, 3>& caches() const { return caches_; }
    void set_caches(std::array<std::optional<Eigen::VectorXd>, 3> caches) { caches_ = std::move(caches); }
    void clear_caches() { caches_ = {}; }

    const StokesTimings& timings() const { return timings_; }
    void reset_timings() { timings_ = {}; }

private:
    SurfaceStokes();
    // The flow from the stress (s1, s2, s3) with the vorticity warm start in
    // `slot`.
    CgOutcome solve_stress_slot(const Eigen::VectorXd& s1, const Eigen::VectorXd& s2, const Eigen::VectorXd& s3,
                                double eta, double tol, std::size_t slot, const Mesh& mesh, Eigen::VectorXd& psi,
                                bool warm, VelocityField& u, SolvePoll* poll);
    void check_mesh(const Mesh& mesh) const;

    std::size_t n_ = 0;
    std::shared_ptr<const PoissonSolver> vorticity_, stream_;  // one solver (same operator and pins)
    Eigen::Matrix3Xd coords_;
    Eigen::VectorXd dual_areas_;
    Eigen::Matrix3Xd normals_, tangents_;
    GradientFrames frames_;
    std::vector<std::size_t> wall_;
    std::unique_ptr<ClampedCorrection> correction_;
    std::array<std::optional<Eigen::VectorXd>, 3> caches_;
    StokesTimings timings_;
    std::unique_ptr<EdgeSlopes> edges_;
    std::unique_ptr<VorticitySource> source_terms_;
    // Work vectors reused by every solve.
    CgWorkspace ws_;
    Eigen::VectorXd source_, omega_;
    Stress active_stress_;  // -zeta Q of solve_warm
};

// Helpers, exposed for the tests.
Eigen::Matrix3Xd extract_coords(const Mesh& mesh);  // (x, y, 0)
Eigen::VectorXd compute_dual_areas(const Eigen::Matrix3Xd& p, const Mesh& mesh);
Eigen::Matrix3Xd compute_vertex_normals_stokes(const Eigen::Matrix3Xd& p, const Mesh& mesh);
Eigen::Matrix3Xd compute_tangent_frames_stokes(const Eigen::Matrix3Xd& normals);
GradientFrames gradient_frames(const Eigen::Matrix3Xd& p, const Mesh& mesh);
// Per-vertex gradient of f (one column per vertex) into g.
void vertex_gradients(const GradientFrames& frames, const Eigen::Matrix3Xd& p, const Mesh& mesh,
                      const Eigen::VectorXd& f, Eigen::Matrix3Xd& g);
void velocity_from_psi(const GradientFrames& frames, const Eigen::Matrix3Xd& p, const Mesh& mesh,
                       const Eigen::VectorXd& psi, VelocityField& u);

}  // namespace kestrin::dec
