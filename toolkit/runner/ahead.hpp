// Running work ahead of the thread that reports it: the runner's cases run
// `jobs` at a time, each in its own thread on the same spawn-and-pump path
// as a case run alone, while GoogleTest reports them one after another, in
// its order, from the main thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace clicorpus {

template <typename Result>
class Ahead {
  public:
    // Computes work(0), work(1), ... work(count - 1), in that order, `jobs`
    // at a time, never more than `window` past the last result taken.
    Ahead(std::size_t count, std::function<Result(std::size_t)> work, unsigned jobs, std::size_t window)
        : work_(std::move(work)), results_(count), window_(window) {
        for (unsigned j = 0; j < jobs; ++j) workers_.emplace_back([this] { Work(); });
    }
    ~Ahead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto &w : workers_) w.join();
    }
    Ahead(const Ahead &) = delete;
    Ahead &operator=(const Ahead &) = delete;

    // The result of work(i), once it is done; nothing if it was taken before.
    std::optional<Result> Take(std::size_t i) {
        std::unique_lock lock(mutex_);
        if (i >= results_.size() || taken_.count(i)) return std::nullopt;
        front_ = std::max(front_, i);
        changed_.notify_all();
        changed_.wait(lock, [&] { return results_[i].has_value(); });
        taken_.insert(i);
        std::optional<Result> r = std::move(results_[i]);
        results_[i].reset();
        return r;
    }

  private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (next_ < results_.size() && next_ <= front_ + window_); });
            if (stop_) return;
            const std::size_t i = next_++;
            lock.unlock();
            Result r = work_(i);
            lock.lock();
            results_[i] = std::move(r);
            changed_.notify_all();
        }
    }

    std::function<Result(std::size_t)> work_;
    std::vector<std::optional<Result>> results_;
    std::set<std::size_t> taken_;
    std::size_t window_, next_ = 0, front_ = 0;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> workers_;
};

}  // namespace clicorpus
