// What the mail copy stores: the keyed fingerprints that name boxes and
// folders, the sealed records with their associated data, and the folder
// state `EtatDossier`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_mail/copie.hpp"
#include "commun/crypto.hpp"
#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_corps.hpp"

namespace velto::cache_mail {

// The compression level of every sealed record.
inline constexpr int NIVEAU_COMPRESSION = 1;

// The box key: Unicode blanks trimmed, then full Unicode lower case.
std::string cle_boite(std::string_view boite);

// The first 16 bytes of HMAC-SHA256 under the fingerprint key, in lower-case hex.
std::string empreinte_hex(const Copie& copie, std::string_view message);
std::string empreinte_boite(const Copie& copie, std::string_view boite);
std::string empreinte_dossier(const Copie& copie, std::string_view boite, std::string_view chemin);

// Associated data of each record.
std::string donnees_etat(std::string_view cle_dossier);
std::string donnees_liste(std::string_view cle_boite_empreinte);
std::string donnees_entete(std::string_view cle_dossier, std::uint32_t uid);

// Compact JSON text → raw DEFLATE → AES-256-GCM: nonce ‖ ciphertext ‖ tag.
Resultat<std::string> sceller_enregistrement(const Copie& copie, std::string_view donnees_associees,
                                             std::string_view json);
// The JSON text of a sealed record; every failure is "Une copie de message est illisible.".
Resultat<std::string> ouvrir_enregistrement(const Copie& copie, std::string_view donnees_associees,
                                            std::string_view blob);
// The same through an opener of the copy's key, for the many rows of one read.
Resultat<std::string> ouvrir_enregistrement(OuvreurScelle& ouvreur, std::string_view donnees_associees,
                                            std::string_view blob);

struct EtatDossier {
  std::string boite;
  std::string chemin;
  std::uint32_t uidvalidity = 0;
  std::uint32_t uidnext = 0;
  std::uint32_t messages = 0;
  std::optional<std::uint64_t> modseq;
  std::string depuis;  // "YYYY-MM-DD" or "tous"
  std::int64_t synchro = 0;
  std::uint32_t format = 0;
  bool operator==(const EtatDossier&) const = default;
};

// The nine keys in their order.
std::string ecrire_etat_json(const EtatDossier& e);
// Extra keys ignored; `modseq` absent is null and `format` absent is 0.
Resultat<EtatDossier> lire_etat_json(std::string_view texte);

Resultat<EtatDossier> lire_etat_dossier(const Copie& copie, std::string_view donnees_associees,
                                        std::string_view blob);
Resultat<mail::MailHeaderDto> lire_entete(const Copie& copie, std::string_view donnees_associees,
                                          std::string_view blob);
// The header of a record's opened JSON text, with lire_entete's failure text.
Resultat<mail::MailHeaderDto> entete_du_texte(std::string_view json);
// The six flags of a header record, as the server's flags are compared with them.
struct DrapeauxEntete {
  bool seen = false, answered = false, flagged = false, draft = false, deleted = false, mdnSent = false;
  bool operator==(const DrapeauxEntete&) const = default;
};
DrapeauxEntete drapeaux_de(const mail::MailHeaderDto& e);
// The flags of a header record read from its opened JSON text without building
// the header: a top-level object whose member names hold no escape, with
// seen, answered, flagged, draft and deleted once each and mdnSent at most once,
// each as true or false (mdnSent absent reads as false, as the header's reader
// has it). None for any other text: the header's reader then has the last word.
std::optional<DrapeauxEntete> drapeaux_entete_json(std::string_view json);
Resultat<mail::MailHeaderDto> lire_entete(OuvreurScelle& ouvreur, std::string_view donnees_associees,
                                          std::string_view blob);
Resultat<std::vector<mail::MailFolderDto>> lire_liste_dossiers(const Copie& copie,
                                                               std::string_view donnees_associees,
                                                               std::string_view blob);
Resultat<mail::MailBodyDto> lire_corps_copie(const Copie& copie, std::string_view donnees_associees,
                                             std::string_view blob);
Resultat<mail::MailBodyDto> lire_corps_copie(OuvreurScelle& ouvreur, std::string_view donnees_associees,
                                             std::string_view blob);

}  // namespace velto::cache_mail
