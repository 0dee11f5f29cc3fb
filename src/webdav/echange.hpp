// The one exchange operation every cloud request goes through: a request, its
// answer, why no answer came, and the port that carries them (libcurl or the
// shared HTTP client in the program, an in-memory cloud in tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::webdav {

using Entetes = std::vector<std::pair<std::string, std::string>>;

// A body read from a slice of a local file.
struct TrancheFichier {
  std::filesystem::path chemin;
  std::uint64_t debut = 0;
  std::uint64_t longueur = 0;
};

struct RequeteDav {
  std::string methode;
  std::string url;
  Entetes entetes;
  std::string corps;                     // sent when not empty, or when avec_corps
  bool avec_corps = false;
  std::optional<TrancheFichier> tranche;  // the body, in place of `corps`
  // The answer's body goes here piece by piece when set (false stops the
  // transfer), else into ReponseDav::corps.
  std::function<bool(std::string_view)> puits;
  std::chrono::milliseconds delai{0};  // overall timeout; 0 = none
};

struct ReponseDav {
  long statut = 0;
  Entetes entetes;  // names in lower case
  std::string corps;
};

// No answer: the transfer failed (its text says how), or a redirect was
// refused by the trusted-host rule (its text is the rule's).
struct EchecEchange {
  enum class Genre { Transfert, Redirection };
  Genre genre = Genre::Transfert;
  std::string texte;
  bool operator==(const EchecEchange&) const = default;
};

inline std::unexpected<EchecEchange> echec_transfert(std::string texte) {
  return std::unexpected(EchecEchange{EchecEchange::Genre::Transfert, std::move(texte)});
}

using ResultatEchange = std::expected<ReponseDav, EchecEchange>;

class Echangeur {
 public:
  virtual ~Echangeur() = default;
  // Blocking.
  virtual ResultatEchange echanger(const RequeteDav& requete) const = 0;
};

}  // namespace velto::webdav
