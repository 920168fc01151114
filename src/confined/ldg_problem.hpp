#pragma once
// The Landau-de Gennes Q field on a confined mesh. Q = [[q1, q2], [q2, -q1]],
// tr Q^2 = 2 (q1^2 + q2^2); bulk energy (a/2) tr Q^2 + (c/4) (tr Q^2)^2 and
// one-constant Frank energy K |grad Q|^2. A step advances
//     dQ/dt + u.grad Q = H / gamma + S,   H = K Laplacian Q - (a + c tr Q^2) Q,
// with the Frank term implicit (a mass-plus-stiffness solve per component)
// and the bulk, advection and co-rotation terms explicit; wall vertices are
// pinned to the anchored value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "mesh/confined_mesh.hpp"
#include "dec/cg_outcome.hpp"
#include "dec/dec_error.hpp"
#include "dec/operators.hpp"
#include "dec/pcg.hpp"
#include "dec/solve_poll.hpp"
#include "dec/surface_stokes.hpp"

namespace kestrin::confined {

// The dimensional constants of a confined run, from the active length la and
// the coherence length xi with K = 16384: a = -K/xi^2, c = K/xi^2 (so the
// equilibrium order is s0 = sqrt(-2a/c) = sqrt 2), zeta = K/la^2,
// eta = 128 sqrt 10.
struct ConfinedParams {
    double active_length = 0.0, coherence_length = 0.0;
    std::uint64_t resolution = 1;  // stored; nothing reads it
    double k_frank = 16384.0, a_landau = 0.0, c_landau = 0.0, gamma = 100.0, lambda = 1.0, zeta = 0.0,
           eta = 404.7715405015526, rho = 1.0, dt = 1e-4;

    static ConfinedParams from_lengths(double active_length, double coherence_length, std::uint64_t resolution);
    double s0() const;  // sqrt(-2 a / c)
    friend bool operator==(const ConfinedParams&, const ConfinedParams&) = default;
};

// The state: the two independent components per vertex.
struct QField {
    Eigen::VectorXd q1, q2;
    std::size_t n() const { return static_cast<std::size_t>(q1.size()); }
    static QField zeros(std::size_t n);
};

// Per-vertex 4-vectors, one column per vertex: Q gradients
// (dq1/dx, dq1/dy, dq2/dx, dq2/dy), velocity gradients
// (du_x/dx, du_y/dx, du_x/dy, du_y/dy).
using VertexGradients = Eigen::Matrix4Xd;

// The stress handed to the flow solver (s1, s2 symmetric traceless, s3
// antisymmetric).
using LdgStress = dec::Stress;

struct LdgStepOutcome {
    std::size_t iterations = 0;  // the larger of the two components' CG counts
    double change = 0.0;         // max |x - q|; NaN when any difference is not finite
    bool cg_non_finite = false;  // a CG stopped on non-finite data
    bool cg_broke_down = false;  // a CG broke down (CgOutcome::broke_down)
    bool cancelled = false;      // a SolvePoll stopped a CG; q was left as it was
};

struct DefectCharge {
    std::size_t triangle = 0;
    std::int32_t charge = 0;  // half units: +1 is a +1/2 disclination
    dec::Point2 centroid;
};

struct DefectCluster {
    double x = 0.0, y = 0.0;
    std::int32_t charge = 0;
};

struct DefectSummary {
    std::size_t n_plus = 0, n_minus = 0;
    double charge = 0.0;  // 0.5 * sum of the unmerged charges
    std::vector<DefectCluster> clusters;
};

class LdgProblem {
public:
    // Fails only when the operators cannot be assembled.
    static std::expected<LdgProblem, dec::DecError> build(mesh::ConfinedMesh2 mesh, const ConfinedParams& params,
                                                          double q_anchor);

    std::size_t n() const { return mass_.size() > 0 ? static_cast<std::size_t>(mass_.size()) : 0; }
    const ConfinedParams& params() const { return params_; }
    const mesh::ConfinedMesh2& mesh() const { return mesh_; }
    const dec::Operators& ops() const { return ops_; }
    double q_anchor() const { return q_anchor_; }
    const std::vector<std::uint8_t>& is_boundary() const { return is_boundary_; }
    const Eigen::VectorXd& mass() const { return mass_; }

    void apply_mass(const Eigen::VectorXd& x, Eigen::VectorXd& y) const;
    // (M + c K_stiff) x on free rows, identity on boundary rows.
    void apply(const Eigen::VectorXd& x, double c, Eigen::VectorXd& y) const;
    // Jacobi-preconditioned CG of apply(., c) x = b, x the warm start (wall
    // rows keep it), through the shared loop and its rules (dec/pcg.hpp): a
    // non-finite b leaves NaN in the free unknowns, a non-finite residual
    // norm or p.Ap stops the loop, both reporting non_finite; a b out of
    // scale is solved scaled by a power of two; a p.Ap too small to divide
    // by is a breakdown. `poll` is asked once per iteration
    // (CgOutcome::cancelled).
    dec::CgOutcome cg(const Eigen::VectorXd& b, Eigen::VectorXd& x, double c, double tol,
                      dec::SolvePoll* poll = nullptr);

    void molecular_field(const QField& q, QField& h) const;
    double free_energy(const QField& q) const;
    void q_gradients(const QField& q, VertexGradients& g) const;
    void corotational(const QField& q, const VertexGradients& G, QField& s) const;
    // `masked` flags vertices (n bytes) where H and the gradients count as
    // zero; flags past its end count as unmasked.
    void beris_edwards_stress_masked(const QField& q, const std::vector<std::uint8_t>& masked, LdgStress& s);
    void velocity_gradients_from_psi(const Eigen::VectorXd& psi, VertexGradients& G) const;

    // A step stopped by `poll` leaves q as it was (`cancelled`).
    LdgStepOutcome step_passive(QField& q, double dt, double tol, dec::SolvePoll* poll = nullptr);
    // u: one column (u_x, u_y[, u_z]) per vertex; only the first two rows are read.
    LdgStepOutcome step_active_with_du(QField& q, const Eigen::Matrix3Xd& u, const VertexGradients& G, double dt,
                                       double tol, dec::SolvePoll* poll = nullptr);
    // Vertices whose explicit update r_k was not finite in the last step
    // (1 per such vertex), for the run-away diagnostics.
    const std::vector<std::uint8_t>& non_finite_updates() const { return bad_update_; }
    // Passive steps (tol 1e-10 for each solve) until the change drops below
    // `tol` or n steps are done: (steps taken, last change); +inf for n = 0.
    std::pair<std::size_t, double> relax(QField& q, std::size_t n, double dt, double tol);

    void impose_anchoring(QField& q) const;
    QField random_state(std::uint64_t seed) const;
    std::vector<DefectCharge> defect_charges(const QField& q) const;
    DefectSummary defect_summary(const QField& q, double merge) const;
    const Eigen::VectorXd& local_h() const { return local_h_; }

private:
    // One vertex's factored normal equations of the psi Hessian fit: the
    // eliminated 5x5 matrix (multipliers below the diagonal) and the row
    // swap taken at each column; ok = false when a pivot fell below 1e-14.
    struct PsiFit {
        std::array<double, 25> lu{};
        std::array<std::uint8_t, 5> swap{};
        bool ok = false;
    };
    using RowMajorSparse = Eigen::SparseMatrix<double, Eigen::RowMajor>;

    LdgProblem() = default;
    void build_tables();
    void build_psi_fits();
    // cg() for the right-hand side already in cg_.b.
    dec::CgOutcome frank_solve(Eigen::VectorXd& x, double c, double tol, dec::SolvePoll* poll);
    // Solves both components from r1_, r2_ into q: the shared tail of the steps.
    LdgStepOutcome implicit_frank_solve(QField& q, double dt, double tol, dec::SolvePoll* poll);

    ConfinedParams params_;
    mesh::ConfinedMesh2 mesh_;
    dec::Operators ops_;
    std::vector<std::array<double, 2>> anchor_;
    std::vector<std::uint8_t> is_boundary_;
    Eigen::VectorXd mass_, lap_diag_, local_h_;
    dec::Adjacency neighbours_;  // sorted 2-ring, the vertex itself excluded
    double q_anchor_ = 1.0;
    // Built once: L by rows (the same sums as the column form, taken per
    // row), the per-triangle gradients of the three hat functions with the
    // triangle's area (0 when degenerate), each vertex's accumulated area, and
    // the factored 5x5 fits of the psi Hessian.
    RowMajorSparse lap_rows_;
    std::vector<std::array<dec::Point2, 3>> hat_gradients_;
    std::vector<double> triangle_area_;
    Eigen::VectorXd gradient_area_;
    std::vector<PsiFit> psi_fit_;
    // Work vectors, sized n at build and reused by every step.
    Eigen::VectorXd jacobi_, r1_, r2_, x1_, x2_;
    dec::CgWorkspace cg_;
    VertexGradients grad_;
    QField rot_, h_;
    std::vector<std::uint8_t> bad_update_;
};

}  // namespace kestrin::confined
