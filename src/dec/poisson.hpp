#pragma once
// The scalar Poisson problem on the vertices of a mesh, pinned (Dirichlet)
// vertices optional, solved by preconditioned conjugate gradients (the
// shared loop of pcg.hpp).
//
// With K = diag(star0) L = d0^T star1 d0 the stiffness (K approximates minus
// the Laplacian) and M = diag(star0) the lumped mass, a solve for the vertex
// values f finds x with K x = -M f on the free vertices and x = 0 on pinned
// ones. The operator A of the iteration is the free block of K with identity
// rows on pinned vertices. Without pins K is singular (it annihilates
// constants): the iteration then works in the zero-mean subspace.
//
// Preconditioners, the first that factors wins: a complete sparse Cholesky
// factor of K + sigma M (sigma a small shift, doubled up to seven times), an
// incomplete Cholesky factor with zero fill of A (diagonal shifted by
// alpha = 0, then 1e-3 * 2^k), and Jacobi scaling.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "dec/cg_outcome.hpp"
#include "dec/operators.hpp"
#include "dec/pcg.hpp"
#include "dec/solve_poll.hpp"

namespace kestrin::dec {

using RowSparse = Eigen::SparseMatrix<double, Eigen::RowMajor>;

enum class Preconditioner { Cholesky, IChol, Jacobi };

class ShiftedCholesky;  // shifted_cholesky.hpp
class IChol;            // ichol.hpp

class PoissonSolver {
public:
    // Builds the stiffness, the Jacobi scaling and the preconditioners;
    // never fails (a factor that cannot be completed is left out). A pinned
    // index at or past n_vertices is an internal fault.
    static PoissonSolver with_dirichlet(const Operators& ops, const std::vector<std::size_t>& pinned);

    PoissonSolver(PoissonSolver&&) noexcept;
    PoissonSolver& operator=(PoissonSolver&&) noexcept;
    ~PoissonSolver();

    std::size_t n() const { return n_; }
    const std::vector<std::size_t>& pinned() const { return pinned_; }
    const RowSparse& stiffness() const { return stiffness_; }
    const Eigen::VectorXd& mass() const { return mass_; }
    // The preconditioner in use, and (for tests) one forced among those built.
    Preconditioner preconditioner() const { return active_; }
    bool has(Preconditioner p) const;
    void force_preconditioner(Preconditioner p);  // internal fault when not built

    // Solves for `rhs` (n values f; internal fault otherwise) into `x`. With
    // `warm` x holds the starting iterate; without it x is resized and
    // zeroed. Allocates nothing once x and ws have size n. `poll` is asked
    // once per iteration; when it says stop, the loop ends (`cancelled`).
    CgOutcome solve_into(const Eigen::VectorXd& rhs, Eigen::VectorXd& x, bool warm, double tol, CgWorkspace& ws,
                         SolvePoll* poll = nullptr) const;
    // Value forms: a warm start of the wrong length is ignored.
    std::pair<Eigen::VectorXd, std::size_t> solve_from(const Eigen::VectorXd& rhs, const Eigen::VectorXd* x0,
                                                       double tol) const;
    Eigen::VectorXd solve(const Eigen::VectorXd& rhs) const;  // tol 1e-10, no warm start

    // Solves with the pinned entries of `values` as boundary values (u_b):
    // b = -M f - K u_b on free rows, the loop from zero without mean removal,
    // then x = 0 on pinned rows plus u_b. Needs a non-empty pinned set.
    CgOutcome solve_with_boundary_into(const Eigen::VectorXd& rhs, const Eigen::VectorXd& values, double tol,
                                       Eigen::VectorXd& x, CgWorkspace& ws) const;
    Eigen::VectorXd solve_with_boundary(const Eigen::VectorXd& rhs, const Eigen::VectorXd& values, double tol) const;

    // y = A x (pinned entries of x read as zero, identity on pinned rows).
    void apply_a_into(const Eigen::VectorXd& x, Eigen::VectorXd& y) const;
    Eigen::VectorXd apply_a(const Eigen::VectorXd& x) const;
    // z = P r with the active preconditioner (z may not alias r).
    void precondition_into(const Eigen::VectorXd& r, Eigen::VectorXd& z) const;
    std::function<Eigen::VectorXd(const Eigen::VectorXd&)> precond() const;

private:
    PoissonSolver() = default;
    // The solver as a system of the shared conjugate-gradient loop (pcg.hpp).
    struct System;
    // 10 n + 100: n steps suffice in exact arithmetic, the rest make up for
    // the conjugacy rounding loses.
    std::size_t max_iterations() const;
    std::size_t n_ = 0;
    RowSparse stiffness_;
    Eigen::VectorXd jacobi_, mass_;
    std::vector<std::size_t> pinned_;
    std::vector<std::uint8_t> is_pinned_;
    std::unique_ptr<ShiftedCholesky> chol_;
    std::unique_ptr<IChol> ichol_;
    Preconditioner active_ = Preconditioner::Jacobi;
};

}  // namespace kestrin::dec
