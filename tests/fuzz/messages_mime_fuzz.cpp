// Fuzzes the MIME walk over hostile messages: the parse, every part of the tree
// (type, parameters, disposition, file name, decoded body and text), and the
// readers of the top-level header fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/lecture/lecture_mime.hpp"

namespace {

using namespace velto::mail;

void parcourir(const PartieMime& partie, int profondeur) {
  (void)partie.type_media();
  (void)partie.champs();
  (void)partie.disposition();
  (void)partie.parametre_type("charset");
  (void)partie.nom_de_fichier();
  (void)partie.corps_decode();
  (void)partie.texte();
  if (profondeur < 64 && partie.est_multipart())
    for (const auto& enfant : partie.enfants()) parcourir(enfant, profondeur + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view octets(reinterpret_cast<const char*>(data), size);
  auto message = analyser_mime(octets);
  if (!message) return 0;
  parcourir(message->racine, 0);
  for (const auto& [nom, valeur] : message->champs) {
    (void)decoder_texte_entete(valeur);
    (void)lire_liste_adresses(valeur);
    if (auto d = lire_date_entete(valeur)) (void)date_rfc3339(*d);
    (void)lire_type_contenu(valeur);
    (void)lire_disposition(valeur);
  }
  for (const auto& jeu : toutes_valeurs(message->champs, "X-Charset")) (void)convertir_en_utf8(octets, jeu);
  (void)lire_bloc_entetes(octets);
  return 0;
}
