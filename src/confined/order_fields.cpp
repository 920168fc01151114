/*
 * Lifts the pointwise order and director-angle formulas to whole Q fields: one template walks the
 * paired q1 and q2 arrays and applies the scalar formula at each vertex.
 */
#include "confined/order_fields.hpp"

#include "confined/ldg_problem.hpp"
#include "core/internal_fault.hpp"

namespace kestrin::confined {

namespace {
template <double (*F)(double, double)>
Eigen::VectorXd per_vertex(const QField& q) {
    // Unequal component lengths are an internal fault, raised before the output is sized.
    require(q.q1.size() == q.q2.size(), "Q field components of different lengths");
    Eigen::VectorXd out(q.q1.size());
    for (Eigen::Index i = 0; i < out.size(); ++i) out[i] = F(q.q1[i], q.q2[i]);
    return out;
}
}  // namespace

Eigen::VectorXd order_parameter(const QField& q) { return per_vertex<&order_parameter>(q); }
Eigen::VectorXd director_angle(const QField& q) { return per_vertex<&director_angle>(q); }

}  // namespace kestrin::confined
