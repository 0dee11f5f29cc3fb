/*
 * Finds, downloads, verifies and installs a newer program image. telecharger_et_installer runs the
 * whole chain: verifier fetches a manifest and compares versions, telecharger streams the package
 * into a temporary file beside the image and checks its signature, and installer renames that file
 * over the image. No state is kept between the steps; the Manifeste and the path of the temporary
 * file carry everything. installer checks no signature itself, so give it only a path that
 * telecharger returned. Failures travel as user-facing texts in Resultat, while "nothing newer" is
 * a success value.
 */
#include "shell/mise_a_jour.hpp"

#include "commun/texte.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/echec.hpp"
#include "commun/json.hpp"
#include "commun/textes_systeme.hpp"
#include "services/reseau.hpp"
#include "velto/reglages.hpp"

namespace velto::shell::mise_a_jour {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEXTE_SIGNATURE_ILLISIBLE = "La signature de la mise à jour est illisible.";
constexpr std::string_view TEXTE_CLE_ILLISIBLE = "La clé publique des mises à jour est illisible.";
// 1 MiB. The manifest is collected in memory, so verifier stops the transfer at this bound.
constexpr std::size_t TAILLE_MAX_MANIFESTE = 1 << 20;

// ---- versions ----

struct Version {
  std::uint64_t majeure = 0, mineure = 0, correctif = 0;
  // Pre-release identifiers in order, so "1.2.0-rc.1" gives "rc" and "1"; empty for a final
  // release.
  std::vector<std::string> pre;
};

// Refuses leading zeros, so "0" passes and "01" does not. At most 18 digits keeps the sum below
// 10^18, so it cannot overflow 64 bits. After a false answer v may hold a partial value.
bool entier_canonique(std::string_view s, std::uint64_t& v) {
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return true;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// Callers rely on this to refuse malformed input. The pieces are views into s, which must outlive
// them.
std::vector<std::string_view> couper(std::string_view s, char sep) {
  std::vector<std::string_view> r;
  std::size_t debut = 0;
  for (;;) {
    auto p = s.find(sep, debut);
    r.push_back(s.substr(debut, p == std::string_view::npos ? std::string_view::npos : p - debut));
    if (p == std::string_view::npos) return r;
    debut = p + 1;
  }
}

std::optional<Version> lire_version(std::string_view s) {
  if (s.starts_with('v')) s.remove_prefix(1);
  // Build metadata goes first because it may contain a hyphen: in "1.2.3+a-b" the search below
  // would otherwise take "-b" for a pre-release part.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  auto tiret = s.find('-');
  // Without a hyphen tiret is npos, and substr then takes the whole text.
  auto noyau = s.substr(0, tiret);
  auto parties = couper(noyau, '.');
  if (parties.size() != 3 || !entier_canonique(parties[0], v.majeure) || !entier_canonique(parties[1], v.mineure) ||
      !entier_canonique(parties[2], v.correctif))
    return std::nullopt;
  if (tiret != std::string_view::npos) {
    for (auto id : couper(s.substr(tiret + 1), '.')) {
      // Refuses "1.0.0-" and "1.0.0-a..b", where couper yields an empty identifier.
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!est_alnum_ascii(c) && c != '-') return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

bool numerique(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// ---- signatures ----

std::vector<std::string_view> lignes_fichier(std::string_view texte) {
  // Drops one final newline only, so a normally terminated file yields no extra empty line and
  // verifier_signature can insist on exact line counts.
  if (texte.ends_with('\n')) texte.remove_suffix(1);
  return couper(texte, '\n');
}

using Cle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Ed25519 in OpenSSL is a one-shot operation, so the whole message must be in memory. A key of the
// wrong length makes the key creation fail and answers false, like a bad signature.
bool verifier_ed25519(std::string_view cle, std::string_view signature, std::string_view message) {
  Cle pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(cle.data()), cle.size()),
           &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest type stays null because Ed25519 does its own hashing.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means verified; OpenSSL answers 0 or a negative value for a mismatch or an error, so a
  // plain truth test would accept errors.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Needed for the "Ed" form, whose signature covers the file's own bytes; memory use grows with the
// package. A read interrupted by a signal is retried, not reported.
Resultat<std::string> lire_tout(int fd) {
  std::string r;
  char tampon[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec("Le paquet de mise à jour est illisible.");
    if (n == 0) return r;
    r.append(tampon, std::size_t(n));
  }
}

// Answers the 64 raw digest bytes, not hexadecimal. Reading in 64 KiB pieces keeps memory use
// constant whatever the size of the package.
Resultat<std::string> blake2b512_fichier(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return echec("Le paquet de mise à jour est illisible.");
  char tampon[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec("Le paquet de mise à jour est illisible.");
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), tampon, std::size_t(n));
  }
  unsigned char h[64];
  unsigned int l = 0;
  EVP_DigestFinal_ex(ctx.get(), h, &l);
  return std::string(reinterpret_cast<char*>(h), l);
}

// ---- HTTP ----

Resultat<void> exiger_https(std::string_view adresse) {
  // The scheme takes 8 characters, so 9 is the shortest address with anything behind it. The
  // explicit length 4 keeps the NUL and the space in the refused set; a plain literal would end at
  // the NUL.
  if (adresse.size() < 9 || fmt::format("{}", adresse.substr(0, 8)) != "https://" ||
      adresse.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string_view::npos)
    return std::unexpected(fmt::format("La mise à jour n’est demandée que par une adresse https : {}", adresse));
  return {};
}

// GET over https only, trusting the system store; up to ten redirects are
// followed, to https only. `ecrire` takes each chunk and answers false to stop.
// Answers the status.
Resultat<long> obtenir(const std::string& adresse, const std::function<bool(std::string_view)>& ecrire,
                       std::optional<std::uint64_t>* taille_annoncee = nullptr) {
  if (auto r = exiger_https(adresse); !r) return std::unexpected(r.error());
  auto r = services::transferer({.adresse = adresse,
                                 .confiance = services::ConfianceTransfert::Systeme,
                                 .sans_donnees_s = 120,
                                 .redirections_suivies = 10,
                                 .recevoir = ecrire});
  if (!r && r.error().genre == services::EchecTransfert::Genre::Demarrage)
    return echec("Le serveur des mises à jour est injoignable.");
  if (!r) return std::unexpected(fmt::format("Le serveur des mises à jour est injoignable : {}", r.error().texte));
  if (taille_annoncee && r->taille_annoncee) *taille_annoncee = *r->taille_annoncee;
  return r->statut;
}

}  // namespace

Reglages reglages_par_defaut() {
  return {{fmt::format("https://{}/latest.json", reglages::hote_mises_a_jour)},
          std::string(reglages::cle_publique_mises_a_jour), std::string(VERSION_COURANTE),
          reglages::taille_max_mise_a_jour};
}

// Orders 1.0.0-rc.2 before 1.0.0-rc.10, and both before 1.0.0. The three core numbers decide
// first; pre-release identifiers matter only when these are equal.
std::optional<std::strong_ordering> comparer_versions(std::string_view a, std::string_view b) {
  auto va = lire_version(a), vb = lire_version(b);
  if (!va || !vb) return std::nullopt;
  for (auto [x, y] : {std::pair{va->majeure, vb->majeure}, {va->mineure, vb->mineure}, {va->correctif, vb->correctif}})
    if (x != y) return x <=> y;
  // A version without pre-release identifiers ranks above one with them.
  if (va->pre.empty() != vb->pre.empty())
    return va->pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    const auto &x = va->pre[i], &y = vb->pre[i];
    if (x == y) continue;
    bool nx = numerique(x), ny = numerique(y);
    // Compares numbers of any length without converting them: "9" ranks below "10" because it is
    // shorter, and equal lengths compare digit by digit. This matches numeric order for
    // identifiers without leading zeros.
    if (nx && ny) return x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
    // A numeric identifier ranks below a textual one, so 1.0.0-1 comes before 1.0.0-alpha.
    if (nx != ny) return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    return x <=> y;
  }
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-alpha comes before
  // 1.0.0-alpha.1. Two final releases have empty lists and compare equal.
  return va->pre.size() <=> vb->pre.size();
}

Resultat<Manifeste> lire_manifeste(std::string_view texte) {
  constexpr std::string_view illisible = "Le manifeste des mises à jour est illisible.";
  auto j = lire_json(texte);
  if (!j || !j->is_object()) return echec(illisible);
  Manifeste m;
  // Copies a text member into dest. A missing or null member passes only when it is optional and
  // leaves dest empty; a present value that json_texte cannot turn into text is refused even for
  // an optional member.
  auto texte_membre = [&](const Json& o, std::string_view nom, std::string& dest, bool requis) {
    const Json* v = membre(o, nom);
    if (!v || v->is_null()) return !requis;
    auto t = json_texte(*v);
    if (!t) return false;
    dest = *t;
    return true;
  };
  if (!texte_membre(*j, "version", m.version, true) || !texte_membre(*j, "notes", m.notes, false) ||
      !texte_membre(*j, "pub_date", m.date, false))
    return echec(illisible);
  // Checking the version here means that a failed comparison in verifier can only come from the
  // running version's text.
  if (!lire_version(m.version)) return echec(illisible);
  const Json* plateformes = membre(*j, "platforms");
  const Json* p = plateformes ? membre(*plateformes, PLATEFORME) : nullptr;
  // The manifest itself may be sound and just lack an entry for this platform, hence a message of
  // its own.
  if (!p || !p->is_object()) return echec("Aucune mise à jour n’est proposée pour ce système.");
  if (!texte_membre(*p, "url", m.adresse, true) || !texte_membre(*p, "signature", m.signature, true))
    return echec(illisible);
  return m;
}

// Both inputs are base64 of a whole minisign file, whose own lines hold base64 again, so each is
// decoded twice. Two signatures must then hold: the first over the package or its digest, the
// second over the first signature and the trusted comment.
Resultat<void> verifier_signature(const fs::path& fichier, std::string_view signature_base64,
                                  std::string_view cle_publique_base64) {
  // The key file: an untrusted comment, then "Ed" ‖ key id ‖ public key.
  auto cle_texte = base64_decoder(cle_publique_base64);
  if (!cle_texte) return echec(TEXTE_CLE_ILLISIBLE);
  auto lc = lignes_fichier(*cle_texte);
  if (lc.size() != 2 || !lc[0].starts_with("untrusted comment: ")) return echec(TEXTE_CLE_ILLISIBLE);
  auto cle = base64_decoder(lc[1]);
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 public key.
  if (!cle || cle->size() != 42 || cle->substr(0, 2) != "Ed") return echec(TEXTE_CLE_ILLISIBLE);

  // The signature file: untrusted comment, signature, trusted comment, global signature.
  auto sig_texte = base64_decoder(signature_base64);
  if (!sig_texte) return echec(TEXTE_SIGNATURE_ILLISIBLE);
  auto ls = lignes_fichier(*sig_texte);
  constexpr std::string_view prefixe_confiance = "trusted comment: ";
  if (ls.size() != 4 || !ls[0].starts_with("untrusted comment: ") || !ls[2].starts_with(prefixe_confiance))
    return echec(TEXTE_SIGNATURE_ILLISIBLE);
  auto sig = base64_decoder(ls[1]);
  auto globale = base64_decoder(ls[3]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature. The global signature
  // is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !globale || globale->size() != 64) return echec(TEXTE_SIGNATURE_ILLISIBLE);
  auto algo = sig->substr(0, 2);
  if (algo != "Ed" && algo != "ED") return echec(TEXTE_SIGNATURE_ILLISIBLE);
  // Comparing the key ids gives a clearer message when another key was used; the decision about
  // the package still rests on the signature checks below.
  if (sig->substr(2, 8) != cle->substr(2, 8))
    return echec("La mise à jour n’est pas signée avec la clé de VeltoSuite.");
  // Skips algorithm and key id, 2 + 8 bytes. Both results are views into the decoded strings,
  // which must stay alive and unchanged until the last check.
  auto cle_brute = std::string_view(*cle).substr(10);
  auto signature = std::string_view(*sig).substr(10);

  int fd = ::open(fichier.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return echec("Le paquet de mise à jour est illisible.");
  // "ED" signs the BLAKE2b-512 digest of the package, "Ed" the package itself; the wrong choice
  // makes every valid signature fail.
  auto message = algo == "ED" ? blake2b512_fichier(fd) : lire_tout(fd);
  ::close(fd);
  if (!message) return std::unexpected(message.error());
  if (!verifier_ed25519(cle_brute, signature, *message))
    return echec("La signature de la mise à jour ne correspond pas au paquet.");
  // The second message is the 64 raw signature bytes followed directly by the comment text without
  // its prefix, so the comment cannot be moved to another signature.
  std::string global(signature);
  global += ls[2].substr(prefixe_confiance.size());
  if (!verifier_ed25519(cle_brute, *globale, global))
    return echec("Le commentaire de confiance de la mise à jour n’est pas signé.");
  return {};
}

// A failed transfer or a status other than 200 and 204 moves on to the next address. The first 204
// or 200 ends the search, even when the manifest received is unreadable. If all addresses fail,
// only the last failure is reported.
Resultat<std::optional<Manifeste>> verifier(const Reglages& reglages) {
  if (reglages.adresses.empty()) return echec("Aucune adresse de mise à jour n’est configurée.");
  std::string derniere_erreur;
  for (const auto& adresse : reglages.adresses) {
    // Declared inside the loop so that a partial body from a failed address never mixes with the
    // next one.
    std::string corps;
    auto statut = obtenir(adresse, [&](std::string_view morceau) {
      // Tested before the copy, so corps never grows past the limit; a body of exactly 1 MiB still
      // passes.
      if (corps.size() + morceau.size() > TAILLE_MAX_MANIFESTE) return false;
      corps.append(morceau);
      return true;
    });
    if (!statut) {
      derniere_erreur = statut.error();
      continue;
    }
    if (*statut == 204) return std::optional<Manifeste>();
    if (*statut != 200) {
      derniere_erreur = fmt::format("Le serveur des mises à jour a répondu {}.", *statut);
      continue;
    }
    auto m = lire_manifeste(corps);
    if (!m) return std::unexpected(m.error());
    auto ordre = comparer_versions(m->version, reglages.version_courante);
    // Equal and older versions end here, so no downgrade is offered. An unreadable running version
    // also counts as nothing newer, not as an error.
    if (!ordre || *ordre != std::strong_ordering::greater) return std::optional<Manifeste>();
    return std::optional<Manifeste>(std::move(*m));
  }
  // The list is not empty and every turn that continues has set a text, so the message is never
  // blank.
  return std::unexpected(derniere_erreur);
}

Resultat<fs::path> image_a_remplacer() {
  const char* v = std::getenv("APPIMAGE");
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as no regular file instead of
  // throwing.
  if (!v || !*v || !fs::path(v).is_absolute() || !fs::is_regular_file(v, ec))
    return echec(
        "Cette installation de VeltoSuite ne peut pas se mettre à jour d’elle-même : installez la nouvelle "
        "version avec le gestionnaire de paquets de votre système.");
  return fs::path(v);
}

// Address and image are checked before the temporary file exists, so those refusals leave nothing
// behind. Each error return after its creation deletes it. On success the caller owns the file,
// until installer renames or deletes it.
Resultat<fs::path> telecharger(const Manifeste& manifeste, const Reglages& reglages, const Progression& progression) {
  if (auto r = exiger_https(manifeste.adresse); !r) return std::unexpected(r.error());
  auto image = image_a_remplacer();
  if (!image) return std::unexpected(image.error());
  // For an image "App.AppImage" this gives ".App.AppImage.maj-XXXXXX" in the same directory.
  // rename works only within one filesystem, and installer insists on the same parent.
  std::string modele = (image->parent_path() / fmt::format(".{}.maj-XXXXXX", image->filename().string())).string();
  int fd = ::mkostemp(modele.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Impossible d’écrire la mise à jour : {}", texte_systeme(errno)));
  // Built only now because mkostemp has replaced the six X in modele with the real name.
  fs::path tmp(modele);
  // Closes fd, so it must not be used once fd is closed below: the number could by then belong to
  // another open file.
  auto abandon = [&](std::string texte) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(texte));
  };
  const std::uint64_t limite =
      reglages.taille_max_paquet ? reglages.taille_max_paquet : reglages::taille_max_mise_a_jour;
  std::optional<std::uint64_t> total;
  std::uint64_t recus = 0;
  bool ecrit_ok = true, trop_gros = false;
  auto statut = obtenir(
      manifeste.adresse,
      [&](std::string_view morceau) {
        // recus never exceeds limite, so the subtraction cannot wrap, whereas adding the sizes
        // could overflow. With a limit of 100 and 90 received, a chunk of 10 is accepted and one
        // of 11 refused.
        if (morceau.size() > limite - recus) {
          trop_gros = true;
          return false;
        }
        recus += morceau.size();
        std::size_t fait = 0;
        // write may take only part of a chunk, so the loop goes on from the first byte not yet
        // written.
        while (fait < morceau.size()) {
          ssize_t n = ::write(fd, morceau.data() + fait, morceau.size() - fait);
          if (n < 0 && errno == EINTR) continue;
          // The assignment both records the disk failure and answers false, which stops the
          // transfer.
          if (n < 0) return ecrit_ok = false;
          fait += std::size_t(n);
        }
        if (progression) progression(morceau.size(), total);
        return true;
      },
      &total);
  // The local causes come before statut because a transfer stopped by the callback may itself come
  // back as an error, which would wrongly blame the server.
  if (!ecrit_ok) return abandon("Impossible d’écrire la mise à jour sur le disque.");
  if (trop_gros)
    return abandon(fmt::format("La mise à jour dépasse la taille permise ({} octets au plus).", limite));
  if (!statut) return abandon(statut.error());
  // The body of an error reply has been written to the file as well; abandon discards it.
  if (*statut != 200) return abandon(fmt::format("Le serveur des mises à jour a répondu {}.", *statut));
  // Catches write errors that the system reports only when the data is flushed.
  if (::fsync(fd) != 0) return abandon("Impossible d’écrire la mise à jour sur le disque.");
  ::close(fd);
  if (auto v = verifier_signature(tmp, manifeste.signature, reglages.cle_publique); !v) {
    ::unlink(tmp.c_str());
    return std::unexpected(v.error());
  }
  return tmp;
}

// Looks the image up again instead of taking it from the download step, then requires the file to
// lie in the same directory. rename therefore replaces the image in one step: a new start finds
// the old image or the new one, never a partial file.
Resultat<void> installer(const fs::path& telecharge) {
  auto image = image_a_remplacer();
  if (!image) return std::unexpected(image.error());
  if (telecharge.parent_path() != image->parent_path()) return echec("La mise à jour téléchargée est introuvable.");
  // O_NOFOLLOW refuses a symbolic link under that name, so mode and flush apply to the file
  // itself.
  int fd = ::open(telecharge.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return echec("La mise à jour téléchargée est introuvable.");
  // mkostemp creates the file with mode 0600, so it needs its execute bits before it becomes the
  // image. Flushing before the rename keeps a crash from leaving the image's name on incomplete
  // data.
  bool ok = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(telecharge.c_str(), image->c_str()) != 0) {
    // Saved at once because unlink may overwrite errno.
    int e = errno;
    ::unlink(telecharge.c_str());
    return std::unexpected(fmt::format("Impossible d’installer la mise à jour : {}", texte_systeme(e)));
  }
  // Flushes the directory entry so that the rename survives a crash. A failure is ignored because
  // the image has already been replaced.
  int dfd = ::open(image->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// The first failing step ends the chain with its own message. Nothing here restarts the program;
// the running process goes on until something else does so.
Resultat<bool> telecharger_et_installer(const Reglages& reglages, const Progression& progression) {
  auto m = verifier(reglages);
  if (!m) return std::unexpected(m.error());
  // m holds an optional inside a Resultat: the test above is for an error, this one for the
  // absence of a newer version.
  if (!*m) return false;
  auto f = telecharger(**m, reglages, progression);
  if (!f) return std::unexpected(f.error());
  auto i = installer(*f);
  if (!i) return std::unexpected(i.error());
  return true;
}

}  // namespace velto::shell::mise_a_jour
