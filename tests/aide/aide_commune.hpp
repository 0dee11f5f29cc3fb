// Helpers shared by the unit tests of several modules.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer run-time (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace velto::essais {

// Sets or removes an environment variable for the scope of one case, then puts
// the old value (or its absence) back. Given only a name, it leaves the value
// as it is for now and puts it back at the end.
class Variable {
 public:
  explicit Variable(const char* nom) : nom_(nom) {
    if (const char* v = std::getenv(nom)) ancienne_ = v;
  }
  Variable(const char* nom, std::optional<std::string> valeur) : Variable(nom) {
    if (valeur)
      ::setenv(nom, valeur->c_str(), 1);
    else
      ::unsetenv(nom);
  }
  ~Variable() {
    if (ancienne_)
      ::setenv(nom_, ancienne_->c_str(), 1);
    else
      ::unsetenv(nom_);
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* nom_;
  std::optional<std::string> ancienne_;
};

// The value of an environment variable, or "" when unset.
inline std::string env(const char* nom) {
  const char* v = std::getenv(nom);
  return v ? v : "";
}

// The bytes this process has allocated and not freed yet, large mapped blocks
// included: what it holds between two calls, whatever the allocator keeps
// resident (under AddressSanitizer, its own count).
inline std::size_t octets_alloues() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// What a shell command line writes on its standard output.
inline std::string sortie(const std::string& commande) {
  std::string r;
  FILE* p = ::popen(commande.c_str(), "r");
  if (!p) return r;
  char b[4096];
  while (auto n = std::fread(b, 1, sizeof b, p)) r.append(b, n);
  ::pclose(p);
  return r;
}

// Waits until `condition` holds and answers its last value. The ceiling only
// ends a wait for something that never comes, so it leaves room for a busy
// machine. The pauses between two looks grow from 5 ms to 100 ms, so that a
// costly condition (one that runs a command) does not load the machine.
template <typename F>
bool attendre(F condition, std::chrono::milliseconds plafond = std::chrono::seconds(30)) {
  const auto fin = std::chrono::steady_clock::now() + plafond;
  std::chrono::milliseconds pause(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= fin) return static_cast<bool>(condition());
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace velto::essais
