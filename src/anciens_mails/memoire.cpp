// The old-mail memory: keys, checks before a measurement, records after it,
// the retained measurements, and the emptying called by the account services.
#include "anciens_mails/memoire.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/texte.hpp"
#include "comptes/oubli.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::anciens_mails {

namespace {

// Distinct labels, so that no source key can equal a try key.
constexpr std::string_view ETIQUETTE_SOURCE = "source";
constexpr std::string_view ETIQUETTE_ESSAI = "essai";

std::string erreur_a_tester() {
  return mail::erreur_mail(mail::code::a_tester, "Testez d’abord votre ancienne boîte avec ce mot de passe.");
}

// The span points into the caller's braced list, which lives only until this call returns, so
// nothing may keep it longer.
Resultat<CleMemoire> cle(std::string_view cle_hmac, std::initializer_list<std::string_view> parties) {
  auto h = hmac_parties(cle_hmac, std::span(parties.begin(), parties.size()));
  if (!h) return std::unexpected(erreur_generique());
  return *h;
}

}  // namespace

std::optional<std::string> normaliser_adresse_memoire(std::string_view adresse) {
  auto texte = minuscules_unicode(rogner_unicode(adresse));
  if (!texte) return std::nullopt;
  auto arobase = texte->rfind('@');
  if (arobase == std::string::npos) return texte;
  std::string_view domaine = std::string_view(*texte).substr(arobase + 1);
  if (domaine != DOMAINES_GMAIL[0] && domaine != DOMAINES_GMAIL[1]) return texte;
  std::string_view locale = std::string_view(*texte).substr(0, arobase);
  locale = locale.substr(0, locale.find('+'));
  std::string r;
  for (char c : locale)
    if (c != '.') r += c;
  return r + "@" + std::string(DOMAINES_GMAIL[0]);
}

// RAND_bytes reports success by 1 alone, so 0 and negative results both count as failure. An empty
// span succeeds without a draw.
bool tirage_systeme(std::span<std::uint8_t> sortie) {
  return sortie.empty() || RAND_bytes(sortie.data(), int(sortie.size())) == 1;
}

Resultat<std::unique_ptr<MemoireAnciensMails>> MemoireAnciensMails::creer(const Horloge& horloge,
                                                                          const TirageCle& tirage) {
  std::array<std::uint8_t, OCTETS_CLE_MEMOIRE> octets{};
  if (!tirage(octets)) return std::unexpected(erreur_generique());
  std::string cle(reinterpret_cast<const char*>(octets.data()), octets.size());
  // The string now holds the key, so the stack copy is wiped, by a call that cannot be optimised
  // away like a plain memset.
  OPENSSL_cleanse(octets.data(), octets.size());
  return std::unique_ptr<MemoireAnciensMails>(new MemoireAnciensMails(horloge, std::move(cle)));
}

MemoireAnciensMails::~MemoireAnciensMails() { OPENSSL_cleanse(cle_.data(), cle_.size()); }

Resultat<CleMemoire> MemoireAnciensMails::cle_source(std::string_view hote, std::string_view adresse) const {
  auto a = normaliser_adresse_memoire(adresse);
  if (!a) return std::unexpected(erreur_generique());
  return cle(cle_, {ETIQUETTE_SOURCE, hote, *a});
}

Resultat<CleMemoire> MemoireAnciensMails::cle_essai(std::string_view hote, std::string_view adresse,
                                                    const MotDePasse& mot_de_passe) const {
  auto a = normaliser_adresse_memoire(adresse);
  if (!a) return std::unexpected(erreur_generique());
  return cle(cle_, {ETIQUETTE_ESSAI, hote, *a, mot_de_passe.vue()});
}

Resultat<std::uint64_t> MemoireAnciensMails::controler_avant_mesure(const CleMemoire& source, const CleMemoire& essai,
                                                                    std::string_view hote) {
  auto maintenant = horloge_.monotone();
  if (auto i = essais_refuses_.find(essai); i != essais_refuses_.end()) {
    // A refusal recorded at 100 s blocks the password until just before 1000 s; at 1000 s its age
    // is 900 s and the entry goes. A refusal dated after the present reading still counts as
    // fresh.
    if (maintenant - i->second < DUREE_REFUS || i->second > maintenant)
      return std::unexpected(mail::erreur_mail(
          mail::code::deja_refuse,
          fmt::format("Ce mot de passe vient d’être refusé par {}. Vérifiez-le avant de réessayer. Si vous venez "
                      "d’autoriser l’accès, réessayez dans 15 minutes.",
                      hote)));
    essais_refuses_.erase(i);
  }
  maintenant = horloge_.monotone();
  if (auto i = attentes_.find(source); i != attentes_.end()) {
    if (maintenant < i->second)
      return std::unexpected(mail::erreur_mail(mail::code::attendre,
                                               "Deux mots de passe ont été refusés : attendez 15 minutes, pour ne pas "
                                               "faire bloquer votre adresse chez votre fournisseur."));
    attentes_.erase(i);
  }
  return effacements_;
}

// Remembers the refused password, then counts recent refusals for the mailbox whatever the
// password. With refusals at 100 s and 400 s, the second finds the first still there and sets a
// wait until 1300 s; had it come at 1000 s, the first would have been dropped and no wait set.
bool MemoireAnciensMails::memoire_refus(const CleMemoire& source, const CleMemoire& essai,
                                        std::uint64_t effacements_lus, Instant maintenant) {
  // A changed count means the memory was emptied since the check before the probe; writing now
  // would bring back traces of what was forgotten.
  if (effacements_lus != effacements_) return false;
  essais_refuses_[essai] = maintenant;
  auto& refus = refus_par_source_[source];
  std::erase_if(refus, [&](Instant t) { return t <= maintenant - DUREE_REFUS; });
  // Read after the old refusals are dropped and before the new one is added; elsewhere it would
  // count an expired refusal or the present one.
  bool deuxieme = !refus.empty();
  refus.push_back(maintenant);
  if (deuxieme) attentes_[source] = maintenant + DUREE_ATTENTE;
  return true;
}

bool MemoireAnciensMails::retenir_mesure(const CleMemoire& source, const CleMemoire& essai, const MesureBoite& mesure,
                                         std::uint64_t effacements_lus, Instant maintenant) {
  if (effacements_lus != effacements_) return false;
  boites_testees_.insert_or_assign(source, BoiteTestee{mesure, maintenant, essai});
  return true;
}

Resultat<MesureBoite> MemoireAnciensMails::mesure_retenue(const CleMemoire& source, const CleMemoire* essai,
                                                          Instant maintenant) {
  auto i = boites_testees_.find(source);
  if (i == boites_testees_.end()) return std::unexpected(erreur_a_tester());
  // An instant later than `maintenant` counts as age zero. Otherwise the age is floored to whole
  // seconds, so 1799.9 s gives 1799 and still passes, while 1800 s expires.
  auto ecoule = i->second.reussie_a > maintenant
                    ? std::chrono::seconds(0)
                    : std::chrono::floor<std::chrono::seconds>(maintenant - i->second.reussie_a);
  if (ecoule > DUREE_MESURE_RETENUE) {
    boites_testees_.erase(i);
    return std::unexpected(erreur_a_tester());
  }
  // A different password gets the same answer as an absent measurement, but the entry stays for
  // the password that earned it.
  if (essai && *essai != i->second.essai) return std::unexpected(erreur_a_tester());
  return i->second.mesure;
}

void MemoireAnciensMails::oublier_mesure_retenue(const CleMemoire& source) { boites_testees_.erase(source); }

void MemoireAnciensMails::vider() {
  essais_refuses_.clear();
  refus_par_source_.clear();
  attentes_.clear();
  boites_testees_.clear();
  // Goes up while the caller holds the mutex, so a measurement begun earlier finds a different
  // number and records nothing.
  ++effacements_;
}

Resultat<MemoireAnciensMails*> memoire_anciens_mails() {
  // A function-local static is initialised once, even when several threads arrive together. It
  // keeps ownership, so callers borrow the pointer and must not delete it.
  static Resultat<std::unique_ptr<MemoireAnciensMails>> memoire =
      MemoireAnciensMails::creer(horloge_systeme(), tirage_systeme);
  if (!memoire) return std::unexpected(memoire.error());
  return memoire->get();
}

void oublier_memoire_anciens_mails() {
  auto m = memoire_anciens_mails();
  if (!m) return;
  // vider() takes no lock itself. std::mutex is not recursive, so a thread that already holds the
  // memory's mutex must not call this function.
  std::lock_guard verrou((*m)->verrou());
  (*m)->vider();
}

std::mutex VERIFICATION_EN_COURS;

Resultat<std::unique_lock<std::mutex>> prendre_verification() {
  // The mutex is freed when the returned lock dies, so the caller must keep it for the whole
  // measurement.
  std::unique_lock verrou(VERIFICATION_EN_COURS, std::try_to_lock);
  if (!verrou.owns_lock())
    return std::unexpected(mail::erreur_mail(mail::code::occupe, "Une vérification est déjà en cours."));
  return verrou;
}

void installer_anciens_mails() { comptes::crochets_comptes().oublier_memoire_anciens_mails = oublier_memoire_anciens_mails; }

}  // namespace velto::anciens_mails
