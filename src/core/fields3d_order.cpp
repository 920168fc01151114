// Eigenvalue observables of the 3D order tensor: per vertex from the
// iterative symmetric solver, the means of a snapshot record from the closed
// form (core/order3d_sums.hpp), which agrees with it to a few 1e-15 of the
// tensor's largest eigenvalue magnitude and is far faster.
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "core/fields3d.hpp"
#include "core/order3d_sums.hpp"

namespace kestrin {
namespace {

struct Eigen3 {
    double min, mid, max;
};

// The eigenvalues of the full tensor at one vertex, ascending, by the
// iterative symmetric solver (the plain trigonometric form loses about 1e-8
// on an exactly uniaxial tensor, whose two equal eigenvalues make the
// cubic's discriminant vanish; the closed form of the means avoids that by
// deflation). A vertex with a non-finite component has no ordering: all
// three are NaN, and the solver is not called.
Eigen3 eigenvalues_at(const double* q) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (int c = 0; c < 5; ++c)
        if (!std::isfinite(q[c])) return {nan, nan, nan};
    Eigen::Matrix3d m;
    m << q[0], q[1], q[2], q[1], q[3], q[4], q[2], q[4], -(q[0] + q[3]);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(m, Eigen::EigenvaluesOnly);
    const Eigen::Vector3d& ev = es.eigenvalues();  // ascending
    return {ev[0], ev[1], ev[2]};
}

double order_s(const Eigen3& e) { return 1.5 * e.max; }
double order_p(const Eigen3& e) { return e.mid - e.min; }

template <class F>
std::vector<double> per_vertex(const QField3D& q, F f) {
    std::vector<double> out(q.len());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = f(eigenvalues_at(q.data() + 5 * k));
    return out;
}

}  // namespace

std::vector<double> QField3D::scalar_order_s() const { return per_vertex(*this, order_s); }

std::vector<double> QField3D::biaxiality_p() const { return per_vertex(*this, order_p); }

double QField3D::mean_s() const { return order_means().mean_s; }

QField3D::OrderMeans QField3D::order_means() const {
    const OrderSums sums = order_sums_3d(data(), len());
    const double n = static_cast<double>(len());
    return {sums.s / n, sums.p / n};
}

}  // namespace kestrin
