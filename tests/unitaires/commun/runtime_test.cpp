/*
 * Exercises the shared Runtime with blocking jobs that hand back a future, launched tasks that
 * return nothing, a function run on the calling thread, and timers. The tests take the same
 * instance from Runtime::partage(), so work left behind by one would run beside the next. Results
 * travel through futures, a promise, or a mutex and condition variable in state that the tasks own
 * together with the test.
 */
#include "commun/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BloquantDonneLeResultatOuLException) {
  auto& rt = Runtime::partage();
  auto f = rt.bloquant([] { return std::string("fait"); });
  EXPECT_EQ(f.get(), "fait");
  auto v = rt.bloquant([] {});
  v.get();
  auto e = rt.bloquant([]() -> int { throw std::runtime_error("échec"); });
  EXPECT_THROW(e.get(), std::runtime_error);
}

// The function may block its own thread on pool work: the job gives 41, the caller adds 1.
TEST(Runtime, ExecuterJusquaFinSurLeFilAppelant) {
  auto& rt = Runtime::partage();
  const auto appelant = std::this_thread::get_id();
  int r = rt.executer_jusqua_fin([&] {
    EXPECT_EQ(std::this_thread::get_id(), appelant);
    return rt.bloquant([] { return 41; }).get() + 1;
  });
  EXPECT_EQ(r, 42);
}

TEST(Runtime, UneTacheQuiEchoueNArretePasLesTravailleurs) {
  auto& rt = Runtime::partage();
  // Enough failures to empty a pool sized on the cores if each one cost it a thread: 16 for 8
  // cores. hardware_concurrency() may return 0, hence the floor of 2.
  const unsigned n = 2 * std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) rt.lancer([] { throw std::runtime_error("tâche en échec"); });
  std::promise<int> p;
  auto f = p.get_future();
  rt.lancer([&p] { p.set_value(7); });
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

// More tasks than cores, each waiting first for a task of its own and then for
// blocking work that only finishes once every blocking job has started: the
// pools must grow instead of starving.
TEST(Runtime, AttentesEnCascadeSansInterblocage) {
  auto& rt = Runtime::partage();
  // The worker pool stops growing at 256 threads; stay well below that.
  const int n = int(std::min(3u * std::max(2u, std::thread::hardware_concurrency()) + 1, 100u));
  struct Etat {
    std::mutex m;
    std::condition_variable cv;
    int bloquants_demarres = 0, finis = 0, reussis = 0;
  };
  // Shared ownership keeps the mutex alive for late tasks if the assertion below leaves the test
  // early.
  auto etat = std::make_shared<Etat>();
  for (int i = 0; i < n; ++i) {
    rt.lancer([etat, n, &rt] {
      auto enfant = std::make_shared<std::promise<int>>();
      auto f = enfant->get_future();
      rt.lancer([enfant] { enfant->set_value(1); });
      bool ok = f.wait_for(20s) == std::future_status::ready;
      // No job can finish until all n run at once, so a pool held below n threads makes them
      // return false after 20 s.
      auto b = rt.bloquant([etat, n] {
        std::unique_lock l(etat->m);
        ++etat->bloquants_demarres;
        etat->cv.notify_all();
        return etat->cv.wait_for(l, 20s, [&] { return etat->bloquants_demarres == n; });
      });
      // 30 s outlasts the job's own 20 s, so its false answer arrives as a result.
      ok = ok && b.wait_for(30s) == std::future_status::ready && b.get();
      std::lock_guard l(etat->m);
      ++etat->finis;
      etat->reussis += ok;
      etat->cv.notify_all();
    });
  }
  std::unique_lock l(etat->m);
  ASSERT_TRUE(etat->cv.wait_for(l, 60s, [&] { return etat->finis == n; })) << etat->finis << "/" << n;
  EXPECT_EQ(etat->reussis, n);
}

TEST(Runtime, MinuteriesApresLeurDelaiEtAnnulees) {
  auto& rt = Runtime::partage();
  struct Etat {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, std::chrono::steady_clock::duration>> tirs;
  };
  auto etat = std::make_shared<Etat>();
  // Read before any timer is armed, so a measured delay cannot come out shorter than the one asked
  // for.
  const auto depart = std::chrono::steady_clock::now();
  auto tir = [etat, depart](int n) {
    return [etat, depart, n] {
      std::lock_guard l(etat->m);
      etat->tirs.emplace_back(n, std::chrono::steady_clock::now() - depart);
      etat->cv.notify_all();
    };
  };
  // Armed out of order, so the order of firing can only come from the delays. The handles of 1, 2
  // and 3 are dropped at once, and that must not cancel them.
  rt.apres(300ms, tir(3));
  Minuterie annulee = rt.apres(150ms, tir(99));
  rt.apres(100ms, tir(1));
  rt.apres(200ms, tir(2));
  annulee.annuler();
  {
    // The lock is released before the sleep, or a stray firing could not record itself.
    std::unique_lock l(etat->m);
    ASSERT_TRUE(etat->cv.wait_for(l, 10s, [&] { return etat->tirs.size() >= 3; }));
  }
  std::this_thread::sleep_for(200ms);  // time for a wrongly kept timer to show
  std::lock_guard l(etat->m);
  ASSERT_EQ(etat->tirs.size(), 3u);
  const std::chrono::milliseconds delais[] = {100ms, 200ms, 300ms};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(etat->tirs[i].first, i + 1);
    EXPECT_GE(etat->tirs[i].second, delais[i]) << i;
  }
  // Cancelling a timer that already fired is harmless.
  annulee.annuler();
  Minuterie().annuler();
}

}  // namespace
}  // namespace velto
