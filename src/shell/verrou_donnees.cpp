// Taking the data folder's lock once per process and keeping it to the end.
#include "shell/verrou_donnees.hpp"

#include <mutex>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/utf8.hpp"
#include "commun/verrou_fichier.hpp"

namespace velto::shell {

Resultat<void> tenir_dossier_donnees(std::string_view nom_produit, Horloge& horloge) {
  // Never destroyed: a destructor run by exit() while other threads still
  // write would let the folder go before the process ends.
  static auto* verrou = new std::mutex;
  static VerrouFichier* tenu = nullptr;
  std::lock_guard l(*verrou);
  if (tenu) return {};
  auto dossier = dossier_donnees();
  if (!dossier || !creer_dossier_prive(*dossier)) return {};
  auto v = prendre_verrou_fichier(*dossier / NOM_VERROU_DONNEES, ATTENTE_VERROU_DONNEES, horloge);
  if (v) {
    tenu = new VerrouFichier(std::move(*v));
    return {};
  }
  if (v.error().genre != EchecVerrouFichier::Genre::Occupe) return {};
  return std::unexpected(fmt::format(fmt::runtime(TEXTE_DONNEES_OCCUPEES), nom_produit,
                                     utf8_avec_remplacement(dossier->native())));
}

}  // namespace velto::shell
