// Path texts under the POSIX rules: no file system access, bytes as given.
#include "commun/chemins_posix.hpp"

#include <fmt/format.h>

#include "commun/texte.hpp"

namespace velto {

namespace {

// The parts of `chemin` once "." and ".." are applied; ".." above the start is
// kept for a relative path and dropped for an absolute one.
std::string replier(std::string_view chemin, bool absolu) {
  std::vector<std::string_view> pile;
  for (auto partie : decouper(chemin, '/')) {
    if (partie.empty() || partie == ".") continue;
    if (partie == "..") {
      if (!pile.empty() && pile.back() != "..")
        pile.pop_back();
      else if (!absolu)
        pile.push_back(partie);
      continue;
    }
    pile.push_back(partie);
  }
  std::string r;
  for (auto p : pile) {
    if (!r.empty()) r += '/';
    r += p;
  }
  return r;
}

// The last name's bounds, trailing slashes left out.
std::string_view dernier_nom(std::string_view chemin) {
  while (chemin.size() > 1 && chemin.back() == '/') chemin.remove_suffix(1);
  if (chemin == "/") return {};
  auto barre = chemin.rfind('/');
  return barre == std::string_view::npos ? chemin : chemin.substr(barre + 1);
}

// "/" and `reste` (appended, not "/" + reste: g++ 12 warns wrongly on that).
std::string sous_la_racine(const std::string& reste) {
  std::string r = "/";
  r += reste;
  return r;
}

}  // namespace

std::string normaliser_posix(std::string_view chemin) {
  if (chemin.empty()) return ".";
  bool absolu = absolu_posix(chemin), barre_finale = chemin.back() == '/';
  std::string r = replier(chemin, absolu);
  if (r.empty() && !absolu) r.push_back('.');
  if (!r.empty() && barre_finale) r += '/';
  return absolu ? sous_la_racine(r) : r;
}

std::string joindre_posix(const std::vector<std::string>& parties) {
  std::string r;
  for (const auto& p : parties) {
    if (p.empty()) continue;
    if (!r.empty()) r += '/';
    r += p;
  }
  return r.empty() ? "." : normaliser_posix(r);
}

std::string resoudre_posix(const std::vector<std::string>& parties, std::string_view dossier_courant) {
  std::string tout;
  bool absolu = false;
  for (auto it = parties.rbegin(); it != parties.rend() && !absolu; ++it) {
    if (it->empty()) continue;
    tout = *it + "/" + tout;
    absolu = absolu_posix(*it);
  }
  if (!absolu) {
    tout = std::string(dossier_courant) + "/" + tout;
    absolu = absolu_posix(dossier_courant);
  }
  std::string r = replier(tout, absolu);
  if (absolu) return sous_la_racine(r);
  return r.empty() ? "." : r;
}

std::expected<std::string, std::string> dossier_posix(std::string_view chemin) {
  std::string_view nom = dernier_nom(chemin);
  if (nom.empty()) return std::unexpected(fmt::format("Le chemin « {} » n’a pas de dossier parent.", chemin));
  while (chemin.size() > 1 && chemin.back() == '/') chemin.remove_suffix(1);
  chemin.remove_suffix(nom.size());
  if (chemin.empty()) return std::string(".");
  while (chemin.size() > 1 && chemin.back() == '/') chemin.remove_suffix(1);
  return std::string(chemin);
}

std::expected<std::string, std::string> extension_posix(std::string_view chemin) {
  std::string_view nom = dernier_nom(chemin);
  auto point = nom.rfind('.');
  if (point == std::string_view::npos)
    return std::unexpected(fmt::format("Impossible d’obtenir l’extension de « {} ».", chemin));
  // A name that only starts with its dot, as ".bashrc", and ".." have none.
  if (point == 0 || nom == "..") return std::string();
  return std::string(nom.substr(point));
}

std::string nom_posix(std::string_view chemin, std::string_view suffixe) {
  if (!suffixe.empty() && chemin == suffixe) return {};
  std::string_view nom = dernier_nom(chemin);
  if (!suffixe.empty() && nom.size() > suffixe.size() && nom.ends_with(suffixe)) nom.remove_suffix(suffixe.size());
  return std::string(nom);
}

}  // namespace velto
