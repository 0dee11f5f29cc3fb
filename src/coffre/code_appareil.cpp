// The device code: rules, verifier, unlocking with waits, preconditions, commands.
#include "coffre/code_appareil.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "coffre/distant.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/echec.hpp"
#include "socle/mode_hote.hpp"

namespace velto::coffre {

namespace {

// The template is chosen at run time, so fmt cannot check it while compiling: a constant passed
// here must hold one placeholder that fits the value, or fmt::format throws.
std::string texte_avec(std::string_view modele, const auto& valeur) { return fmt::format(fmt::runtime(modele), valeur); }

// A verifier that does not decode, a text that is not a code or a mismatch: false.
bool code_juste(const Code& c, std::string_view texte) {
  // Salt and fingerprint are stored as Base64 text by creer_code and must be decoded before the
  // derivation.
  auto sel = base64_decoder(c.sel);
  auto empreinte = base64_decoder(c.empreinte);
  if (!sel || !empreinte || !lire_code_appareil(texte)) return false;
  // The stored round count is used, not TOURS_CODE, so a verifier made with another count still
  // matches. A stored zero is run as one round.
  auto calcul = deriver_code(texte, *sel, c.tours == 0 ? 1 : c.tours);
  // The sizes are compared first because CRYPTO_memcmp reads the same length from both buffers;
  // its running time does not depend on where they differ.
  return calcul && calcul->size() == empreinte->size() &&
         CRYPTO_memcmp(calcul->data(), empreinte->data(), calcul->size()) == 0;
}

// The counters' write: the file, then the keyring copy riding with it.
Resultat<void> ecrire_compteurs(const CoffreOuvert& coffre, const Contenu& contenu) {
  auto ecrit = ecrire_coffre(coffre, contenu, false);
  if (!ecrit) return std::unexpected(ecrit.error());
  // The file is already written at this point: a refusal by the keyring is still returned as an
  // error, so callers stop although the new counters are in the file.
  return ecrit->miroir;
}

// Step 6 of the check: the answer to the (n+1)-th wrong code in a row.
std::string reponse_code_faux(std::uint32_t n, std::string_view trop_de_codes) {
  // Here n counts the failures before this one. With n = 0 the wait is 0 and the text gives the
  // tries left; with n = 2 the wait is 30, giving "dans 30 secondes". The lock-out is tested
  // first, so the last wrong code announces no wait.
  if (n + 1 >= ESSAIS_AVANT_BLOCAGE) return std::string(trop_de_codes);
  if (ATTENTES_CODE[n] == 0) return texte_avec(TEXTE_CODE_INCORRECT_ENCORE, ESSAIS_AVANT_BLOCAGE - 1 - n);
  return texte_avec(TEXTE_CODE_INCORRECT_ATTENTE, texte_attente(ATTENTES_CODE[n]));
}

// The OCS user endpoint of the account's server, with format=json.
Resultat<std::string> adresse_ocs(const StoredAccount& compte) {
  auto base = adresse_cloud(compte.server, {"ocs", "v2.php", "cloud", "user"});
  if (!base) return base;
  auto u = services::analyser_url(*base);
  if (!u) return echec(TEXTE_ADRESSE_CLOUD_ILLISIBLE);
  // The query is set on the parsed address, and hote_autorise then judges the complete URL; what
  // is sent is the form it returns.
  u->requete = "format=json";
  auto verifiee = services::hote_autorise(u->pour_envoi());
  if (!verifiee) return std::unexpected(verifiee.error());
  return verifiee->pour_envoi();
}

// The typed password checked by the cloud; the Basic value lives for this request only.
Resultat<void> verifier_mot_de_passe(const StoredAccount& compte, std::string& mot_de_passe) {
  auto url = adresse_ocs(compte);
  if (!url) return std::unexpected(url.error());
  // The password comes by reference so that the caller's own string is overwritten, along with the
  // joined pair, before the request leaves. Only the Basic value is still needed during the call.
  std::string paire = compte.username + ":" + mot_de_passe;
  std::string basic = "Basic " + base64_encoder(paire);
  OPENSSL_cleanse(paire.data(), paire.size());
  OPENSSL_cleanse(mot_de_passe.data(), mot_de_passe.size());
  auto r = requete_cloud(basic, "GET", *url, {{"OCS-APIRequest", "true"}});
  OPENSSL_cleanse(basic.data(), basic.size());
  if (!r) return std::unexpected(r.error());
  // A request can succeed without a reply: that is told apart from an error and from a reply with
  // a status. Only 200 accepts the password, and 401 or 403 blames it; another status asks for a
  // retry.
  if (!*r) return echec(TEXTE_CLOUD_MUET_REESSAYER);
  const long statut = (*r)->statut;
  if (statut == 401 || statut == 403) return echec(TEXTE_MAUVAIS_MOT_DE_PASSE);
  if (statut != 200) return std::unexpected(texte_avec(TEXTE_CLOUD_REPOND_REESSAYER, statut));
  return {};
}

}  // namespace

std::optional<std::array<std::uint8_t, CHIFFRES_CODE>> lire_code_appareil(std::string_view t) {
  // The size counts bytes, so digits outside ASCII are refused here or by the range test below.
  if (t.size() != CHIFFRES_CODE) return std::nullopt;
  std::array<std::uint8_t, CHIFFRES_CODE> d{};
  for (std::size_t i = 0; i < CHIFFRES_CODE; ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    d[i] = std::uint8_t(t[i] - '0');
  }
  return d;
}

Resultat<void> verifier_code(std::string_view texte) {
  auto d = lire_code_appareil(texte);
  if (!d) return echec(TEXTE_CODE_QUATRE_CHIFFRES);
  // The three steps between neighbours must be equal and be 0, 1 or -1 to be refused: 7777 gives
  // 0, 0, 0 and 9876 gives -1, -1, -1. 1357 steps by 2 and passes, as does 8901, whose steps are
  // 1, -9, 1.
  const int e1 = (*d)[1] - (*d)[0], e2 = (*d)[2] - (*d)[1], e3 = (*d)[3] - (*d)[2];
  if (e1 == e2 && e2 == e3 && (e1 == 0 || e1 == 1 || e1 == -1)) return echec(TEXTE_CODE_TROP_FACILE);
  return {};
}

std::optional<std::string> deriver_code(std::string_view code, std::string_view sel, std::uint32_t tours) {
  // The string's size sets how many bytes PBKDF2 produces, and creer_code and code_juste both
  // depend on it.
  std::string sortie(TAILLE_EMPREINTE_CODE, '\0');
  if (PKCS5_PBKDF2_HMAC(code.data(), int(code.size()), reinterpret_cast<const unsigned char*>(sel.data()),
                        int(sel.size()), int(tours), EVP_sha256(), int(sortie.size()),
                        reinterpret_cast<unsigned char*>(sortie.data())) != 1)
    return std::nullopt;
  return sortie;
}

Resultat<Code> creer_code(std::string_view texte) {
  if (auto v = verifier_code(texte); !v) return std::unexpected(v.error());
  auto sel = octets_aleatoires(TAILLE_SEL_CODE);
  if (!sel) return std::unexpected(sel.error());
  auto empreinte = deriver_code(texte, *sel, TOURS_CODE);
  if (!empreinte) return echec(TEXTE_TIRAGE_IMPOSSIBLE);
  // The round count travels with the salt, so raising TOURS_CODE later leaves existing codes
  // verifiable.
  return Code{base64_encoder(*sel), base64_encoder(*empreinte), TOURS_CODE};
}

Resultat<Contenu> deverrouiller_par_code(const CoffreOuvert& coffre, std::string_view texte,
                                         std::string_view trop_de_codes) {
  // The lock is held from reading the counters to writing them; without it two attempts could read
  // the same count and be counted once.
  auto garde = verrou_coffre({horloge_coffre()});
  if (!garde) return std::unexpected(garde.error());
  const auto now = static_cast<std::uint64_t>(horloge_coffre().maintenant_ms());
  auto contenu = ouvrir_coffre_local(coffre);
  if (!contenu) return contenu;
  if (!contenu->code) return echec(TEXTE_CREEZ_CODE);
  Essais& essais = contenu->essais;
  // Lock-out and wait are tested before the code, so even the right code is refused then. This
  // test also bounds the index n used in ATTENTES_CODE below.
  if (essais.echecs >= ESSAIS_AVANT_BLOCAGE) return echec(trop_de_codes);
  // Milliseconds are cut to whole seconds: 30000 left gives 30, and 500 left gives 0, which
  // texte_attente shows as 1.
  if (essais.prochain > now) return std::unexpected(texte_avec(TEXTE_TROP_D_ESSAIS, texte_attente((essais.prochain - now) / 1000)));
  if (code_juste(*contenu->code, texte)) {
    if (essais.echecs != 0 || essais.prochain != 0) {
      // The reference points into contenu, so this also resets what is written and returned. If
      // the write fails, the right code does not unlock.
      essais = {};
      if (auto e = ecrire_compteurs(coffre, *contenu); !e) return std::unexpected(e.error());
    }
    return contenu;
  }
  const std::uint32_t n = essais.echecs;
  essais.echecs = n + 1;
  // The clock is in milliseconds and the table in seconds: the third failure, n = 2, sets the next
  // try at now + 30000.
  essais.prochain = now + std::uint64_t(ATTENTES_CODE[n]) * 1000;
  (void)noter_essais(coffre.compte, essais.prochain, essais.echecs);
  if (auto e = ecrire_compteurs(coffre, *contenu); !e) return std::unexpected(e.error());
  return std::unexpected(reponse_code_faux(n, trop_de_codes));
}

std::string texte_attente(std::uint64_t s) {
  if (s >= 3600) return "dans 1 heure";
  // Minutes round up: 61 gives (61 + 59) / 60 = 2. Only 60 yields one minute, hence the plural
  // test on s.
  if (s >= 60) return fmt::format("dans {} minute{}", (s + 59) / 60, s == 60 ? "" : "s");
  return fmt::format("dans {} seconde{}", std::max<std::uint64_t>(s, 1), s > 1 ? "s" : "");
}

Resultat<CoffreOuvert> exiger_code() {
  auto compte = compte_connecte();
  if (!compte) return std::unexpected(compte.error());
  auto s = situation_distante(*compte);
  if (!s) return std::unexpected(s.error());
  using G = GenreSituation;
  // What is required is a vault key on this device in one of these three situations, CloudEnEchec
  // included; the presence of a code is left to deverrouiller_par_code.
  if (s->cle && (s->genre == G::Pret || s->genre == G::FeuilleAFaire || s->genre == G::CloudEnEchec))
    return CoffreOuvert{std::move(*compte), std::move(*s->cle)};
  if (s->genre == G::Nouveau) return echec(TEXTE_CREEZ_CODE);
  return echec(TEXTE_RELIEZ_APPAREIL);
}

Resultat<CoffreOuvert> exiger_deverrouille() {
  auto coffre = exiger_code();
  if (!coffre) return coffre;
  if (!session_active(coffre->compte, true)) return echec(TEXTE_COFFRE_VERROUILLE);
  return coffre;
}

Resultat<EtatCoffre> coffre_deverrouiller(std::string_view code) {
  auto coffre = exiger_code();
  if (!coffre) return std::unexpected(coffre.error());
  auto contenu = deverrouiller_par_code(*coffre, code, TEXTE_TROP_DE_CODES);
  if (!contenu) return std::unexpected(contenu.error());
  // The session is noted only after the check and its counter write succeeded; the opened contents
  // are dropped, not kept.
  noter_deverrouillage(coffre->compte, ModeSession::Code);
  if (!socle::MODE_HOTE_NATIF.load()) demander_synchro();
  return etat_coffre();
}

Resultat<EtatCoffre> coffre_par_compte(std::string mot_de_passe) {
  auto coffre = exiger_code();
  if (!coffre) {
    OPENSSL_cleanse(mot_de_passe.data(), mot_de_passe.size());
    return std::unexpected(coffre.error());
  }
  // The cloud is asked before the vault lock is taken, so a slow reply does not hold up other
  // users of the vault.
  if (auto v = verifier_mot_de_passe(coffre->compte, mot_de_passe); !v) return std::unexpected(v.error());
  {
    auto garde = verrou_coffre({horloge_coffre()});
    if (!garde) return std::unexpected(garde.error());
    auto contenu = ouvrir_coffre_local(*coffre);
    if (!contenu) return std::unexpected(contenu.error());
    // Clearing the counters ends both the wait and the lock-out, which makes the code usable
    // again; the code itself is unchanged.
    contenu->essais = {};
    if (auto e = ecrire_compteurs(*coffre, *contenu); !e) return std::unexpected(e.error());
  }
  noter_deverrouillage(coffre->compte, ModeSession::Compte);
  return etat_coffre();
}

void coffre_verrouiller() { verrouiller_session(); }

}  // namespace velto::coffre
