// The helper threads behind parallel_for_chunks.
//
// One loop at a time is published in the pool: the job (body, range, chunk
// count, the caller's floating-point state) and a 64-bit ticket
//     epoch (32 bits) | helpers allowed (8) | back (12) | front (12),
// the chunks [front, back) being still unclaimed. The caller claims from the
// front and the helpers from the back, each by a compare-and-swap that moves
// its end; so with two threads the caller keeps the first rows and the
// helper the last ones from step to step, each in its own core's cache. A
// swap succeeds only while the ticket is unchanged, so a claim is always of
// the live loop, and the caller cannot publish the next loop before every
// claimed chunk has been counted in `done_`. The job is written before the
// ticket is stored (release) and read after a successful claim (acquire).
//
// The caller claims chunks like any helper and then waits only for `done_`
// to reach the chunk count: a helper that never woke claimed nothing and
// holds nothing up. Idle helpers watch the ticket for a short while (the
// loops of one step follow each other closely) and then sleep on `wake_`,
// which the caller bumps after every publication. The caller's own wait at
// the end spins for about one chunk and then sleeps too, giving its core to
// a helper the operating system had set aside.
//
// Whether helping paid is judged per loop, against what the caller alone
// would have taken (its own time per chunk times the chunk count). A loop
// that took a quarter longer than that lost time (a helper was descheduled
// in the middle of a chunk); a loop that gained nothing although the helpers
// were awake when it was published found them unable to run. Either is a
// miss, and the loops of the next few milliseconds run on the caller alone;
// each further miss doubles that time, up to a second, and a loop that pays
// resets it. A loop that merely gained nothing because the helpers had to
// be woken first (tens of microseconds on a virtual machine) is no miss:
// the helpers are awake for the loops that follow it; but a few such loops
// in a row mean the woken helpers do not get a core, and that is a miss.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "core/flush_subnormals.hpp"
#include "core/parallel.hpp"
#include "core/parallel_pool.hpp"

namespace kestrin {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long an idle helper watches for the next loop before it sleeps: longer
// than the serial stretches between the passes and steps of a run (so that a
// helper once running stays on its own core for the whole run instead of
// being woken, and perhaps placed behind the caller, at every loop), short
// enough that a helper of a finished run gives its core back at once. After
// kSpinNs it yields the processor at every look, so that a helper sharing a
// core with another thread leaves that thread the core.
constexpr std::int64_t kWatchNs = 500'000, kSpinNs = 50'000;
// Loops in a row that the helpers were asleep for and that gained nothing:
// beyond this the helpers are not getting a core, and that is a miss.
constexpr unsigned kColdStreak = 3;
// Back-off after a loop that did not pay: first, and at most.
constexpr std::int64_t kFirstBackoffNs = 2'000'000, kMaxBackoffNs = 1'000'000'000;

struct Ticket {
    static constexpr std::uint64_t kMask12 = 0xfff, kBack = std::uint64_t{1} << 12;
    static std::uint64_t make(std::uint32_t epoch, std::size_t helpers, std::size_t count) noexcept {
        return (std::uint64_t{epoch} << 32) | (std::uint64_t{helpers} << 24) | (std::uint64_t{count} << 12);
    }
    static std::size_t front(std::uint64_t t) noexcept { return t & kMask12; }
    static std::size_t back(std::uint64_t t) noexcept { return (t >> 12) & kMask12; }
    static std::size_t helpers(std::uint64_t t) noexcept { return (t >> 24) & 0xff; }
    // Helper `id` (1-based; the caller is 0) may claim a chunk of this loop.
    static bool open_to(std::uint64_t t, std::size_t id) noexcept { return front(t) < back(t) && id <= helpers(t); }
    // The ticket after `id` claims a chunk, and the chunk it claims.
    static std::uint64_t claimed(std::uint64_t t, std::size_t id) noexcept { return id == 0 ? t + 1 : t - kBack; }
    static std::size_t chunk(std::uint64_t t, std::size_t id) noexcept { return id == 0 ? front(t) : back(t) - 1; }
};

struct Job {
    detail::ChunkBody call = nullptr;
    void* body = nullptr;
    std::size_t n = 0, chunks = 1;
    FpControl fp = FpControl::current();
    Chunk chunk(std::size_t c) const noexcept { return Chunk{c, n * c / chunks, n * (c + 1) / chunks}; }
};

// Set on a thread while it runs a chunk of a shared loop: a loop started
// from inside one runs on that thread alone.
thread_local bool t_in_shared_loop = false;

struct Counters {
    std::atomic<std::uint64_t> inline_loops{0}, shared_loops{0}, helper_chunks{0}, misses{0};
} g_counters;

class Pool {
public:
    // Only one thread publishes at a time; others run their loops alone.
    bool try_own() noexcept { return owner_.try_lock(); }
    void disown() noexcept { owner_.unlock(); }

    bool backing_off() const noexcept { return backoff_until_ > now_ns(); }

    // Starts helpers up to `helpers` (fewer if threads cannot be made).
    std::size_t ensure_helpers(std::size_t helpers) noexcept;

    // Runs the loop with up to `helpers` helpers and judges whether it paid.
    void run(const Job& job, std::size_t helpers) noexcept;

private:
    void helper_main(std::size_t id) noexcept;
    // Claims and runs chunks of the loop in `t` (reloaded on every failed
    // claim) while any are open to `id`; returns how many it ran.
    std::size_t claim(std::uint64_t t, std::size_t id, std::int64_t* busy_ns) noexcept;

    std::mutex owner_;
    alignas(64) std::atomic<std::uint64_t> ticket_{0};
    alignas(64) std::atomic<std::uint32_t> done_{0};
    alignas(64) std::atomic<std::uint32_t> wake_{0};
    std::atomic<std::uint32_t> sleeping_{0};  // helpers waiting on wake_
    alignas(64) Job job_;
    std::size_t started_ = 0;  // helper threads, guarded by owner_
    std::uint32_t epoch_ = 0;
    std::int64_t backoff_until_ = 0, backoff_ns_ = kFirstBackoffNs;
    unsigned cold_streak_ = 0;
};

std::size_t Pool::claim(std::uint64_t t, std::size_t id, std::int64_t* busy_ns) noexcept {
    std::size_t ran = 0;
    while (Ticket::open_to(t, id)) {
        if (!ticket_.compare_exchange_weak(t, Ticket::claimed(t, id), std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            continue;
        const Job& job = job_;
        const std::size_t count = job.chunks;
        const std::int64_t start = busy_ns ? now_ns() : 0;
        {
            const FpControl::Scope fp(job.fp);
            t_in_shared_loop = true;
            job.call(job.body, job.chunk(Ticket::chunk(t, id)));
            t_in_shared_loop = false;
        }
        if (busy_ns) *busy_ns += now_ns() - start;
        ++ran;
        // Past this count the caller may return and publish the next loop:
        // nothing of this job is read after it.
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done_.notify_all();
        t = ticket_.load(std::memory_order_acquire);
    }
    return ran;
}

void Pool::helper_main(std::size_t id) noexcept {
    for (;;) {
        std::uint64_t t = ticket_.load(std::memory_order_acquire);
        if (Ticket::open_to(t, id)) {
            const std::size_t ran = claim(t, id, nullptr);
            if (ran) g_counters.helper_chunks.fetch_add(ran, std::memory_order_relaxed);
            continue;
        }
        bool open = false;
        const std::int64_t start = now_ns();
        bool yielding = false;
        for (unsigned spin = 1; !open; ++spin) {
            if (yielding)
                std::this_thread::yield();
            else
                cpu_relax();
            open = Ticket::open_to(ticket_.load(std::memory_order_acquire), id);
            if (spin % 64 == 0 || yielding) {
                const std::int64_t waited = now_ns() - start;
                if (waited > kWatchNs) break;
                yielding = waited > kSpinNs;
            }
        }
        if (open) continue;
        // Sleep until the next publication. The caller stores the ticket
        // before it bumps wake_, so a loop published after this load of
        // wake_ either shows in the ticket read next or ends the wait.
        const std::uint32_t w = wake_.load(std::memory_order_seq_cst);
        if (Ticket::open_to(ticket_.load(std::memory_order_seq_cst), id)) continue;
        sleeping_.fetch_add(1, std::memory_order_relaxed);
        wake_.wait(w, std::memory_order_seq_cst);
        sleeping_.fetch_sub(1, std::memory_order_relaxed);
    }
}

std::size_t Pool::ensure_helpers(std::size_t helpers) noexcept {
    if (started_ >= helpers) return helpers;
    // Helpers take no asynchronous signals: Ctrl-C and the like reach the
    // interpreter's threads, which handle them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (started_ < helpers) {
        try {
            std::thread(&Pool::helper_main, this, started_ + 1).detach();
        } catch (...) {
            break;  // no more threads to be had: run with those there are
        }
        ++started_;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return std::min(started_, helpers);
}

void Pool::run(const Job& job, std::size_t helpers) noexcept {
    const std::int64_t start = now_ns();
    const bool cold = sleeping_.load(std::memory_order_relaxed) > 0;
    job_ = job;
    done_.store(0, std::memory_order_relaxed);
    ++epoch_;
    ticket_.store(Ticket::make(epoch_, helpers, job.chunks), std::memory_order_seq_cst);
    wake_.fetch_add(1, std::memory_order_seq_cst);
    wake_.notify_all();

    std::int64_t busy = 0;
    const std::size_t own = claim(ticket_.load(std::memory_order_acquire), 0, &busy);

    // Wait for the chunks the helpers claimed: spin for about one of the
    // caller's chunks (a running helper finishes within that), then sleep.
    const auto count = static_cast<std::uint32_t>(job.chunks);
    const std::int64_t spin_until = now_ns() + (own ? busy / static_cast<std::int64_t>(own) : kSpinNs);
    std::uint32_t d = done_.load(std::memory_order_acquire);
    for (unsigned spin = 1; d != count; ++spin) {
        cpu_relax();
        d = done_.load(std::memory_order_acquire);
        if (d != count && spin % 64 == 0 && now_ns() > spin_until) {
            while ((d = done_.load(std::memory_order_acquire)) != count) done_.wait(d, std::memory_order_acquire);
        }
    }

    const std::int64_t elapsed = now_ns() - start;
    // Against what the caller alone would have taken, from its own chunks
    // (a loop the helpers ran entirely has paid): elapsed / (busy count / own).
    const std::int64_t alone = busy * static_cast<std::int64_t>(count), took = elapsed * static_cast<std::int64_t>(own);
    const bool gained = own == 0 || took < alone;
    cold_streak_ = gained || !cold ? 0 : cold_streak_ + 1;
    const bool miss = own > 0 && (4 * took >= 5 * alone || (!cold && !gained) || cold_streak_ >= kColdStreak);
    if (miss) {
        g_counters.misses.fetch_add(1, std::memory_order_relaxed);
        backoff_until_ = now_ns() + backoff_ns_;
        backoff_ns_ = std::min(2 * backoff_ns_, kMaxBackoffNs);
    } else {
        backoff_ns_ = kFirstBackoffNs;
    }
}

// The pool is made on first use and never destroyed: helpers may be asleep
// in it when the process exits. A forked child has none of the parent's
// helpers (and perhaps a mutex locked by a parent thread), so it drops the
// pool, runs on one thread (the workers of a forked process pool would
// otherwise each start a helper per core), and makes a new pool if the limit
// is raised there.
std::atomic<Pool*> g_pool{nullptr};
std::mutex g_pool_made;

void forget_pool_in_child() noexcept {
    g_pool.store(nullptr, std::memory_order_relaxed);
    new (&g_pool_made) std::mutex();
    detail::limit_forked_child();
}

// Registered when the library is loaded, so that the rule holds whether or
// not the parent has run a parallel loop.
[[maybe_unused]] const int g_fork_rule = pthread_atfork(nullptr, nullptr, forget_pool_in_child);

Pool& pool() {
    Pool* p = g_pool.load(std::memory_order_acquire);
    if (p) return *p;
    const std::lock_guard<std::mutex> lock(g_pool_made);
    p = g_pool.load(std::memory_order_relaxed);
    if (!p) {
        p = new Pool();
        g_pool.store(p, std::memory_order_release);
    }
    return *p;
}

void run_inline(const Job& job) noexcept {
    g_counters.inline_loops.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t c = 0; c < job.chunks; ++c) job.call(job.body, job.chunk(c));
}

}  // namespace

ParallelCounters parallel_counters() noexcept {
    return {g_counters.inline_loops.load(std::memory_order_relaxed),
            g_counters.shared_loops.load(std::memory_order_relaxed),
            g_counters.helper_chunks.load(std::memory_order_relaxed),
            g_counters.misses.load(std::memory_order_relaxed)};
}

namespace detail {

void run_chunks(std::size_t n, std::size_t chunks, ChunkBody call, void* body) noexcept {
    Job job;
    job.call = call;
    job.body = body;
    job.n = n;
    job.chunks = std::max<std::size_t>(chunks, 1);
    const std::size_t threads = parallel_threads();
    if (job.chunks <= 1 || job.chunks > kMaxChunks || threads <= 1 || t_in_shared_loop) return run_inline(job);
    Pool* p = nullptr;
    try {
        p = &pool();
    } catch (...) {
        return run_inline(job);  // no memory for the pool
    }
    if (!p->try_own()) return run_inline(job);
    if (p->backing_off()) {
        p->disown();
        return run_inline(job);
    }
    const std::size_t helpers = p->ensure_helpers(std::min(threads, job.chunks) - 1);
    if (helpers == 0) {
        p->disown();
        return run_inline(job);
    }
    g_counters.shared_loops.fetch_add(1, std::memory_order_relaxed);
    p->run(job, helpers);
    p->disown();
}

}  // namespace detail
}  // namespace kestrin
