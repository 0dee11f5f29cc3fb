/*
 * Submitted tasks wait in a queue guarded by the pool's mutex, and detached threads take them from
 * the front, releasing the mutex while a task runs. A pool adds a thread when its idle ones are
 * fewer than its queued tasks. Delayed tasks stay in a time-ordered map until a single timer
 * thread passes them to the worker pool. The runtime, its pools and the timer are never freed,
 * because the detached threads keep using them.
 */
#include "commun/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace velto {

struct Reservoir::Interne {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> file;
  std::size_t minimum, maximum;
  // `fils` counts live threads and `libres` those in the wait, both changed under `m`.
  std::size_t fils = 0, libres = 0;

  // Called with `m` held. Counting the thread here, before it runs, lets the next submission see
  // it.
  void demarrer_fil() {
    ++fils;
    std::thread([this] { boucle(); }).detach();
  }

  void boucle() {
    std::unique_lock l(m);
    for (;;) {
      ++libres;
      // The condition is tested before sleeping, so a task queued before this thread took the lock
      // needs no signal.
      bool reveil = cv.wait_for(l, std::chrono::seconds(10), [this] { return !file.empty(); });
      --libres;
      if (!reveil) {
        if (fils > minimum) {
          --fils;
          return;
        }
        continue;
      }
      auto t = std::move(file.front());
      file.pop_front();
      l.unlock();
      try {
        t();
      } catch (...) {
        // A task's failure is its own; the pool keeps serving.
      }
      // Destroys the task's captures while unlocked: a destructor that submits to this pool would
      // otherwise deadlock on `m`.
      t = nullptr;
      l.lock();
    }
  }
};

Reservoir::Reservoir(std::size_t minimum, std::size_t maximum) : d_(new Interne) {
  d_->minimum = minimum;
  d_->maximum = std::max(minimum, maximum);
}

void Reservoir::soumettre(std::function<void()> tache) {
  std::lock_guard l(d_->m);
  d_->file.push_back(std::move(tache));
  // A signalled thread counts as idle until it wakes, hence the comparison with the queue's
  // length: 1 idle thread and 2 queued tasks start another.
  if (d_->libres < d_->file.size() && d_->fils < d_->maximum) d_->demarrer_fil();
  d_->cv.notify_one();
}

namespace {

// One thread keeps the pending timers in order and hands each due one to the
// worker pool.
class Minuteur {
 public:
  explicit Minuteur(Runtime& rt) : rt_(rt) {
    std::thread([this] { boucle(); }).detach();
  }
  void ajouter(std::chrono::steady_clock::time_point quand, std::shared_ptr<std::atomic<bool>> annule,
               std::function<void()> tache) {
    std::lock_guard l(m_);
    en_attente_.emplace(quand, Entree{std::move(annule), std::move(tache)});
    cv_.notify_one();
  }

 private:
  struct Entree {
    std::shared_ptr<std::atomic<bool>> annule;
    std::function<void()> tache;
  };
  void boucle() {
    std::unique_lock l(m_);
    for (;;) {
      if (en_attente_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto quand = en_attente_.begin()->first;
      if (std::chrono::steady_clock::now() < quand) {
        cv_.wait_until(l, quand);
        // Looping rereads the first entry, so an earlier timer added meanwhile goes first.
        continue;
      }
      auto e = std::move(en_attente_.begin()->second);
      en_attente_.erase(en_attente_.begin());
      l.unlock();
      if (!e.annule->load()) {
        auto annule = e.annule;
        rt_.lancer([annule, t = std::move(e.tache)] {
          // Tested again because the timer can be cancelled while its task waits in the pool.
          if (!annule->load()) t();
        });
      }
      l.lock();
    }
  }
  Runtime& rt_;
  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, Entree> en_attente_;
};

Minuteur& minuteur() {
  static auto* m = new Minuteur(Runtime::partage());
  return *m;
}

}  // namespace

Runtime::Runtime() {
  // hardware_concurrency() may answer 0 when the count is unknown.
  std::size_t coeurs = std::max(2u, std::thread::hardware_concurrency());
  travailleurs_ = new Reservoir(coeurs, 256);
  bloquants_ = new Reservoir(0, 512);
}

Runtime& Runtime::partage() {
  static auto* rt = new Runtime();
  return *rt;
}

void Runtime::lancer(std::function<void()> tache) { travailleurs_->soumettre(std::move(tache)); }
void Runtime::lancer_bloquant(std::function<void()> tache) { bloquants_->soumettre(std::move(tache)); }

Minuterie Runtime::apres(std::chrono::milliseconds delai, std::function<void()> tache) {
  auto annule = std::make_shared<std::atomic<bool>>(false);
  minuteur().ajouter(std::chrono::steady_clock::now() + delai, annule, std::move(tache));
  return Minuterie(annule);
}

}  // namespace velto
