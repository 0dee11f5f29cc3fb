// Moving the signed-in account and its box passwords to another device: a
// sealed parcel under a fresh key, and the QR code that shows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::comptes {

struct ColisChiffre {
  std::string cle;      // URL-safe base64 of the 32-byte key, no padding
  std::string donnees;  // standard base64 of nonce ‖ ciphertext ‖ tag
};

struct BoiteColis {
  std::string adresse;
  std::string mot_de_passe;
};

struct Colis {
  std::uint8_t v = 1;
  std::string serveur, utilisateur, nom, mot_de_passe;
  std::vector<BoiteColis> boites;
};

// The parcel JSON (compact, members in order) and its strict reader.
std::string ecrire_colis(const Colis& colis);
Resultat<Colis> lire_colis(std::string_view texte);

Resultat<ColisChiffre> preparer_colis(std::string_view server, std::string_view username,
                                      std::string_view display_name, std::string_view app_password,
                                      const std::vector<std::string>& adresses);

struct CompteJumele {
  std::string server, username, display_name;
  std::vector<std::string> boites;
};
// Opens the parcel and signs its account in with its box passwords.
Resultat<CompteJumele> appliquer_colis(std::string_view cle, std::string_view donnees);

// The modules of the text's QR code (level M, the smallest version, 8-bit
// mode), row by row from the top.
struct MatriceQr {
  int cote = 0;
  std::vector<bool> sombres;
  bool sombre(int x, int y) const { return sombres[std::size_t(y) * std::size_t(cote) + std::size_t(x)]; }
};
Resultat<MatriceQr> matrice_qr(std::string_view texte);

// The text as a QR code (level M) drawn in one-line SVG.
Resultat<std::string> qr_svg(std::string_view texte);

void enregistrer_commandes_jumelage();

}  // namespace velto::comptes
