// Pairing a new device: name, key and file of a pairing secret, the offered
// pairing of this process, and the commands that create, follow and cancel it.
#include "coffre/appairage.hpp"

#include <openssl/crypto.h>

#include <mutex>

#include <fmt/format.h>

#include "coffre/code_appareil.hpp"
#include "coffre/local/codes_coffre.hpp"
#include "coffre/distant.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/local/libelles_coffre.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/echec.hpp"
#include "comptes/jumelage.hpp"

namespace velto::coffre {

namespace {

// The offer as this process remembers it. The secret is not kept here: only the name derived from
// it, which is enough to find the pairing file again but not to open it.
struct AppairageEnCours {
  std::string identite;
  std::string nom;
  // Milliseconds on the clock of maintenant_coffre(), the same value as in the pairing file and
  // its associated data.
  std::uint64_t expire = 0;
};

// `verrou` guards `appairage`; the three helpers below take it for each access and release it
// before returning, so no cloud request runs under it.
struct Emplacement {
  std::mutex verrou;
  std::optional<AppairageEnCours> appairage;
};

// Allocated once and never destroyed, so the slot stays usable even while other statics are torn
// down at exit. The static's initialisation is thread-safe.
Emplacement& APPAIRAGE_EN_COURS() {
  static auto* e = new Emplacement;
  return *e;
}

// Puts `nouveau` in the slot and hands back what was there, in one locked step: two concurrent
// callers can't both receive the same old offer. Passing nullopt empties the slot.
std::optional<AppairageEnCours> echanger_en_cours(std::optional<AppairageEnCours> nouveau) {
  auto& e = APPAIRAGE_EN_COURS();
  std::lock_guard v(e.verrou);
  std::swap(e.appairage, nouveau);
  return nouveau;
}

// A copy, so the caller can talk to the cloud without the lock. The slot may change meanwhile,
// which is why retirer_en_cours compares names before emptying it.
std::optional<AppairageEnCours> copie_en_cours() {
  auto& e = APPAIRAGE_EN_COURS();
  std::lock_guard v(e.verrou);
  return e.appairage;
}

// Empties the slot only when it still holds that pairing.
void retirer_en_cours(const AppairageEnCours& a) {
  auto& e = APPAIRAGE_EN_COURS();
  std::lock_guard v(e.verrou);
  if (e.appairage && e.appairage->nom == a.nom) e.appairage.reset();
}

// Under the vault lock: the pairing recorded in the local file.
Resultat<void> noter_appairage(const CoffreOuvert& coffre, const std::string& nom, std::uint64_t expire) {
  // `garde` must live until the return: reading, appending and writing back form one update, and
  // another writer in between would lose an entry.
  auto garde = verrou_coffre({horloge_coffre()});
  if (!garde) return std::unexpected(garde.error());
  auto contenu = ouvrir_coffre_local(coffre);
  if (!contenu) return std::unexpected(contenu.error());
  contenu->appairages.emplace_back(nom, expire);
  if (auto e = ecrire_coffre(coffre, *contenu, false); !e) return std::unexpected(e.error());
  return {};
}

// A pairing file the cloud no longer has served only when the vault folder
// still holds the envelope of this device's key: a folder removed or replaced
// answers 404 as well.
Resultat<bool> coffre_toujours_la(const comptes::ContexteCompte& ctx, const CoffreOuvert& coffre) {
  auto f = lire_distant(ctx, NOM_ENVELOPPE);
  if (!f) return std::unexpected(f.error());
  if (!*f) return false;
  auto e = lire_enveloppe((*f)->octets);
  // An envelope that can't be read counts as "not our vault" and gives false, not an error; errors
  // are kept for a failed cloud read.
  return e && e->verif == verif_cle(coffre.cle);
}

}  // namespace

std::string nom_appairage(std::string_view secret) {
  std::string message(ETIQUETTE_NOM_APPAIRAGE);
  message += secret;
  return hex_minuscule(sha256_octets(message).substr(0, 16));
}

std::optional<std::string> cle_appairage(std::string_view secret) {
  std::string cle(32, '\0');
  if (!hkdf_sha256(SEL_CLE_APPAIRAGE, secret, INFO_CLE_APPAIRAGE,
                   {reinterpret_cast<unsigned char*>(cle.data()), cle.size()}))
    return std::nullopt;
  return cle;
}

// The associated data ties the sealed key to the account, the name and the expiry. Both sides must
// build the same text, byte for byte: a file whose `expire` was edited no longer opens.
std::string aad_appairage(std::string_view identite, std::string_view nom, std::uint64_t expire) {
  return fmt::format("{}|{}|{}|{}|{}", FORMAT_APPAIRAGE, VERSION_APPAIRAGE, identite, nom, expire);
}

Resultat<Appairage> charge_appairage(std::string_view cle_coffre, std::string_view secret,
                                     std::string_view identite, std::uint64_t expire) {
  auto cle = cle_appairage(secret);
  if (!cle) return echec(TEXTE_CHIFFREMENT_IMPOSSIBLE);
  auto s = sceller_aead(*cle, aad_appairage(identite, nom_appairage(secret), expire), cle_coffre);
  // Wiped before the result is checked, so the pairing key is cleared whether sealing worked or
  // not.
  OPENSSL_cleanse(cle->data(), cle->size());
  if (!s) return std::unexpected(s.error());
  Appairage a;
  a.expire = expire;
  a.alea = base64_encoder(s->alea);
  a.chiffre = base64_encoder(s->chiffre);
  return a;
}

std::string ecrire_appairage(const Appairage& a) {
  Json j = Json::object();
  j["format"] = a.format;
  j["version"] = a.version;
  j["expire"] = a.expire;
  j["alea"] = a.alea;
  j["chiffre"] = a.chiffre;
  return ecrire_json(j);
}

// Checks only that the members are present and of the right kind. Format, version and expiry are
// judged by rejoindre_par_appairage.
std::optional<Appairage> lire_appairage(std::string_view texte) {
  auto j = lire_json(texte);
  if (!j || !j->is_object()) return std::nullopt;
  const Json *format = membre(*j, "format"), *version = membre(*j, "version"), *expire = membre(*j, "expire"),
             *alea = membre(*j, "alea"), *chiffre = membre(*j, "chiffre");
  if (!format || !version || !expire || !alea || !chiffre) return std::nullopt;
  auto f = json_texte(*format);
  auto v = json_u32(*version);
  auto e = json_u64(*expire);
  auto a = json_texte(*alea);
  auto c = json_texte(*chiffre);
  if (!f || !v || !e || !a || !c) return std::nullopt;
  return Appairage{std::move(*f), *v, *e, std::move(*a), std::move(*c)};
}

Resultat<std::string> rejoindre_par_appairage(const comptes::ContexteCompte& ctx, std::string_view identite,
                                              std::string_view secret) {
  const std::string nom = nom_appairage(secret);
  const std::string fichier = nom_fichier_appairage(nom);
  auto lu = lire_distant(ctx, fichier);
  if (!lu) return std::unexpected(lu.error());
  if (!*lu) return echec(TEXTE_CODE_DEJA_SERVI);
  auto a = lire_appairage((*lu)->octets);
  // The expiry instant itself is still accepted: an offer made at 1000000 expires at 1300000, is
  // taken at 1300000 and refused at 1300001. coffre_appairage_suivre uses the same boundary.
  if (!a || a->format != FORMAT_APPAIRAGE || a->version != VERSION_APPAIRAGE || a->expire < maintenant_coffre())
    return echec(TEXTE_CODE_APPAIRAGE_EXPIRE);
  auto alea = base64_decoder(a->alea);
  auto chiffre = base64_decoder(a->chiffre);
  if (!alea || !chiffre) return echec(TEXTE_CODE_APPAIRAGE_EXPIRE);
  auto cle = cle_appairage(secret);
  if (!cle) return echec(TEXTE_AUTRE_COMPTE);
  // Opened with the caller's `identite` and the `expire` read from the file. A different account
  // spelling changes the associated data, so authentication fails and the message about another
  // account is returned.
  auto cle_coffre = ouvrir_aead(*cle, aad_appairage(identite, nom, a->expire), *alea, *chiffre);
  OPENSSL_cleanse(cle->data(), cle->size());
  if (!cle_coffre) return echec(TEXTE_AUTRE_COMPTE);
  (void)supprimer_distant_coffre(ctx, fichier, std::nullopt);
  return std::move(*cle_coffre);
}

Resultat<Json> coffre_appairage_creer() {
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  auto s = situation_distante(coffre->compte);
  if (!s) return std::unexpected(s.error());
  if (s->genre != GenreSituation::Pret) return echec(TEXTE_FEUILLE_D_ABORD);
  // The name stays empty until the secret is drawn. The expiry is fixed here once, since the
  // sealed data, the local record and the reply must all carry the same value.
  AppairageEnCours offert{identite_coffre(coffre->compte), {}, maintenant_coffre() + DUREE_APPAIRAGE_MS};
  auto secret = alea_secret();
  if (!secret) return std::unexpected(secret.error());
  offert.nom = nom_appairage(*secret);
  auto a = charge_appairage(coffre->cle, *secret, offert.identite, offert.expire);
  if (!a) return std::unexpected(a.error());
  // Recorded locally before the upload, so a pairing file that reaches the cloud already has its
  // entry in the vault; a failure here sends nothing.
  if (auto n = noter_appairage(*coffre, offert.nom, offert.expire); !n) return std::unexpected(n.error());
  auto ctx = mot_de_passe_compte(coffre->compte);
  if (!ctx) return std::unexpected(ctx.error());
  auto ecrit = ecrire_distant(*ctx, nom_fichier_appairage(offert.nom), ecrire_appairage(*a), std::nullopt);
  if (!ecrit) return std::unexpected(ecrit.error());
  // Leaves before the slot is touched, so an earlier offer remains the current one.
  if (*ecrit == Ecriture::ChangeEntreTemps) return echec(TEXTE_REESSAYEZ);
  // Copied because `offert` is moved into the slot on the next line.
  const std::uint64_t expire = offert.expire;
  if (auto ancien = echanger_en_cours(std::move(offert)))
    (void)supprimer_distant_coffre(*ctx, nom_fichier_appairage(ancien->nom), std::nullopt);
  const std::string code = formater_code_secours(*secret, true);
  OPENSSL_cleanse(secret->data(), secret->size());
  // The QR carries the prefix followed by the code; the `code` member holds the code alone, for
  // typing.
  auto qr = comptes::qr_svg(std::string(PREFIXE_QR_APPAIRAGE) + code);
  if (!qr) return std::unexpected(qr.error());
  Json r = Json::object();
  r["qrSvg"] = std::move(*qr);
  r["code"] = code;
  r["expire"] = expire;
  return r;
}

Resultat<std::string> coffre_appairage_suivre() {
  auto coffre = exiger_code();
  if (!coffre) return std::unexpected(coffre.error());
  auto a = copie_en_cours();
  // No offer, or one made for another account, reads as expired and leaves the slot alone.
  if (!a || a->identite != identite_coffre(coffre->compte)) return std::string("expire");
  // Tested before any cloud read, so an expired offer is never reported as "attente" even if its
  // file is still there.
  if (maintenant_coffre() > a->expire) {
    retirer_en_cours(*a);
    if (auto s = suivre_fichier_appairage(coffre->compte, a->nom); !s) return std::unexpected(s.error());
    return std::string("expire");
  }
  auto ctx = mot_de_passe_compte(coffre->compte);
  if (!ctx) return std::unexpected(ctx.error());
  auto lu = lire_distant(*ctx, nom_fichier_appairage(a->nom));
  if (!lu) return std::unexpected(lu.error());
  // The joining device deletes the file once it has the key, so a file still present means nobody
  // has finished joining.
  if (*lu) return std::string("attente");
  auto la = coffre_toujours_la(*ctx, *coffre);
  if (!la) return std::unexpected(la.error());
  // The offer stays in the slot, so the next call makes the same check again.
  if (!*la) return echec(TEXTE_COFFRE_CHANGE);
  retirer_en_cours(*a);
  if (auto s = suivre_fichier_appairage(coffre->compte, a->nom); !s) return std::unexpected(s.error());
  return std::string("servi");
}

Resultat<void> coffre_appairage_annuler() {
  auto coffre = exiger_code();
  if (!coffre) return std::unexpected(coffre.error());
  auto a = echanger_en_cours(std::nullopt);
  // Nothing to cancel is a success, so the command can be repeated.
  if (!a || a->identite != identite_coffre(coffre->compte)) return {};
  return suivre_fichier_appairage(coffre->compte, a->nom);
}

// Empties only the slot in memory; the cloud file and the local record stay.
void oublier_appairage_en_cours_pour_essais() { (void)echanger_en_cours(std::nullopt); }

}  // namespace velto::coffre
