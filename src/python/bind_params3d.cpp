// ActiveNematicParams3D: the validated 3D parameter record.
#include "core/numfmt.hpp"
#include "core/params3d.hpp"
#include "python/args.hpp"
#include "python/members.hpp"
#include "python/pickling.hpp"
#include "python/registration.hpp"

namespace kpy {
namespace {

using P = kestrin::ActiveNematicParams3D;

// A float argument that may also be None, which stores 0.0.
struct FloatOrNone {
    double value = 0.0;
};

bool convert(PyObject* o, const char* name, FloatOrNone& out) {
    if (o == Py_None) {
        out.value = 0.0;
        return true;
    }
    return kpy::convert(o, name, out.value);
}

constexpr auto kConstruct = sig("ActiveNematicParams3D", {"nx",
                                                          "ny",
                                                          "nz",
                                                          "dx",
                                                          "dt",
                                                          "k_r",
                                                          "gamma_r",
                                                          "zeta_eff",
                                                          "eta",
                                                          "a_landau",
                                                          "c_landau",
                                                          "b_landau",
                                                          "lambda_",
                                                          "k_l",
                                                          "gamma_l",
                                                          "xi_l",
                                                          "chi_ms",
                                                          "kappa_ch",
                                                          "a_ch",
                                                          "b_ch",
                                                          "m_l",
                                                          opt("chi_a", "0.0"),
                                                          opt("b0", "1.0"),
                                                          opt("omega_b", "1.0"),
                                                          opt("noise_amp", "0.0"),
                                                          opt("epsilon_a", "None"),
                                                          opt("e0", "None"),
                                                          opt("omega_e", "None")});
constexpr auto kDefaultTest = sig("default_test");
constexpr auto kValidate = sig("validate");

PyObject* construct(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    P p;
    FloatOrNone epsilon_a, e0, omega_e;
    if (!parse(kConstruct, args, nargs, kwnames, p.nx, p.ny, p.nz, p.dx, p.dt, p.k_r, p.gamma_r, p.zeta_eff, p.eta,
               p.a_landau, p.c_landau, p.b_landau, p.lambda_, p.k_l, p.gamma_l, p.xi_l, p.chi_ms, p.kappa_ch, p.a_ch,
               p.b_ch, p.m_l, p.chi_a, p.b0, p.omega_b, p.noise_amp, epsilon_a, e0, omega_e))
        return nullptr;
    p.epsilon_a = epsilon_a.value;
    p.e0 = e0.value;
    p.omega_e = omega_e.value;
    if (!unwrap_or_raise(p.validate())) return nullptr;
    return wrap(std::move(p));
}

PyObject* default_test(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse(kDefaultTest, args, nargs, kwnames)) return nullptr;
    return wrap(P::default_test());
}

PyObject* validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!parse(kValidate, args, nargs, kwnames)) return nullptr;
    if (!unwrap_or_raise(unwrap<P>(self).validate())) return nullptr;
    Py_RETURN_NONE;
}

// A setter whose conversion errors name the value "v"; it stores without
// validating (validate() is the explicit check).
template <auto M>
int set_v(PyObject* self, PyObject* value, void* closure) {
    if (!value) return refuse_delete(closure);
    if (!check_writable(self)) return -1;
    std::remove_cvref_t<decltype(unwrap<P>(self).*M)> v{};
    if (!kpy::convert(value, "v", v)) return -1;
    unwrap<P>(self).*M = v;
    return 0;
}

template <auto M>
constexpr PyGetSetDef rw_v(const char* name, const char* doc) {
    return {name, &get_member<P, M>, &set_v<M>, doc, const_cast<char*>(name)};
}

std::string repr_params(const P& p) {
    using namespace kestrin::fmt;
    return "ActiveNematicParams3D(nx=" + integer(p.nx) + ", ny=" + integer(p.ny) + ", nz=" + integer(p.nz) +
           ", zeta_eff=" + fixed(p.zeta_eff, 4) + ", a_eff=" + fixed(p.a_eff(), 4) + ", Pi=" + fixed(p.pi_number(), 4) +
           ")";
}

constexpr MethodSpec methods[] = {
    nullary<P, "a_eff", &P::a_eff>("Effective Landau parameter a_eff = a_landau - zeta_eff / 2."),
    nullary<P, "defect_length", &P::defect_length>("Defect length scale ld = sqrt(K_r / zeta_eff)."),
    nullary<P, "pi_number", &P::pi_number>("Dimensionless existence condition Pi = K_r / (Gamma_l * eta * K_l)."),
    nullary<P, "ch_coherence_length", &P::ch_coherence_length>(
        "Cahn-Hilliard coherence length xi_CH = sqrt(kappa_ch / a_ch)."),
    nullary<P, "phi_eq", &P::phi_eq>("Equilibrium lipid fraction phi_eq = sqrt(a_ch / b_ch)."),
    method<validate>(kValidate, "Validate that parameters are physically reasonable."),
    static_method<default_test>(kDefaultTest,
                                "Construct the default test parameter set (16x16x16 grid, active turbulent phase)."),
};

PyGetSetDef getset[] = {
    rw_v<&P::nx>("nx", "Vertices along x (the slowest index)."),
    rw_v<&P::ny>("ny", "Vertices along y."),
    rw_v<&P::nz>("nz", "Vertices along z (the fastest index)."),
    ro<P, &P::dx>("dx", "Grid spacing, the same on all three axes."),
    rw_v<&P::dt>("dt", "Time step."),
    ro<P, &P::k_r>("k_r", "Frank elastic constant K_r (one-constant approximation)."),
    ro<P, &P::gamma_r>("gamma_r", "Rotational mobility Gamma_r."),
    rw_v<&P::zeta_eff>("zeta_eff", "Activity."),
    ro<P, &P::eta>("eta", "Solvent viscosity."),
    ro<P, &P::a_landau>("a_landau", "Quadratic Landau-de Gennes coefficient."),
    ro<P, &P::c_landau>("c_landau", "Quartic Landau-de Gennes coefficient."),
    ro<P, &P::b_landau>("b_landau", "Cubic Landau-de Gennes coefficient."),
    ro<P, &P::lambda_>("lambda_", "Flow-alignment parameter."),
    rw_v<&P::noise_amp>("noise_amp", "Amplitude of the additive noise on Q (0 switches it off)."),
    ro<P, &P::chi_a>("chi_a", "Magnetic anisotropy of the rotating magnetic field."),
    ro<P, &P::b0>("b0", "Magnetic field strength."),
    ro<P, &P::omega_b>("omega_b", "Angular frequency of the magnetic field's rotation in the x-y plane."),
    ro<P, &P::k_l>("k_l", "Lipid-side elastic constant K_l."),
    ro<P, &P::gamma_l>("gamma_l", "Lipid-side mobility Gamma_l."),
    ro<P, &P::xi_l>("xi_l", "Lipid length scale xi_l."),
    ro<P, &P::chi_ms>("chi_ms", "Maier-Saupe coupling of phi to Tr Q^2."),
    ro<P, &P::kappa_ch>("kappa_ch", "Cahn-Hilliard gradient coefficient."),
    ro<P, &P::a_ch>("a_ch", "Cahn-Hilliard linear coefficient."),
    ro<P, &P::b_ch>("b_ch", "Cahn-Hilliard cubic coefficient."),
    ro<P, &P::m_l>("m_l", "Cahn-Hilliard mobility M_l."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Every member, the library-only settings included, in declaration order.
template <>
struct Pickle<P> {
    static constexpr double P::*reals[] = {&P::dx,
                                           &P::dt,
                                           &P::k_r,
                                           &P::gamma_r,
                                           &P::zeta_eff,
                                           &P::eta,
                                           &P::a_landau,
                                           &P::c_landau,
                                           &P::b_landau,
                                           &P::lambda_,
                                           &P::noise_amp,
                                           &P::chi_a,
                                           &P::b0,
                                           &P::omega_b,
                                           &P::epsilon_a,
                                           &P::e0,
                                           &P::omega_e,
                                           &P::k_l,
                                           &P::gamma_l,
                                           &P::xi_l,
                                           &P::chi_ms,
                                           &P::kappa_ch,
                                           &P::a_ch,
                                           &P::b_ch,
                                           &P::m_l,
                                           &P::kappa_w,
                                           &P::kappa_bar_g,
                                           &P::epsilon_ch,
                                           &P::disclination_fraction};
    static void save(StateWriter& w, const P& p) {
        w.flag(p.floor_override.has_value());
        w.f64(p.floor_override.value_or(0.0));
        w.u64(p.nx);
        w.u64(p.ny);
        w.u64(p.nz);
        for (auto m : reals) w.f64(p.*m);
    }
    static std::optional<P> load(StateReader& r) {
        P p;
        bool has_floor = false;
        double floor = 0.0;
        if (!r.flag(has_floor) || !r.f64(floor) || !r.u64(p.nx) || !r.u64(p.ny) || !r.u64(p.nz)) return std::nullopt;
        if (has_floor) p.floor_override = floor;
        for (auto m : reals)
            if (!r.f64(p.*m)) return std::nullopt;
        return p;
    }
};

bool add_params3d(PyObject* module) {
    ClassSpec desc{
        .name = "ActiveNematicParams3D",
        .doc = "All physical and numerical parameters for the 3D active nematic simulation.",
        .methods = methods,
        .getset = getset,
        .repr = &repr<P, &repr_params>,
        .ctor = constructor<&construct>(kConstruct),
        .pickle = picklable<P>(),
    };
    return add_class<P>(module, desc);
}

}  // namespace kpy
