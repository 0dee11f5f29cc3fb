#include "comptes/boites.hpp"

namespace velto::comptes {

std::expected<MotDePasseBoite, EchecMotDePasse> mot_de_passe_boite_ou_compte(std::string_view) {
  return std::unexpected(EchecMotDePasse{GenreEchecMotDePasse::Absent, "Aucun mot de passe enregistré."});
}

Resultat<void> enregistrer_boite(std::string_view, std::string_view) {
  return std::unexpected("Trousseau indisponible.");
}

void noter_refus_repli(std::string_view) {}

}  // namespace velto::comptes
