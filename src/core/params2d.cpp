/*
 * Builds the 2D record's preset and derived lengths; validate wraps the first message the field
 * table reports in KError::invalid.
 */
#include "core/params2d.hpp"

#include <cmath>

#include "core/params2d_table.hpp"

namespace kestrin {

ActiveNematicParams ActiveNematicParams::default_test() { return records::preset_record<ActiveNematicParams>(); }

double ActiveNematicParams::phi_eq() const { return std::sqrt(a_ch / b_ch); }
double ActiveNematicParams::ch_coherence_length() const { return std::sqrt(kappa_ch / a_ch); }
// The absolute value keeps negative activity, which validation allows, from giving NaN.
double ActiveNematicParams::defect_length() const { return std::sqrt(k_r / std::abs(zeta_eff)); }

KStatus ActiveNematicParams::validate() const {
    if (auto failure = records::first_failure(*this)) return std::unexpected(KError::invalid(std::move(*failure)));
    return {};
}

}  // namespace kestrin
