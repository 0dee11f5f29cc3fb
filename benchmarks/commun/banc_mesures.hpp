// What the scaling benchmarks measure besides time: the peak resident size of
// the process, started again where a step begins, and the median of rounds.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace velto::bancs {

// A "Vm…:" line of /proc/self/status, in KiB.
inline long statut_kio(std::string_view champ) {
  std::ifstream f("/proc/self/status");
  for (std::string l; std::getline(f, l);)
    if (l.starts_with(champ)) return std::stol(l.substr(champ.size()));
  return -1;
}

// The peak resident size so far (VmHWM), in KiB.
inline long pic_kio() { return statut_kio("VmHWM:"); }

// Starts the peak resident size again from the current size.
inline void remettre_pic() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The median of at least one value (the mean of the middle two of an even count).
inline double mediane(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace velto::bancs
