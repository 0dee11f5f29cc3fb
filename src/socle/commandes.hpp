// The command dispatcher: the one entry point for the interface's named
// commands, their table, their argument readers and the reply channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::socle {

// Raw bytes, as a payload or as a reply.
struct Octets {
  std::string donnees;
};

using Charge = std::variant<Json, Octets>;

// One call of the interface, as the window layer delivers it.
struct Appel {
  std::string nom;
  Charge charge = Json::object();
  std::vector<std::pair<std::string, std::string>> entetes;  // request headers
  std::string fenetre = "main";                              // label of the calling window
};

using ValeurReponse = std::variant<Json, Octets>;
using ReponseCommande = std::expected<ValeurReponse, std::string>;

// The reply of a command that answers null once done, or its error.
inline ReponseCommande nul_ou_erreur(const Resultat<void>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// The reply channel: used exactly once. A channel dropped without a reply
// settles its call with an error, so no call waits forever.
class Repondeur {
 public:
  using Envoi = std::function<void(ReponseCommande)>;
  Repondeur() = default;
  explicit Repondeur(Envoi envoi);
  Repondeur(Repondeur&&) noexcept;
  Repondeur& operator=(Repondeur&&) noexcept;
  Repondeur(const Repondeur&) = delete;
  Repondeur& operator=(const Repondeur&) = delete;
  ~Repondeur();

  void repondre(ReponseCommande reponse);
  bool deja_repondu() const { return !envoi_; }

 private:
  Envoi envoi_;
};

enum class Genre { Synchrone, Asynchrone };

struct EntreeTable {
  std::string_view nom;
  Genre genre;
};

// The 139 names and their kinds.
const std::vector<EntreeTable>& table_commandes();
std::optional<Genre> genre_commande(std::string_view nom);

// A command's handler. Synchronous ones run on the GUI thread; asynchronous
// ones run on a worker of the shared runtime, and hand blocking work to its
// blocking pool (Runtime::partage().bloquant(...)). The call is the handler's
// own for its run: one that has read a large payload may let it go before
// the work (most take it as const Appel&).
using Gestionnaire = std::function<ReponseCommande(Appel&)>;

// Wires a command of the table to its handler (at start-up, before any call).
// A name outside the table is a programming error and aborts.
void enregistrer_commande(std::string_view nom, Gestionnaire gestionnaire);

// Forgets every handler (tests only).
void oublier_commandes_pour_essais();

// Handles one call: false when the name is not in the table (the layer then
// answers "Command {} not found"). A name of the table whose subsystem has not
// wired a handler is answered the same way.
bool invoke_handler(Appel appel, Repondeur& repondeur);

// invoke_handler, with the not-found answer of the layer folded in.
void repartir(Appel appel, Repondeur repondeur);

std::string texte_commande_inconnue(std::string_view nom);

// Argument readers: each answers the value or the complete invalid-args text
// ("invalid args `{key}` for command `{name}`: {reason}").
Resultat<std::string> arg_texte(const Appel& a, std::string_view cle);
Resultat<std::optional<std::string>> arg_texte_opt(const Appel& a, std::string_view cle);
Resultat<std::uint32_t> arg_u32(const Appel& a, std::string_view cle);
Resultat<std::optional<std::uint32_t>> arg_u32_opt(const Appel& a, std::string_view cle);
Resultat<std::uint64_t> arg_u64(const Appel& a, std::string_view cle);
Resultat<std::optional<std::int32_t>> arg_i32_opt(const Appel& a, std::string_view cle);
Resultat<bool> arg_bool(const Appel& a, std::string_view cle);
Resultat<std::optional<bool>> arg_bool_opt(const Appel& a, std::string_view cle);
Resultat<std::vector<std::string>> arg_liste_textes(const Appel& a, std::string_view cle);
Resultat<std::optional<std::vector<std::string>>> arg_liste_textes_opt(const Appel& a, std::string_view cle);
Resultat<std::vector<std::uint32_t>> arg_liste_u32(const Appel& a, std::string_view cle);
// Any JSON value, unchanged, where it stands in the call's payload (records are
// read from it by their own readers): never null; for the optional form, null
// when the key is absent or null.
Resultat<const Json*> arg_json(const Appel& a, std::string_view cle);
Resultat<const Json*> arg_json_opt(const Appel& a, std::string_view cle);
// Drops the call's payload once its arguments have been read out of it, so
// that large values (a message's attachments) are not held twice for the
// length of the work. The arguments readers find nothing after it.
void liberer_charge(Appel& a);
// The invalid-args text for a reason found by a record reader.
std::string texte_argument_invalide(const Appel& a, std::string_view cle, std::string_view raison);

// The JSON payload of call `a` from the text of its body (an empty body is {}),
// or the text to answer: a member whose value nests past the JSON reader's bound
// or holds a lone UTF-16 half is refused as that argument's invalid value; any
// other unreadable body with the reader's own text.
Resultat<Json> lire_charge_json(const Appel& a, std::string_view corps);
// The same, with the body read in pieces as it comes.
Resultat<Json> lire_charge_json(const Appel& a, const MorceauSuivant& morceau);

}  // namespace velto::socle
