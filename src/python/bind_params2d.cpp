// ActiveNematicParams: the validated 2D parameter record.
#include "core/params2d_table.hpp"
#include "python/toolkit/args.hpp"
#include "python/toolkit/members.hpp"
#include "python/toolkit/records.hpp"
#include "python/registration.hpp"

namespace kpy {
namespace {

using kestrin::ActiveNematicParams;
using P = ActiveNematicParams;

using Record = ValidatedRecord<P>;

// Returns None while no field is stored; otherwise a one-dimensional array whose length is the
// stored field's size, built from its data by new_array inside guarded. A failed readability check
// returns nullptr at once.
PyObject* get_zeta_field(PyObject* self, void*) {
    if (!check_readable(self)) return nullptr;
    const auto& z = unwrap<P>(self).zeta_field;
    if (!z) Py_RETURN_NONE;
    return guarded([&] { return new_array(z->data(), {static_cast<npy_intp>(z->size())}); });
}

// Deleting the attribute is refused. An empty array clears the field. A non-empty one must pass
// the layout and grid checks before it replaces the stored field. The whole record is then
// validated, and a failure there becomes a ValueError.
int set_zeta_field(PyObject* self, PyObject* value, void* closure) {
    if (!value) return refuse_delete(closure);
    if (!check_writable(self)) return -1;
    return guarded([&]() -> int {
        NdArray<1> arr;
        if (!convert(value, "arr", arr)) return -1;
        P& p = unwrap<P>(self);
        // Size zero is the clearing case: assigning numpy.array([]) resets the optional, so the
        // getter then returns None.
        if (arr.size() == 0) {
            p.zeta_field.reset();
        } else {
            const int flags = PyArray_FLAGS(arr.arr());
            // Both checks must pass: the array must be contiguous in either C or Fortran order,
            // and it must be aligned. A strided view fails here.
            if (!(flags & (NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS)) || !(flags & NPY_ARRAY_ALIGNED)) {
                PyErr_SetString(PyExc_ValueError, "zeta_field must be contiguous");
                return -1;
            }
            // zeta_field_misfit compares the length, widened to uint64, with nx and ny. Any
            // message it returns becomes the ValueError text. The old field is kept, because the
            // assignment comes only after this check.
            if (auto misfit =
                    kestrin::params2d_checks::zeta_field_misfit(static_cast<std::uint64_t>(arr.size()), p.nx, p.ny)) {
                PyErr_SetString(PyExc_ValueError, misfit->c_str());
                return -1;
            }
            p.zeta_field = arr.values();
        }
        // The new field stays stored even when the record as a whole is invalid.
        if (auto ok = p.validate(); !ok) {
            PyErr_SetString(PyExc_ValueError, ("invalid params after set_zeta_field: " + ok.error().debug()).c_str());
            return -1;
        }
        return 0;
    });
}

// Each nullary entry exposes a member function of the record as a Python method under the quoted
// name. The two Record entries add the preset constructor and validate.
constexpr MethodSpec methods[] = {
    Record::default_test("Preset parameters for tests and demos (64x64 grid, dx 1, dt 0.01, zeta_eff 2, a_eff -1.5)."),
    Record::validate_method("Validate that parameters are physically reasonable."),
    nullary<P, "a_eff", &P::a_eff>("Effective Landau parameter a_eff = a_landau - zeta_eff / 2."),
    nullary<P, "phi_eq", &P::phi_eq>("Equilibrium lipid fraction phi_eq = sqrt(a_ch / b_ch)."),
    nullary<P, "ch_coherence_length", &P::ch_coherence_length>(
        "Cahn-Hilliard coherence length xi_CH = sqrt(kappa_ch / a_ch)."),
    nullary<P, "defect_length", &P::defect_length>("Defect length scale ld = sqrt(K_r / zeta_eff)."),
    nullary<P, "pi_number", &P::pi_number>("Dimensionless existence condition Pi = K_r / (Gamma_l * eta * K_l)."),
};

// The closure is the name string, which refuse_delete receives when a caller tries to delete the
// attribute.
constexpr PyGetSetDef kZetaField = {
    "zeta_field", &get_zeta_field, &set_zeta_field,
    "Spatial activity field (1-D float64, length nx*ny) or None; assign an empty array to clear it.",
    const_cast<char*>("zeta_field")};

}  // namespace

// Builds the class from the record's table, the methods above and the zeta_field property. It
// installs Record's constructor and then registers the class, returning add_class's result.
bool add_params2d(PyObject* module) {
    ClassSpec desc = record_class<P>("All physical and numerical parameters for the active nematic simulation.",
                                     methods, {kZetaField});
    desc.ctor = Record::constructor();
    return add_class<P>(module, desc);
}

}  // namespace kpy
