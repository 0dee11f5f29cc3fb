// Old-mail import rules: the embedded provider table, the admission of an old
// mailbox against it, the password of a request and the error texts they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::anciens_mails {

inline constexpr std::string_view PHRASE_SERVEUR_NON_ADMIS = "Ce serveur n’est pas admis pour cette adresse.";
inline constexpr std::string_view PHRASE_ADRESSE_NON_VALABLE = "Cette adresse n’est pas valable.";
inline constexpr std::string_view PHRASE_MESSAGERIE_INACTIVE =
    "Cette messagerie ne peut pas être récupérée depuis VeltoSuite.";
inline constexpr std::string_view PHRASE_MOT_DE_PASSE_INUTILISABLE =
    "Ce mot de passe ne peut pas être utilisé : vérifiez-le.";

// Limits of a request, in UTF-16 code units.
inline constexpr std::size_t LONGUEUR_MAX_ADRESSE = 254;
inline constexpr std::size_t LONGUEUR_MAX_PARTIE_LOCALE = 64;
inline constexpr std::size_t LONGUEUR_MAX_MOT_DE_PASSE = 255;
// Limits of a host name, in bytes.
inline constexpr std::size_t LONGUEUR_MAX_HOTE = 253;
inline constexpr std::size_t LONGUEUR_MAX_ETIQUETTE = 63;
// The only port admitted, with TLS from the first byte.
inline constexpr std::uint16_t PORT_IMAP_TLS = 993;

// "interne: Un problème est survenu dans VeltoSuite. Réessayez ; si cela
// persiste, appelez le {telephone}." The reason is never shown.
std::string erreur_generique();
// "requete_invalide: {phrase}".
std::string refus_requete(std::string_view phrase);

// A password received for the import: one heap buffer (never a short-string
// buffer inside an object that moves), overwritten with zeros when released.
class MotDePasse {
 public:
  MotDePasse() = default;
  explicit MotDePasse(std::string_view texte);
  // Takes the text out of `source` and overwrites its bytes with zeros.
  static MotDePasse prendre(std::string& source);
  ~MotDePasse();
  MotDePasse(MotDePasse&& autre) noexcept;
  MotDePasse& operator=(MotDePasse&& autre) noexcept;
  MotDePasse(const MotDePasse&) = delete;
  MotDePasse& operator=(const MotDePasse&) = delete;

  std::string_view vue() const { return {octets_.get(), taille_}; }

 private:
  void effacer() noexcept;
  std::unique_ptr<char[]> octets_;
  std::size_t taille_ = 0;
};

// ---- The provider table -----------------------------------------------------

struct Refus {
  std::vector<std::string> suffixes;        // the maker's domains, subdomains included
  std::vector<std::string> domainesFermes;  // closed providers, exact domains
};

struct EntreeFournisseur {
  std::string id, nom, type, etat;
  std::vector<std::string> domaines, hotes, motifsHotes;
  std::uint16_t port = 0;
  std::string chiffrement;
  bool gmail = false;
};

struct TableFournisseurs {
  Refus refus;
  std::vector<EntreeFournisseur> entrees;  // in table order
};

// The embedded text of "fournisseurs-anciens-mails.json", final newline included.
std::string_view texte_table_fournisseurs();

// Reads a table text strictly: one JSON object, no duplicate key anywhere,
// every field above present with its type (`port` an integer 0-65535); other
// keys are ignored. The error says why, for the tests only.
Resultat<TableFournisseurs> table_fournisseurs(std::string_view texte);

// A table read at most once, on its first access; the outcome (table or
// failure) is kept and answered by every later access, the failure as
// erreur_generique(). Readers arriving together wait for the one reading.
class TableUnique {
 public:
  explicit TableUnique(std::string_view texte) : texte_(texte) {}
  std::expected<const TableFournisseurs*, std::string> acceder();

 private:
  std::string_view texte_;
  std::once_flag une_fois_;
  std::optional<TableFournisseurs> table_;
};

// The embedded table, read once per process.
std::expected<const TableFournisseurs*, std::string> acceder_table_fournisseurs();

// ---- Admission of an old mailbox --------------------------------------------

struct BoiteAdmise {
  std::string fournisseur;  // the entry's id
  std::string nom;          // the entry's name
  std::string hote;         // normalised by normaliser_hote
  std::string adresse;      // normalised by valider_adresse
  std::uint16_t port = 0;
  bool gmail = false;
};

struct AdresseValide {
  std::string adresse, partie_locale, domaine;
};

// Where an address's domain belongs (first rule that applies).
enum class GenreDomaine { Fabricant, Ferme, Public, NonListe };
struct ClasseDomaine {
  GenreDomaine genre = GenreDomaine::NonListe;
  const EntreeFournisseur* entree = nullptr;  // with Public: the first entry listing it
};
ClasseDomaine classer_domaine(const TableFournisseurs& table, std::string_view domaine);

// The request's provider id, host and address as received → the admitted box,
// or a requete_invalide text.
Resultat<BoiteAdmise> admettre_adresse_serveur(const TableFournisseurs& table, std::string_view fournisseur,
                                               std::string_view hote, std::string_view adresse);

// 1 to 255 UTF-16 units, no CR, LF or NUL; never trimmed.
Resultat<void> verifier_mot_de_passe(std::string_view mot_de_passe);

std::optional<AdresseValide> valider_adresse(std::string_view texte);
std::optional<std::string> normaliser_hote(std::string_view texte);
bool hote_admis(const TableFournisseurs& table, std::string_view fournisseur, std::string_view hote);
bool etiquette_valide(std::string_view etiquette);

// Blank: Unicode White_Space except U+0085, plus U+FEFF.
bool est_espace(char32_t c);
std::string rogner_espaces(std::string_view texte);

const EntreeFournisseur* entree_par_id(const std::vector<EntreeFournisseur>& entrees, std::string_view id);

// UTF-16 code units of UTF-8 text: 2 for a character above U+FFFF, else 1 (an
// ill-formed sequence counts as the one U+FFFD it stands for).
std::size_t longueur_utf16(std::string_view texte);

}  // namespace velto::anciens_mails
