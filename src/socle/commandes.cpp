/*
 * Routes a named call from the interface to its handler and carries the answer back. A call enters
 * through repartir, which leaves the lookup to invoke_handler: the table gives the kind, the
 * registry gives the handler, and executer runs it either on the calling thread or on the shared
 * runtime. Handlers read their arguments through the arg_ functions, whose errors are complete
 * texts ready to be sent back. The reply travels in a Repondeur that empties itself on use, so a
 * call is answered once even when a handler throws. Handlers must be registered before their names
 * are called, otherwise the call is answered as not found.
 */
#include "socle/commandes.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "commun/runtime.hpp"
#include "socle/execution_commande.hpp"

namespace velto::socle {

Repondeur::Repondeur(Envoi envoi) : envoi_(std::move(envoi)) {}
// A moved-from std::function is left in an unspecified state, so the source is emptied explicitly;
// otherwise its destructor could answer the call a second time.
Repondeur::Repondeur(Repondeur&& o) noexcept : envoi_(std::move(o.envoi_)) { o.envoi_ = nullptr; }
Repondeur& Repondeur::operator=(Repondeur&& o) noexcept {
  if (this != &o) {
    // The call this channel still held would lose its only way to be answered once envoi_ is
    // overwritten, so it is settled with an error first.
    if (envoi_) repondre(std::unexpected("La commande s’est interrompue sans réponse."));
    envoi_ = std::move(o.envoi_);
    o.envoi_ = nullptr;
  }
  return *this;
}
Repondeur::~Repondeur() {
  if (envoi_) repondre(std::unexpected("La commande s’est interrompue sans réponse."));
}
void Repondeur::repondre(ReponseCommande reponse) {
  if (!envoi_) return;
  // The channel is emptied before the send, so a second reply, even one made from inside the send
  // itself, finds nothing and is dropped silently.
  auto e = std::move(envoi_);
  envoi_ = nullptr;
  e(std::move(reponse));
}

const std::vector<EntreeTable>& table_commandes() {
  constexpr Genre S = Genre::Synchrone;
  constexpr Genre A = Genre::Asynchrone;
  static const std::vector<EntreeTable> table = {
      {"platform_info", S},
      {"set_unread_badge", S},
      {"ready_to_show", S},
      {"focus_main_window", S},
      {"quitter_l_application", S},
      {"garder_ecran_allume", S},
      {"credentials_save", S},
      {"credentials_account", S},
      {"credentials_renommer", S},
      {"credentials_recuperer", S},
      {"credentials_clear", S},
      {"credentials_backend", S},
      {"credentials_mettre_en_veille", S},
      {"credentials_compte_en_veille", S},
      {"credentials_oublier_veille", S},
      {"credentials_connu", S},
      {"credentials_identite", S},
      {"credentials_refuse", S},
      {"credentials_auth_header", S},
      {"biometrie_disponible", S},
      {"credentials_reveiller", A},
      {"mail_account_save", S},
      {"mail_account_list", S},
      {"mail_account_remove", S},
      {"jumelage_preparer", S},
      {"jumelage_appliquer", S},
      {"jumelage_qr_svg", S},
      {"choisir_fichiers", A},
      {"choisir_dossiers", A},
      {"choisir_dossier", A},
      {"open_chosen_path", A},
      {"afficher_dans_le_dossier", S},
      {"decrire_pour_envoi", A},
      {"read_file_chunk", A},
      {"file_info_for_upload", A},
      {"partage_en_attente", A},
      {"http_requete", A},
      {"logiciel_pour", S},
      {"photos_reglages", S},
      {"photos_menage_preparer", S},
      {"photos_invitation", S},
      {"photos_arreter", S},
      {"photos_demander_permission", S},
      {"photos_demarrer", S},
      {"photos_etat", S},
      {"photos_menage_estimer", S},
      {"photos_menage_etat", S},
      {"photos_menage_supprimer", S},
      {"photos_ouvrir_reglages", S},
      {"photos_sauvegarder_maintenant", S},
      {"photos_tout_oublier", S},
      {"mail_list_messages", A},
      {"mail_fetch_message", A},
      {"mail_list_folders", A},
      {"mail_create_folder", A},
      {"mail_delete_folder", A},
      {"mail_open_attachment", A},
      {"mail_save_attachment", A},
      {"mail_set_flags", A},
      {"mail_transfer", A},
      {"mail_save_draft", A},
      {"mail_delete_draft", A},
      {"mail_account_add", A},
      {"mail_send", A},
      {"mail_rename_folder", A},
      {"mail_move", A},
      {"mail_fetch_attachment", A},
      {"mail_test_connection", A},
      {"mail_sieve_lire", A},
      {"mail_sieve_ecrire", A},
      {"mail_read_receipt", A},
      {"mail_find_read_receipts", A},
      {"mail_cache_etat", A},
      {"mail_cache_regler", A},
      {"mail_cache_vider", A},
      {"mail_cache_regler_boite", A},
      {"mail_cache_estimer", A},
      {"mail_correspondants", A},
      {"mail_alertes_regler", S},
      {"mail_alertes_vue", S},
      {"mail_alertes_clic", S},
      {"mail_alertes_regler_boite", S},
      {"mail_alertes_demander", S},
      {"mail_alertes_etat", S},
      {"mail_alertes_autoriser", S},
      {"mail_alertes_batterie", S},
      {"coffre_etat", A},
      {"coffre_extension_installee", A},
      {"coffre_lister", A},
      {"coffre_lire", A},
      {"coffre_enregistrer", A},
      {"coffre_supprimer", A},
      {"coffre_copier", A},
      {"coffre_creer_code", A},
      {"coffre_deverrouiller", A},
      {"coffre_par_compte", A},
      {"coffre_importer", A},
      {"coffre_synchroniser", A},
      {"coffre_faire_feuille", A},
      {"coffre_refaire_feuille", A},
      {"coffre_feuille_ouvrir", A},
      {"coffre_feuille_imprimer", A},
      {"coffre_feuille_enregistrer", A},
      {"coffre_feuille_confirmer", A},
      {"coffre_appairage_creer", A},
      {"coffre_appairage_suivre", A},
      {"coffre_appairage_annuler", A},
      {"coffre_rejoindre", A},
      {"coffre_verrouiller", S},
      {"coffre_import_a_la_corbeille", S},
      {"hors_connexion_etat", A},
      {"hors_connexion_ajouter", A},
      {"hors_connexion_estimer", A},
      {"hors_connexion_arreter", A},
      {"hors_connexion_ouvrir", A},
      {"hors_connexion_lister", A},
      {"hors_connexion_lire", A},
      {"hors_connexion_ouvrir_fichier", A},
      {"hors_connexion_ecrire", A},
      {"hors_connexion_creer_dossier", A},
      {"hors_connexion_synchroniser", S},
      {"synchro_etat", A},
      {"synchro_reglages", A},
      {"synchro_ajouter_dossier", A},
      {"synchro_retirer_dossier", A},
      {"synchro_prochains", A},
      {"synchro_marquer_envoye", A},
      {"synchro_signaler_erreur", A},
      {"synchro_oublier", A},
      {"cloud_envoyer_morceau", A},
      {"cloud_ouvrir", A},
      {"cloud_telecharger", A},
      {"cloud_modifier_sur_le_poste", A},
      {"veltodocs_ouvrir", A},
      {"cloud_telechargement_annuler", S},
      {"veltodocs_oublier_session", S},
      {"anciens_mails_mesurer", A},
      {"anciens_mails_preparer", A},
      {"anciens_mails_lancer", A},
  };
  return table;
}

namespace {

// The lock guards gestionnaires only. The kinds are filled in by the constructor and not changed
// afterwards, so genre_commande reads them without locking. Their string_view keys stay valid
// because they point at the table's string literals.
struct Registre {
  std::shared_mutex m;
  std::unordered_map<std::string, Gestionnaire> gestionnaires;
  std::unordered_map<std::string_view, Genre> genres;
  Registre() {
    for (const auto& e : table_commandes()) genres.emplace(e.nom, e.genre);
  }
};

Registre& registre() {
  // Allocated and never freed, so that threads still looking up a command while the process exits
  // do not meet a destroyed map.
  static auto* r = new Registre();
  return *r;
}

}  // namespace

std::optional<Genre> genre_commande(std::string_view nom) {
  auto& r = registre();
  auto it = r.genres.find(nom);
  if (it == r.genres.end()) return std::nullopt;
  return it->second;
}

void enregistrer_commande(std::string_view nom, Gestionnaire gestionnaire) {
  if (!genre_commande(nom)) std::abort();
  auto& r = registre();
  std::unique_lock l(r.m);
  // Registering a name again replaces its earlier handler; runs already started keep the copy they
  // took.
  r.gestionnaires[std::string(nom)] = std::move(gestionnaire);
}

void oublier_commandes_pour_essais() {
  auto& r = registre();
  std::unique_lock l(r.m);
  r.gestionnaires.clear();
}

std::string texte_commande_inconnue(std::string_view nom) { return fmt::format("Command {} not found", nom); }

namespace {
// Numbers start at 1, which leaves 0 to mean that no handler is running on the thread.
std::atomic<std::uint64_t> prochaine_execution{1};
thread_local std::uint64_t execution_en_cours = 0;

std::atomic<FinExecution> fin_execution{nullptr};

// The handler's run numbered for its length; the enclosing run's number after it.
struct PorteeExecution {
  // This initializer runs before the constructor's body, so it saves the outer number before it is
  // replaced. If run 7 calls a synchronous command numbered 8 on the same thread, the end of 8
  // puts 7 back.
  std::uint64_t englobante = execution_en_cours;
  PorteeExecution() { execution_en_cours = prochaine_execution++; }
  ~PorteeExecution() {
    // The end hook receives the number of the run that is finishing, which is why it is called
    // before the enclosing number is restored.
    if (auto fin = fin_execution.load()) fin(execution_en_cours);
    execution_en_cours = englobante;
  }
};

// The scope is declared outside the try, so the reply is sent, and an exception turned into an
// error reply, while the run's number is still current; the end hook fires after that. If the send
// itself throws, the channel is already empty and the reply in the catch does nothing.
void executer(const Gestionnaire& g, Appel& appel, Repondeur& repondeur) {
  PorteeExecution portee;
  try {
    repondeur.repondre(g(appel));
  } catch (const std::exception& ex) {
    repondeur.repondre(std::unexpected(std::string(ex.what())));
  }
}
}  // namespace

// The number is kept per thread: work that a handler passes to another thread does not see it
// there.
std::uint64_t execution_commande() { return execution_en_cours; }

// There is one hook for the whole process; a null one turns the notification off.
void definir_fin_execution(FinExecution fin) { fin_execution = fin; }

// On false the channel is untouched and the caller must answer. On true it has been used or, for
// an asynchronous command, moved away: deja_repondu() on the caller's object then says true
// although the answer may still be pending.
bool invoke_handler(Appel appel, Repondeur& repondeur) {
  auto genre = genre_commande(appel.nom);
  if (!genre) return false;
  Gestionnaire g;
  {
    auto& r = registre();
    std::shared_lock l(r.m);
    auto it = r.gestionnaires.find(appel.nom);
    if (it == r.gestionnaires.end()) return false;
    // The handler is copied so that the lock is released before it runs. A long handler then does
    // not hold up registration, and one that dispatches another command does not take the lock
    // twice.
    g = it->second;
  }
  if (*genre == Genre::Synchrone) {
    executer(g, appel, repondeur);
    return true;
  }
  // Repondeur cannot be copied, so shared pointers keep the closure copyable; they also give
  // executer modifiable objects from a lambda whose captures are const. If the closure is
  // destroyed without having run, the last pointer destroys the channel, which answers with the
  // interruption error.
  auto rep = std::make_shared<Repondeur>(std::move(repondeur));
  auto a = std::make_shared<Appel>(std::move(appel));
  Runtime::partage().lancer([g = std::move(g), a, rep] { executer(g, *a, *rep); });
  return true;
}

void repartir(Appel appel, Repondeur repondeur) {
  // The name is copied first because the call has been moved away by the time the not-found text
  // needs it.
  std::string nom = appel.nom;
  if (!invoke_handler(std::move(appel), repondeur))
    repondeur.repondre(std::unexpected(texte_commande_inconnue(nom)));
}

// Pointers obtained earlier from arg_json or arg_json_opt lead into the old payload and dangle
// after this. A byte payload also becomes an empty object, so a required key is then reported as
// missing.
void liberer_charge(Appel& a) { a.charge = Json::object(); }

std::string texte_argument_invalide(const Appel& a, std::string_view cle, std::string_view raison) {
  return fmt::format("invalid args `{}` for command `{}`: {}", cle, a.nom, raison);
}

namespace {
// Turns a parse failure into the text to answer: when the reader names the offending member, that
// name takes the place of the argument key; otherwise the reader's text goes out unchanged.
Resultat<Json> charge_lue(const Appel& a, std::expected<Json, ErreurJson> v) {
  if (v) return std::move(*v);
  if (v.error().membre_trop_imbrique)
    return std::unexpected(texte_argument_invalide(a, *v.error().membre_trop_imbrique, v.error().texte));
  return std::unexpected(std::move(v.error().texte));
}
}  // namespace

Resultat<Json> lire_charge_json(const Appel& a, std::string_view corps) {
  return charge_lue(a, lire_json_detaille(corps.empty() ? std::string_view("{}") : corps));
}

Resultat<Json> lire_charge_json(const Appel& a, const MorceauSuivant& morceau) {
  // Whether the body is empty is known from its first piece.
  const std::string_view premier = morceau();
  if (premier.empty()) return lire_charge_json(a, std::string_view());
  bool donne = false;
  // The piece taken for the emptiness test has left the source, so it is given back on the
  // reader's first request, and later requests fetch new ones. With the pieces {"a" and :1} the
  // reader still sees {"a":1}.
  return charge_lue(a, lire_json_detaille([&]() {
                      if (donne) return morceau();
                      donne = true;
                      return premier;
                    }));
}

namespace {

// The value of a key: nullptr when absent; an error when the payload is bytes.
Resultat<const Json*> valeur(const Appel& a, std::string_view cle) {
  if (std::holds_alternative<Octets>(a.charge))
    return std::unexpected(texte_argument_invalide(
        a, cle,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", a.nom,
                    cle)));
  return membre(std::get<Json>(a.charge), cle);
}

std::string manquante(const Appel& a, std::string_view cle) {
  return texte_argument_invalide(a, cle, fmt::format("command {} missing required key {}", a.nom, cle));
}

// Common path of the required readers: a byte payload, an absent key and a value refused by lire
// each give their own invalid-args text. A JSON null counts as present here and goes to lire,
// which decides.
template <typename T, typename Lire>
Resultat<T> requis(const Appel& a, std::string_view cle, Lire lire) {
  auto v = valeur(a, cle);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(manquante(a, cle));
  auto r = lire(**v);
  if (!r) return std::unexpected(texte_argument_invalide(a, cle, r.error()));
  return std::move(*r);
}

template <typename T, typename Lire>
Resultat<std::optional<T>> optionnel(const Appel& a, std::string_view cle, Lire lire) {
  auto v = valeur(a, cle);
  if (!v) return std::unexpected(v.error());
  // An explicit null is treated like an absent key and does not reach lire; a value of the wrong
  // type is still an error, not an empty optional.
  if (!*v || (*v)->is_null()) return std::optional<T>();
  auto r = lire(**v);
  if (!r) return std::unexpected(texte_argument_invalide(a, cle, r.error()));
  return std::optional<T>(std::move(*r));
}

// Builds an array reader from an element reader, so that lists pass through requis and optionnel
// like single values. The first bad element fails the whole list with that element's error, and an
// empty array gives an empty vector. The element reader is captured by value because the returned
// lambda outlives this call.
template <typename T, typename Lire>
auto liste(Lire lire) {
  return [lire](const Json& v) -> Resultat<std::vector<T>> {
    if (!v.is_array()) return std::unexpected(fmt::format("un tableau attendu, reçu {}", nature_json(v)));
    std::vector<T> r;
    for (const auto& e : v) {
      auto x = lire(e);
      if (!x) return std::unexpected(x.error());
      r.push_back(std::move(*x));
    }
    return r;
  };
}

// Gives the address of the value inside the payload, without a copy; it holds only as long as the
// call keeps that payload.
Resultat<const Json*> tel_quel(const Json& v) { return &v; }

}  // namespace

Resultat<std::string> arg_texte(const Appel& a, std::string_view cle) {
  return requis<std::string>(a, cle, json_texte);
}
Resultat<std::optional<std::string>> arg_texte_opt(const Appel& a, std::string_view cle) {
  return optionnel<std::string>(a, cle, json_texte);
}
Resultat<std::uint32_t> arg_u32(const Appel& a, std::string_view cle) {
  return requis<std::uint32_t>(a, cle, json_u32);
}
Resultat<std::optional<std::uint32_t>> arg_u32_opt(const Appel& a, std::string_view cle) {
  return optionnel<std::uint32_t>(a, cle, json_u32);
}
Resultat<std::uint64_t> arg_u64(const Appel& a, std::string_view cle) {
  return requis<std::uint64_t>(a, cle, json_u64);
}
Resultat<std::optional<std::int32_t>> arg_i32_opt(const Appel& a, std::string_view cle) {
  return optionnel<std::int32_t>(a, cle, json_i32);
}
Resultat<bool> arg_bool(const Appel& a, std::string_view cle) { return requis<bool>(a, cle, json_bool); }
Resultat<std::optional<bool>> arg_bool_opt(const Appel& a, std::string_view cle) {
  return optionnel<bool>(a, cle, json_bool);
}
Resultat<std::vector<std::string>> arg_liste_textes(const Appel& a, std::string_view cle) {
  return requis<std::vector<std::string>>(a, cle, liste<std::string>(json_texte));
}
Resultat<std::optional<std::vector<std::string>>> arg_liste_textes_opt(const Appel& a, std::string_view cle) {
  return optionnel<std::vector<std::string>>(a, cle, liste<std::string>(json_texte));
}
Resultat<std::vector<std::uint32_t>> arg_liste_u32(const Appel& a, std::string_view cle) {
  return requis<std::vector<std::uint32_t>>(a, cle, liste<std::uint32_t>(json_u32));
}
// A key present with the value null succeeds and yields a pointer to a JSON null, not a null
// pointer.
Resultat<const Json*> arg_json(const Appel& a, std::string_view cle) { return requis<const Json*>(a, cle, tel_quel); }
// Written out instead of using optionnel, which would wrap the pointer in an optional; here a null
// pointer alone stands for both absent and null.
Resultat<const Json*> arg_json_opt(const Appel& a, std::string_view cle) {
  auto v = valeur(a, cle);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return nullptr;
  return *v;
}

}  // namespace velto::socle
