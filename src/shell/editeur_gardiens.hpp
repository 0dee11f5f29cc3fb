// What may still write into the editor profiles once their windows are gone:
// the web contexts being let go, and this program's child processes (the web
// engine's) seen holding a file of a profile open, until they have ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velto::shell {

// A child process, told apart from a later one that reuses its number.
struct ProcessusEnfant {
  int pid = 0;
  std::uint64_t debut = 0;  // start time, in clock ticks since boot
  friend bool operator==(const ProcessusEnfant&, const ProcessusEnfant&) = default;
};

// The running child processes of this program that hold a file under
// `dossier` (or the folder itself) open.
std::vector<ProcessusEnfant> enfants_tenant(const std::filesystem::path& dossier);

// Process-wide, any thread. `n` web contexts of destroyed editor windows are
// being let go.
void annoncer_liberations(std::size_t n);
// One of them goes now: the processes that hold `profil` open are noted
// first, while they still hold it.
void noter_liberation(const std::filesystem::path& profil);
// Notes the processes that hold `racine` open, forgets the noted ones that
// have ended, and answers whether a context is still being let go or a noted
// process still runs.
bool profils_tenus(const std::filesystem::path& racine);

}  // namespace velto::shell
