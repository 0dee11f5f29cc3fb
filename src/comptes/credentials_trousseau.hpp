// The one gateway to the desktop's keyring (freedesktop Secret Service):
// read, store and delete a secret by entry name under the application's
// service name. Every other part of the program goes through these calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::comptes {

inline constexpr std::string_view SERVICE_TROUSSEAU = "fr.veltosuite.desktop";

// The longest wait for one answer of the Secret Service (a keyring asking for
// its password answers nothing until the user types it).
inline constexpr std::chrono::seconds DELAI_TROUSSEAU{25};
inline constexpr std::string_view TEXTE_TROUSSEAU_MUET =
    "Le trousseau du système ne répond pas (GNOME Keyring ou KWallet) : {}";
// A call the keyring answered with an error of its own.
inline constexpr std::string_view TEXTE_TROUSSEAU_REFUS = "Le trousseau du système a refusé la demande.";

// What a failed keyring call's error says, by its GLib error domain (a
// GQuark) and code: no keyring on the session bus, a keyring or bus that does
// not answer, or a keyring that answered with a refusal (any other error).
enum class GenreEchecTrousseau { Absent, Muet, Refus };
GenreEchecTrousseau genre_echec_trousseau(std::uint32_t domaine, int code);
// The French rest of TEXTE_TROUSSEAU_MUET (or of another lead-in) for each kind.
std::string_view raison_echec_trousseau(GenreEchecTrousseau genre);

// The Secret Service carries entry names as C strings: a NUL would cut the
// name short and reach another entry, so such a name is refused with this text.
inline constexpr std::string_view TEXTE_NOM_NUL =
    "Nom d’entrée impossible dans le trousseau : il contient un caractère nul.";
Resultat<void> verifier_nom_trousseau(std::string_view nom);

// All calls wait for the session bus, at most DELAI_TROUSSEAU each, then answer
// TEXTE_TROUSSEAU_MUET; any thread may make them. On the GUI thread the wait
// turns the default main context, so the windows and the command bridge keep
// serving meanwhile (a command may then run inside another's wait), unless
// the thread is between entrer_sans_boucle_gui and sortir_sans_boucle_gui.

// While a thread has entered more times than it has left, its keyring calls
// wait on a context of their own even on the GUI thread: a read-modify-write of
// keyring entries must not let another command of the GUI thread run in its
// middle and be undone.
void entrer_sans_boucle_gui();
void sortir_sans_boucle_gui();

// The secret, nullopt when the keyring holds no such entry, or an error text.
Resultat<std::optional<std::string>> lire_trousseau(std::string_view nom);

// Creates the entry or replaces its secret. When the keyring refuses, it looks
// for the default collection, creates one labelled "Connexion" when there is
// none, and tries once more.
Resultat<void> enregistrer_trousseau(std::string_view nom, std::string_view secret);

// Deletes the entry; an entry that does not exist counts as deleted.
Resultat<void> effacer_trousseau(std::string_view nom);

// Connects to the Secret Service, once per process; the outcome (and a failure)
// stays until the process ends, except a connection left unanswered within the
// limit, which the next call tries again. The three calls above run it first.
Resultat<void> initialiser_trousseau();

// Changes whenever a keyring entry may have changed: each store or delete of
// this process, each change the Secret Service announces (from any program:
// ItemCreated, ItemChanged, ItemDeleted), and each call of
// noter_changement_trousseau. Zero while such announcements cannot be
// received (no Secret Service, or a replacement store): what was read from the
// keyring must then not be kept for later.
std::uint64_t generation_trousseau();
void noter_changement_trousseau();

// How a caller reads: from the keyring each time, or through the reads kept
// for the command run under way (socle::execution_commande()). A kept read is
// answered again only within the run that made it, while
// generation_trousseau() has not moved since it was made, and for at most
// AGE_MAX_RETENUE in case an announcement is lost; it goes when the run ends.
// Nothing is kept outside a command run (background work, a handler's work
// handed to another thread) or while the generation is zero: every such read
// asks the keyring.
enum class Lecture { Directe, Retenue };
inline constexpr std::chrono::seconds AGE_MAX_RETENUE{60};

// lire_trousseau, or a kept read of that entry (only answers are kept, never
// an error).
Resultat<std::optional<std::string>> lire_trousseau(std::string_view nom, Lecture lecture);
// The kept read of that entry while it would still be answered in this
// command run; nothing otherwise. Never asks the keyring.
std::optional<std::optional<std::string>> secret_retenu(std::string_view nom);

// A store that takes the place of the Secret Service (tests: failures on
// demand, several devices in one process).
class MagasinSecrets {
 public:
  virtual ~MagasinSecrets() = default;
  virtual Resultat<std::optional<std::string>> lire(std::string_view nom) = 0;
  virtual Resultat<void> enregistrer(std::string_view nom, std::string_view secret) = 0;
  virtual Resultat<void> effacer(std::string_view nom) = 0;
};

// Installs `magasin` for the calls above; nullptr gives back the Secret Service.
void remplacer_magasin_pour_essais(std::shared_ptr<MagasinSecrets> magasin);
// Sets the limit of each wait (DELAI_TROUSSEAU until then).
void regler_delai_trousseau_pour_essais(std::chrono::milliseconds delai);

}  // namespace velto::comptes
