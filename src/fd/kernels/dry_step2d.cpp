// The vector helpers (core/simd and the templated formulas) return wide
// vectors by value; all of them are inlined into the sweep, so the calling
// convention this warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "fd/kernels/dry_step2d.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/stencil.hpp"
#include "core/internal_fault.hpp"
#include "core/parallel.hpp"
#include "core/simd/dispatch.hpp"
#include "fd/kernels/beris_edwards2d_point.hpp"

// One Runge-Kutta step as a single pipelined sweep over the rows.
//
// Every stage is a five-point stencil of the previous stage's argument, so
// stage s at row r needs the argument of stage s at rows r-1, r, r+1 only.
// The sweep walks a time index t and at each t evaluates
//   stage 1 at row t, stage 2 at row t-1, stage 3 at row t-2, stage 4 at row t-3,
// keeping the stage arguments a2 = q + (h/2) k1, a3 = q + (h/2) k2,
// a4 = q + h k3 in rings of three rows and the partial sums
// ((k1 + 2 k2) + 2 k3) in a ring of four. The state is read and written once
// per step while every intermediate row stays in cache; evaluating the stages
// as separate field-wide passes moves several full fields through memory per
// stage instead.
//
// Rows in the rings are stored component by component (all q1 of the row,
// then all q2), each component block framed by one halo value on either side
// (c[-1] = c[ny-1], c[ny] = c[0]), so the periodic wrap in y needs no special
// column and a whole row is evaluated a vector of vertices at a time with
// unit-stride loads; the lanes past the last column fall into padding and are
// never used. The state rows are de-interleaved into a ring of five as they
// enter the sweep, and stage 4 interleaves the new state again as it writes it.
//
// Bands of rows: the sweep runs over a band of rows b .. e-1 (the whole grid,
// or one band per thread). Rows are indexed by a "virtual" row
// v = b-3 .. e+2 mapped to v mod nx, and stages 1 to 3 are also evaluated on
// the rows outside the band (a few redundant rows per band), so that the
// rings already hold the neighbours when stage 4 reaches rows b and e-1; for
// the whole grid these are the rows across the periodic wrap in x. Stage 4
// writes row r in place at t = r + 3, so the state rows the band reads from
// outside itself (b-4 .. b-1 and e .. e+3) may already be overwritten, by
// this band across the wrap or by a neighbouring band running at the same
// time: their original values are saved before any band starts. Copies of
// one row under different virtual indices are computed from identical
// inputs, so grids with fewer than four rows need no special case.
//
// Two bands on two threads. The mean order parameter must be the one chain
// of additions of 2 |q| in vertex order, which cannot be split. The first
// band adds its own terms as the whole-grid sweep does; the second band only
// writes its terms 2 |q| to a buffer and publishes each finished row. When
// the first band is done it carries its chain on over those rows as they
// arrive. The adds are bound by their latency, so the first band is given
// fewer rows, about enough that the chain over the second band's rows ends
// when that band does.

// Bit-identity with the field-wide composition (molecular_field, scale, add):
// every value goes through exactly the same operations in the same order, on
// vector lanes or scalars alike; no multiply-add is contracted; the mean order
// parameter adds its terms in vertex order. The Laplacian's division by dx^2
// becomes a multiplication by 1/dx^2 only when dx^2 is a power of two whose
// reciprocal is a normal number, where both are the correctly rounded value
// of the same real number.

namespace kestrin::fd {
namespace {

using simd::load;
using simd::store;

// ---- row storage -------------------------------------------------------------

// A row stored by component: c1[j] = q1 and c2[j] = q2 of column j, with the
// halo c[-1] = c[ny-1] and c[ny] = c[0].
struct SoaRow {
    double* c1;
    double* c2;
};

// Values per component block: 8 in front (the halo at the end of them keeps
// the columns 64-byte aligned), the columns rounded up to whole vectors, 8
// behind for the halo and the last vector's overrun. A block size that is a
// multiple of 4 KiB is moved off it, so that a store to one block does not
// stall the next load at the same offset of another (a false store-to-load
// dependence on the low address bits).
inline std::size_t block_size(std::size_t ny) {
    std::size_t b = 8 + (ny + 7) / 8 * 8 + 8;
    return b % 256 == 0 ? b + 8 : b;
}

// Rings of rows: stage arguments, partial sums, state rows entering the
// sweep, the saved state rows next to the band (four before it, four after
// it), one row of noise in both layouts and one of |q|^2 for the mean order
// parameter.
constexpr std::size_t kRingArg = 3, kRingAcc = 4, kRingState = 5, kSaved = 8;
constexpr std::size_t kRowA2 = 0, kRowA3 = kRowA2 + kRingArg, kRowA4 = kRowA3 + kRingArg, kRowAcc = kRowA4 + kRingArg,
                      kRowState = kRowAcc + kRingAcc, kRowSaved = kRowState + kRingState,
                      kRowNoise = kRowSaved + kSaved, kRowNoiseSoa = kRowNoise + 1, kRowNsq = kRowNoiseSoa + 1,
                      kRowsTotal = kRowNsq + 1;
constexpr std::size_t kAlign = 8;  // doubles per 64 bytes

inline void set_halo(SoaRow r, std::size_t ny) {
    r.c1[-1] = r.c1[ny - 1];
    r.c1[ny] = r.c1[0];
    r.c2[-1] = r.c2[ny - 1];
    r.c2[ny] = r.c2[0];
}

template <class Isa>
[[gnu::always_inline]] inline void deinterleave(const double* src, SoaRow dst, std::size_t ny) {
    using V = typename Isa::V;
    std::size_t j = 0;
    for (; j + Isa::lanes <= ny; j += Isa::lanes) {
        V a, b;
        simd::load_pairs(src + 2 * j, a, b, simd::Lanes<V>{});
        store(dst.c1 + j, a);
        store(dst.c2 + j, b);
    }
    for (; j < ny; ++j) {
        dst.c1[j] = src[2 * j];
        dst.c2[j] = src[2 * j + 1];
    }
}

// ---- one stage on one row ----------------------------------------------------

struct Rk4Coeffs {
    LandauCoeffs landau;
    double gamma, half_h, h, sixth_h;
};

enum class Stage { First, Middle, Last };

// The mean order parameter of the new state is a sum of 2 |q| in vertex
// order: a chain of dependent additions behind one square root per vertex,
// and the square root is slow (a few cycles per value at any vector width).
// Stage 4 only stores |q|^2 of its row; the stages of the next rows take the
// square roots one vector at a time, alongside their own independent
// arithmetic, and write 2 |q| back over |q|^2. The additions trail one vector
// behind and read from memory, so neither waits for a fresh square root.
//
// A band whose terms another thread adds (Chain false) only converts |q|^2
// to 2 |q| in place and leaves the additions to that thread.
template <bool Chain>
struct MeanFeed {
    double* row = nullptr;  // |q|^2, or 2 |q| below `converted`; null: nothing pending
    std::size_t converted = 0;
    std::size_t added = 0;
    double sum = 0.0;

    template <class Isa>
    [[gnu::always_inline]] void advance(std::size_t end) {
        if (!row) return;
        if constexpr (Chain)
            for (; added < converted; ++added) sum += row[added];
        if (converted + Isa::lanes <= end) {
            store(row + converted, 2.0 * Isa::sqrt(load<typename Isa::V>(row + converted)));
            converted += Isa::lanes;
        }
    }

    [[gnu::always_inline]] void finish(std::size_t end) {
        if (!row) return;
        if constexpr (Chain) {
            for (; added < converted; ++added) sum += row[added];
            for (; added < end; ++added) sum += 2.0 * std::sqrt(row[added]);
            converted = added;
        } else {
            for (; converted < end; ++converted) row[converted] = 2.0 * std::sqrt(row[converted]);
        }
    }
};

// `up`, `mid`, `dn` hold the stage argument at rows i-1, i, i+1 and `q0` the
// state of row i at the start of the step.
//   First:  next = q0 + coef k;  acc = k
//   Middle: next = q0 + coef k;  acc = acc + 2 k
//   Last:   out = (q0 + (h/6)(acc + k)) [+ noise], written interleaved, and
//           |out|^2 of every vertex into nsq_out
// with k = Gamma_r H of the argument. `feed`, when given, advances the mean up
// to column feed_end.
//
// Everything is held by value: run() works on a local copy, so the compiler
// can keep pointers, coefficients and the running sum in registers across the
// stores of the loop instead of reloading them for fear of aliasing.
template <Stage S, bool Noisy, bool Chain, class Isa, class Lap>
struct StageRow {
    SoaRow up, mid, dn, q0, acc, next, noise;
    double* out;
    double* nsq_out;
    MeanFeed<Chain>* feed;
    std::size_t feed_end;
    Rk4Coeffs c;
    double coef;
    Lap lap;

    template <class T>
    [[gnu::always_inline]] void at(std::size_t j) const {
        const T q1 = load<T>(mid.c1 + j), q2 = load<T>(mid.c2 + j);
        const T nsq = norm_sq(q1, q2);
        const T l1 =
            lap(lap5_sum(q1, load<T>(dn.c1 + j), load<T>(up.c1 + j), load<T>(mid.c1 + j + 1), load<T>(mid.c1 + j - 1)));
        const T l2 =
            lap(lap5_sum(q2, load<T>(dn.c2 + j), load<T>(up.c2 + j), load<T>(mid.c2 + j + 1), load<T>(mid.c2 + j - 1)));
        const T k1 = c.gamma * molecular_component(c.landau, l1, q1, nsq);
        const T k2 = c.gamma * molecular_component(c.landau, l2, q2, nsq);
        if constexpr (S == Stage::First) {
            store(next.c1 + j, load<T>(q0.c1 + j) + coef * k1);
            store(next.c2 + j, load<T>(q0.c2 + j) + coef * k2);
            store(acc.c1 + j, k1);
            store(acc.c2 + j, k2);
        } else if constexpr (S == Stage::Middle) {
            store(next.c1 + j, load<T>(q0.c1 + j) + coef * k1);
            store(next.c2 + j, load<T>(q0.c2 + j) + coef * k2);
            store(acc.c1 + j, load<T>(acc.c1 + j) + k1 * 2.0);
            store(acc.c2 + j, load<T>(acc.c2 + j) + k2 * 2.0);
        } else {
            T n1 = load<T>(q0.c1 + j) + c.sixth_h * (load<T>(acc.c1 + j) + k1);
            T n2 = load<T>(q0.c2 + j) + c.sixth_h * (load<T>(acc.c2 + j) + k2);
            if constexpr (Noisy) {
                n1 = n1 + load<T>(noise.c1 + j);
                n2 = n2 + load<T>(noise.c2 + j);
            }
            if constexpr (sizeof(T) == sizeof(double)) {
                out[2 * j] = n1;
                out[2 * j + 1] = n2;
            } else {
                simd::store_pairs(out + 2 * j, n1, n2, simd::Lanes<T>{});
            }
            if (nsq_out) store(nsq_out + j, norm_sq(n1, n2));
        }
    }

    // Stages 1 to 3 run whole vectors into the padding and then refresh the
    // halo of the argument they wrote; stage 4 writes the caller's state, so
    // it stops at the last column.
    [[gnu::always_inline]] void run(std::size_t ny) const {
        using V = typename Isa::V;
        const StageRow self = *this;
        const bool feeding = feed != nullptr;
        MeanFeed<Chain> f = feeding ? *feed : MeanFeed<Chain>{};
        std::size_t j = 0;
        bool feed_now = true;
        for (; j + Isa::lanes <= ny; j += Isa::lanes) {
            self.at<V>(j);
            if (feeding && feed_now) f.template advance<Isa>(feed_end);
            feed_now = !feed_now;
        }
        if constexpr (S == Stage::Last) {
            for (; j < ny; ++j) self.at<double>(j);
        } else {
            if (j < ny) self.at<V>(j);
            set_halo(next, ny);
        }
        if (feeding) {
            f.finish(feed_end);
            *feed = f;
        }
    }
};

// ---- the pipelined step ------------------------------------------------------

// Ring slot of virtual row v >= -5.
inline std::size_t slot(std::int64_t v, std::size_t n) { return static_cast<std::size_t>(v + 60) % n; }

inline std::int64_t wrap(std::int64_t v, std::int64_t nx) { return ((v % nx) + nx) % nx; }

// A row stored by component in a band's buffers: k-th row of two blocks.
inline SoaRow buffer_row(double* rows, std::size_t block, std::size_t k) {
    return SoaRow{rows + 2 * k * block + kAlign, rows + (2 * k + 1) * block + kAlign};
}

struct SweepArgs {
    double* q;  // interleaved state, nx*ny vertices, updated in place
    std::int64_t nx;
    std::size_t ny;
    double dx;
    const ActiveNematicParams* p;
    LangevinNoise* noise;  // null without noise
};

// The rows b .. e-1 one sweep writes, and where its mean order parameter
// terms go.
struct Band {
    std::int64_t begin, end;
    double* rows;  // kRowsTotal rows of two blocks, 64-byte aligned
    // Chain false: 2 |q| of row begin + i is written to terms[i ny ..], and
    // published is set to i + 1 (release) once that row is complete.
    double* terms = nullptr;
    std::atomic<std::size_t>* published = nullptr;
    // False: no mean order parameter is formed (the sweep returns 0).
    bool mean = true;
};

// The original state rows b-4 .. b-1 and e .. e+3 (mod nx) in the band's
// saved rows, before any sweep writes the state (values are only moved).
template <class Isa>
[[gnu::always_inline]] inline void save_band_edges(const SweepArgs& a, const Band& band) {
    const std::size_t ny = a.ny, block = block_size(ny);
    for (std::size_t k = 0; k < kSaved; ++k) {
        const std::int64_t v = k < kSaved / 2 ? band.begin - 4 + static_cast<std::int64_t>(k)
                                              : band.end + static_cast<std::int64_t>(k - kSaved / 2);
        const SoaRow dst = buffer_row(band.rows, block, kRowSaved + k);
        deinterleave<Isa>(a.q + static_cast<std::size_t>(wrap(v, a.nx)) * 2 * ny, dst, ny);
        set_halo(dst, ny);
    }
}

// One Runge-Kutta step of the band's rows; with Chain, returns the sum over
// the band's vertices, in vertex order, of 2 |q| of the new state.
template <bool Noisy, bool Chain, class Isa, class Lap>
[[gnu::always_inline]] inline double rk4_sweep(const SweepArgs& a, const Band& band, Lap lap, const Rk4Coeffs& c) {
    const std::int64_t b = band.begin, e = band.end;
    const std::size_t ny = a.ny, len = 2 * ny, block = block_size(ny);
    auto row = [&](std::size_t k) { return buffer_row(band.rows, block, k); };

    // State row at virtual index v as it was at the start of the step.
    auto state = [&](std::int64_t v) {
        if (v < b) return row(kRowSaved + static_cast<std::size_t>(v - (b - 4)));
        if (v >= e) return row(kRowSaved + kSaved / 2 + static_cast<std::size_t>(v - e));
        return row(kRowState + slot(v, kRingState));
    };
    auto fetch = [&](std::int64_t v) {
        if (v < b || v >= e) return;
        const SoaRow dst = state(v);
        deinterleave<Isa>(a.q + static_cast<std::size_t>(v) * len, dst, ny);
        set_halo(dst, ny);
    };
    auto arg = [&](std::size_t base, std::int64_t v) { return row(base + slot(v, kRingArg)); };
    auto acc = [&](std::int64_t v) { return row(kRowAcc + slot(v, kRingAcc)); };

    double* noise_pairs = row(kRowNoise).c1;  // 2*ny values fit in the row's two blocks
    const SoaRow noise = row(kRowNoiseSoa);
    // Columns of a pending row whose mean terms stage 1 adds; stage 2 the rest.
    const std::size_t feed_split = ny / (2 * Isa::lanes) * Isa::lanes;
    MeanFeed<Chain> feed;
    std::size_t feed_row = 0;  // band row of the pending terms
    auto publish_finished = [&] {
        if constexpr (!Chain)
            if (feed.row && feed.converted == ny) band.published->store(feed_row + 1, std::memory_order_release);
    };
    for (std::int64_t t = b - 3; t <= e + 2; ++t) {
        fetch(t + 1);
        {
            const std::int64_t v = t;
            StageRow<Stage::First, false, Chain, Isa, Lap>{state(v - 1),   state(v), state(v + 1), state(v), acc(v),
                                                           arg(kRowA2, v), {},       nullptr,      nullptr,  &feed,
                                                           feed_split,     c,        c.half_h,     lap}
                .run(ny);
        }
        if (const std::int64_t v = t - 1; v >= b - 2 && v <= e + 1) {
            StageRow<Stage::Middle, false, Chain, Isa, Lap>{arg(kRowA2, v - 1),
                                                            arg(kRowA2, v),
                                                            arg(kRowA2, v + 1),
                                                            state(v),
                                                            acc(v),
                                                            arg(kRowA3, v),
                                                            {},
                                                            nullptr,
                                                            nullptr,
                                                            &feed,
                                                            ny,
                                                            c,
                                                            c.half_h,
                                                            lap}
                .run(ny);
            publish_finished();
        }
        if (const std::int64_t v = t - 2; v >= b - 1 && v <= e)
            StageRow<Stage::Middle, false, Chain, Isa, Lap>{arg(kRowA3, v - 1),
                                                            arg(kRowA3, v),
                                                            arg(kRowA3, v + 1),
                                                            state(v),
                                                            acc(v),
                                                            arg(kRowA4, v),
                                                            {},
                                                            nullptr,
                                                            nullptr,
                                                            nullptr,
                                                            0,
                                                            c,
                                                            c.h,
                                                            lap}
                .run(ny);
        if (const std::int64_t v = t - 3; v >= b && v < e) {
            if constexpr (Noisy) {
                // Drawn row by row in vertex order: the same numbers as one
                // draw over the whole field, since every row holds whole pairs.
                a.noise->fill_pairs(std::span<double>(noise_pairs, len), a.p->noise_amp, c.h);
                deinterleave<Isa>(noise_pairs, noise, ny);
            }
            feed_row = static_cast<std::size_t>(v - b);
            double* nsq = !band.mean ? nullptr : Chain ? row(kRowNsq).c1 : band.terms + feed_row * ny;
            StageRow<Stage::Last, Noisy, Chain, Isa, Lap>{arg(kRowA4, v - 1),
                                                          arg(kRowA4, v),
                                                          arg(kRowA4, v + 1),
                                                          state(v),
                                                          acc(v),
                                                          {},
                                                          noise,
                                                          a.q + static_cast<std::size_t>(v) * len,
                                                          nsq,
                                                          nullptr,
                                                          0,
                                                          c,
                                                          0.0,
                                                          lap}
                .run(ny);
            feed.row = nsq;
            feed.converted = feed.added = 0;
        }
    }
    // The last row has no later stages to ride along with.
    if (feed.row)
        while (feed.converted + Isa::lanes <= ny) feed.template advance<Isa>(ny);
    feed.finish(ny);
    publish_finished();
    return feed.sum;
}

// The sweep for one instruction set; simd::dispatch compiles an entry point
// per set and variant (noise on or off, own chain of the mean or terms for
// another band, exact or general division by dx^2).
template <class Isa>
struct Rk4Sweep {
    template <bool Noisy, bool Chain, class Lap>
    static double run(const SweepArgs& a, const Band& band, Lap lap, const Rk4Coeffs& c, std::bool_constant<Noisy>,
                      std::bool_constant<Chain>) {
        return rk4_sweep<Noisy, Chain, Isa>(a, band, lap, c);
    }
};

template <class Isa>
struct SaveBandEdges {
    static void run(const SweepArgs& a, const Band& band) { save_band_edges<Isa>(a, band); }
};

// Rows of the first of two bands. With a sweep cost C and a chain cost A per
// vertex, a share s of the rows balances the first thread, s C for its band
// plus (1-s) A for the chain over the other band's terms, against the second
// thread, (1-s) C: s = (C - A) / (2C - A). Measured on a 2-core AVX-512
// machine, C is about 4.7 ns (5.2 ns at 512 columns) and an addition of the
// chain about 0.55 ns, so s is about 0.47; the second band also runs a few
// percent slower per row, since it stores its terms to memory.
// Below 2 kMinBandRows rows the redundant rows at the band edges (six of
// stage 1, four of stage 2, two of stage 3 per band) would outweigh the gain.
constexpr std::int64_t kFirstBandShareNum = 47, kFirstBandShareDen = 100;
constexpr std::int64_t kMinBandRows = 16;
// The sweep's cost per vertex on one core (above), which decides with the
// grain of the parallel loop whether a grid is worth a second thread: from
// about 130^2 vertices.
constexpr double kSweepNsPerVertex = 4.7;

// Waits until `published` exceeds `row`. The other band normally publishes a
// row every few microseconds, so the wait spins; when the machine has more
// runnable threads than cores the other band may be descheduled, and the
// wait then yields its core instead of spinning through a time slice.
inline void wait_for_row(const std::atomic<std::size_t>& published, std::size_t row) {
    for (unsigned spins = 0; published.load(std::memory_order_acquire) <= row; ++spins) {
        if (spins < 4096) {
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

struct StepBuffers {
    double* rows[2];  // each kRowsTotal rows, 64-byte aligned
    double* terms;    // nx*ny values, or null when the grid is never split
    bool mean;        // whether the mean order parameter is formed
};

// Draws of the second band: from a copy of the generator advanced past the
// first band's vertices (one pair of words per vertex), after which the
// caller's generator continues from where that copy ends.
struct SecondBandNoise {
    LangevinNoise gen;
    SweepArgs args;
    SecondBandNoise(const SweepArgs& a, std::int64_t first_rows)
        : gen(a.noise ? *a.noise : LangevinNoise{}), args(a), skip(2 * static_cast<std::uint64_t>(first_rows) * a.ny) {
        if (a.noise) args.noise = &gen;
    }
    SecondBandNoise(const SecondBandNoise&) = delete;  // args points into it
    SecondBandNoise& operator=(const SecondBandNoise&) = delete;
    // On the second band's thread, before its sweep.
    void advance() {
        if (args.noise) gen.discard(skip);
    }
    void hand_back(const SweepArgs& a) const {
        if (a.noise) *a.noise = gen;
    }

private:
    std::uint64_t skip;
};

// The step over the whole grid, or over two bands on two threads when there
// are two threads and rows enough. The noise is one stream drawn row by row in
// vertex order; the second band draws from a copy of the generator advanced
// past the first band's draws (one pair of words per vertex), and the
// generator then continues from where that copy ends.
template <class Lap>
double rk4_lap(const SweepArgs& a, Lap lap, const Rk4Coeffs& c, const StepBuffers& buf) {
    const std::int64_t nx = a.nx;
    const std::size_t ny = a.ny;
    auto sweep = [&](const SweepArgs& args, const Band& band, auto chain) {
        return args.noise ? simd::dispatch<Rk4Sweep>(args, band, lap, c, std::true_type{}, chain)
                          : simd::dispatch<Rk4Sweep>(args, band, lap, c, std::false_type{}, chain);
    };
    if ((buf.mean && !buf.terms) || nx < 2 * kMinBandRows ||
        parallel_chunks(static_cast<std::size_t>(nx) * ny, 2, kSweepNsPerVertex) < 2) {
        const Band whole{0, nx, buf.rows[0], nullptr, nullptr, buf.mean};
        simd::dispatch<SaveBandEdges>(a, whole);
        return sweep(a, whole, std::true_type{});
    }
    if (!buf.mean) {
        // Without the mean the bands are independent and equal in cost.
        const std::int64_t half = nx / 2;
        const Band first{0, half, buf.rows[0], nullptr, nullptr, false},
            second{half, nx, buf.rows[1], nullptr, nullptr, false};
        simd::dispatch<SaveBandEdges>(a, first);
        simd::dispatch<SaveBandEdges>(a, second);
        SecondBandNoise other(a, half);
        parallel_for_chunk_count(2, 2, [&](const Chunk& chunk) noexcept {
            if (chunk.index == 0) {
                sweep(a, first, std::true_type{});
            } else {
                other.advance();
                sweep(other.args, second, std::true_type{});
            }
        });
        other.hand_back(a);
        return 0.0;
    }
    const std::int64_t mid = nx * kFirstBandShareNum / kFirstBandShareDen;
    // On a cache line of its own: the second band writes it once per row, and
    // the first thread's stack around it must not move with it.
    struct alignas(64) Progress {
        std::atomic<std::size_t> rows{0};
    } progress;
    std::atomic<std::size_t>& published = progress.rows;
    const Band first{0, mid, buf.rows[0]}, second{mid, nx, buf.rows[1], buf.terms, &published};
    simd::dispatch<SaveBandEdges>(a, first);
    simd::dispatch<SaveBandEdges>(a, second);
    SecondBandNoise other(a, mid);

    // The chain of the first band carried on over the second band's terms,
    // row by row as they are published. The running sum is a local, kept in
    // a register: through the captured reference it would be stored and
    // reloaded at every addition (the terms are doubles that might alias it).
    double sum = 0.0;
    bool carried = false;
    auto carry = [&] {
        const auto rows = static_cast<std::size_t>(nx - mid);
        double s = sum;
        for (std::size_t r = 0; r < rows; ++r) {
            wait_for_row(published, r);
            const double* t = buf.terms + r * ny;
            for (std::size_t j = 0; j < ny; ++j) s += t[j];
        }
        sum = s;
    };
    // Set when the second band's sweep begins. The first band's thread
    // waits for the second band's rows only when another thread has already
    // begun them; otherwise (one thread, or a helper that has not come yet)
    // the second band may still be waiting for this very thread, and the
    // chain is carried on after the loop instead.
    std::atomic<bool> second_started{false};
    parallel_for_chunk_count(2, 2, [&](const Chunk& chunk) noexcept {
        if (chunk.index == 0) {
            sum = sweep(a, first, std::true_type{});
            if (second_started.load(std::memory_order_acquire)) {
                carry();
                carried = true;
            }
        } else {
            second_started.store(true, std::memory_order_release);
            other.advance();
            sweep(other.args, second, std::false_type{});
        }
    });
    if (!carried) carry();
    other.hand_back(a);
    return sum;
}

double rk4(const SweepArgs& a, const StepBuffers& buf) {
    const ActiveNematicParams& p = *a.p;
    const double h = p.dt, dx2 = a.dx * a.dx;
    const Rk4Coeffs c{LandauCoeffs(p), p.gamma_r, h / 2.0, h, h / 6.0};
    if (reciprocal_is_exact(dx2)) return rk4_lap(a, MultiplyByReciprocal{1.0 / dx2}, c, buf);
    return rk4_lap(a, DivideBy{dx2}, c, buf);
}

// Doubles of one band's row buffers, a whole number of 64-byte lines.
std::size_t band_rows_size(std::uint64_t ny) {
    return checked_storage(kRowsTotal, block_size(static_cast<std::size_t>(ny)), 2);
}

}  // namespace

void Cartesian2DDry::reserve(const QField2D& q) {
    if (q.empty()) return;
    // The row buffers of two bands, and one extra 64-byte line so that they
    // can start on a line boundary.
    const std::size_t need = 2 * band_rows_size(q.ny()) + kAlign;
    if (rows_.size() < need) rows_.resize(need);
    if (report_mean_ && q.nx() >= 2 * kMinBandRows && terms_.size() < q.size() / 2) terms_.resize(q.size() / 2);
}

StepStats Cartesian2DDry::step(QField2D& q, double /*t*/) {
    reserve(q);
    if (q.empty()) return StepStats::with_mean_s(q.mean_order_param());

    double* rows = rows_.data();
    rows += (kAlign - reinterpret_cast<std::uintptr_t>(rows) / sizeof(double) % kAlign) % kAlign;
    const SweepArgs a{
        q.data(),      static_cast<std::int64_t>(q.nx()), static_cast<std::size_t>(q.ny()), q.dx(), &params_,
        active_noise()};
    const StepBuffers buf{{rows, rows + band_rows_size(q.ny())},
                          q.nx() >= 2 * kMinBandRows && terms_.size() >= q.size() / 2 ? terms_.data() : nullptr,
                          report_mean_};
    const double sum = rk4(a, buf);
    if (!report_mean_) return StepStats{};
    return StepStats::with_mean_s(sum / static_cast<double>(q.nx() * q.ny()));
}

}  // namespace kestrin::fd
