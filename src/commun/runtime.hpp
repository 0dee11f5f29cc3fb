// The shared asynchronous runtime: a pool of workers for command tasks, a pool
// of blocking threads for their file, keyring and network work, and timers.
// Both pools grow when every thread is busy, so a task that waits for blocking
// work (or for another task) never starves the others.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace velto {

class Reservoir;

// A timer that can be cancelled; cancelling after it fired does nothing.
class Minuterie {
 public:
  Minuterie() = default;
  explicit Minuterie(std::shared_ptr<std::atomic<bool>> annule) : annule_(std::move(annule)) {}
  void annuler() {
    if (annule_) annule_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> annule_;
};

class Runtime {
 public:
  // Created on first use, never destroyed (threads outlive static destructors).
  static Runtime& partage();

  // Runs a task on a worker.
  void lancer(std::function<void()> tache);

  // Runs blocking work on the blocking pool; the future gives its result (or
  // rethrows what it threw).
  template <typename F>
  auto bloquant(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto t = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = t->get_future();
    lancer_bloquant([t] { (*t)(); });
    return fut;
  }

  // Runs `tache` on a worker after `delai`.
  Minuterie apres(std::chrono::milliseconds delai, std::function<void()> tache);

  // Runs `f` to completion on the calling thread, inside the runtime's context:
  // what it hands to the pools runs there while this thread waits.
  template <typename F>
  auto executer_jusqua_fin(F&& f) {
    return std::forward<F>(f)();
  }

  void lancer_bloquant(std::function<void()> tache);

 private:
  Runtime();
  Reservoir* travailleurs_;
  Reservoir* bloquants_;
};

// An elastic thread pool: keeps `minimum` threads, adds one when a task arrives
// and every thread is busy (up to `maximum`), lets extra threads go after they
// have been idle for a while.
class Reservoir {
 public:
  Reservoir(std::size_t minimum, std::size_t maximum);
  void soumettre(std::function<void()> tache);

 private:
  struct Interne;
  Interne* d_;
};

}  // namespace velto
