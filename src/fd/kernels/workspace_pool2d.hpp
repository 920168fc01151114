#pragma once
// Workspaces kept between the stand-alone calls of a 2D building block.
//
// Sizing a workspace touches fresh pages for every buffer (a large share of a
// call's time on big grids) and rebuilds its per-shape coefficients (kernel
// spectra, propagators). A process-wide pool per workspace type keeps a few
// of them: a call takes a workspace of its grid out of the pool, or makes a
// new one when none is free, and puts it back when done. Workspaces rebuild
// their coefficients whenever the parameters they depend on change, so a
// kept workspace gives the same bits as a fresh one.
//
// One mutex guards the pool's list and nothing else: calls from several
// threads each hold their own workspace while they compute. The pool keeps
// at most kWorkspacePoolSize workspaces; putting one back into a full pool
// drops the least recently returned.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrin::fd {

inline constexpr std::size_t kWorkspacePoolSize = 4;

template <class Workspace>
class WorkspacePool {
public:
    // A workspace of the grid nx x ny for the caller alone, returned to the
    // pool when the lease ends.
    class Lease {
    public:
        Lease(WorkspacePool& pool, std::uint64_t nx, std::uint64_t ny) : pool_(pool), ws_(pool.take(nx, ny)) {
            if (!ws_) ws_ = std::make_unique<Workspace>(nx, ny);
        }
        ~Lease() { pool_.give_back(std::move(ws_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Workspace& operator*() const { return *ws_; }

    private:
        WorkspacePool& pool_;
        std::unique_ptr<Workspace> ws_;
    };

    static WorkspacePool& instance() {
        static WorkspacePool pool;  // never destroyed before the last call returns
        return pool;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }

private:
    std::unique_ptr<Workspace> take(std::uint64_t nx, std::uint64_t ny) {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if ((*it)->nx() == nx && (*it)->ny() == ny) {
                std::unique_ptr<Workspace> ws = std::move(*it);
                kept_.erase(it);
                return ws;
            }
        }
        return nullptr;
    }

    void give_back(std::unique_ptr<Workspace> ws) noexcept {
        if (!ws) return;
        std::unique_ptr<Workspace> dropped;  // freed outside the lock
        std::lock_guard lock(mutex_);
        try {
            kept_.push_front(std::move(ws));
        } catch (...) {
            return;  // out of memory for the list node: the workspace is freed
        }
        if (kept_.size() > kWorkspacePoolSize) {
            dropped = std::move(kept_.back());
            kept_.pop_back();
        }
    }

    mutable std::mutex mutex_;
    std::list<std::unique_ptr<Workspace>> kept_;  // most recently returned first
};

// A workspace leased by a physics step on its first step on a grid and
// held until the step object ends (or its grid changes).
template <class Workspace>
class LeasedWorkspace {
public:
    Workspace& on(std::uint64_t nx, std::uint64_t ny) {
        if (!lease_ || (**lease_).nx() != nx || (**lease_).ny() != ny) {
            lease_.reset();  // back to the pool before taking another
            lease_.emplace(WorkspacePool<Workspace>::instance(), nx, ny);
        }
        return **lease_;
    }
    // The workspace held now, or null.
    const Workspace* current() const { return lease_ ? &**lease_ : nullptr; }

private:
    std::optional<typename WorkspacePool<Workspace>::Lease> lease_;
};

// Runs run(workspace, out) once on a workspace of field's grid from the pool
// and returns the new Out: the allocating form of a workspace's solve, step
// or apply, touching no fresh pages but those of its result on a repeated
// call.
template <class Workspace, class Out, class Field, class Run>
Out run_in_kept_workspace(const Field& field, Run&& run) {
    typename WorkspacePool<Workspace>::Lease ws(WorkspacePool<Workspace>::instance(), field.nx(), field.ny());
    Out out;
    run(*ws, out);
    return out;
}

}  // namespace kestrin::fd
