// ActiveNematicParams3D: the validated 3D parameter record.
#include "core/params3d_table.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/records.hpp"
#include "python/registration.hpp"

namespace kpy {
namespace {

using P = kestrin::ActiveNematicParams3D;

using Record = ValidatedRecord<P>;

// Offers the same derived-quantity methods as the 2D record, but there is no zeta_field property,
// so all of this record's members come from its table.
constexpr MethodSpec methods[] = {
    nullary<P, "a_eff", &P::a_eff>("Effective Landau parameter a_eff = a_landau - zeta_eff / 2."),
    nullary<P, "defect_length", &P::defect_length>("Defect length scale ld = sqrt(K_r / zeta_eff)."),
    nullary<P, "pi_number", &P::pi_number>("Dimensionless existence condition Pi = K_r / (Gamma_l * eta * K_l)."),
    nullary<P, "ch_coherence_length", &P::ch_coherence_length>(
        "Cahn-Hilliard coherence length xi_CH = sqrt(kappa_ch / a_ch)."),
    nullary<P, "phi_eq", &P::phi_eq>("Equilibrium lipid fraction phi_eq = sqrt(a_ch / b_ch)."),
    Record::validate_method("Validate that parameters are physically reasonable."),
    Record::default_test("Construct the default test parameter set (16x16x16 grid, active turbulent phase)."),
};

}  // namespace

// Same sequence as the 2D registration: build the spec, install Record's constructor, register.
// False means add_class failed.
bool add_params3d(PyObject* module) {
    // Setters name a refused value "v".
    ClassSpec desc =
        record_class<P, "v">("All physical and numerical parameters for the 3D active nematic simulation.", methods);
    desc.ctor = Record::constructor();
    return add_class<P>(module, desc);
}

}  // namespace kpy
