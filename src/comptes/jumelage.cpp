/*
 * Packs an account and its box passwords into JSON sealed under a fresh 32-byte key, and on the
 * other device opens that parcel and stores what it holds. preparer_colis gathers the passwords,
 * serialises with ecrire_colis and seals; appliquer_colis goes the other way through lire_colis,
 * then stores the account and after it the boxes. The key and the sealed data travel as two texts
 * that must come from the same call. The QR half stands apart: matrice_qr turns a text into
 * modules and qr_svg draws them. The commands registered at the end convert arguments and replies
 * around these functions.
 */
#include "comptes/jumelage.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/texte.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_commandes.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes {

namespace {

constexpr std::string_view TEXTE_ILLISIBLE = "Ce QR code n’est pas lisible.";
constexpr std::string_view TEXTE_AUTRE_COLIS =
    "Ce QR code ne correspond pas à ce colis, ou il a expiré : affichez-en un nouveau sur l’ordinateur.";
// For a parcel that opened under its key but whose JSON lacks the expected shape.
constexpr std::string_view TEXTE_COLIS_ILLISIBLE = "Colis illisible.";
constexpr std::string_view TEXTE_VERSION =
    "Ce QR code vient d’une version plus récente d’VeltoSuite : mettez l’application à jour.";

// Members of a record given as an object (any order, all required, others
// skipped) or as an array of exactly these values in order.
std::optional<std::vector<const Json*>> membres(const Json& v, std::initializer_list<std::string_view> noms) {
  // The pointers lead into v, so the result may be used only while v lives; lire_colis keeps its
  // parsed document until it returns.
  std::vector<const Json*> m;
  if (v.is_object()) {
    for (auto n : noms) {
      const Json* x = membre(v, n);
      if (!x) return std::nullopt;
      m.push_back(x);
    }
    return m;
  }
  if (v.is_array() && v.size() == noms.size()) {
    for (const auto& x : v) m.push_back(&x);
    return m;
  }
  return std::nullopt;
}

// A missing member or one that is not a text gives nullopt, and lire_colis then refuses the whole
// parcel rather than dropping one box.
std::optional<BoiteColis> lire_boite(const Json& v) {
  auto m = membres(v, {"adresse", "mot_de_passe"});
  if (!m || !(*m)[0]->is_string() || !(*m)[1]->is_string()) return std::nullopt;
  return BoiteColis{(*m)[0]->get<std::string>(), (*m)[1]->get<std::string>()};
}

std::string raison_qr(int e) {
  switch (e) {
    case ERANGE: return "le texte est trop long pour un QR code";
    case EINVAL: return "entrée invalide";
    case ENOMEM: return "mémoire insuffisante";
    default: return fmt::format("erreur {}", e);
  }
}

}  // namespace

// The member names must stay those that lire_colis and lire_boite look up, as a parcel with a
// missing name is refused.
std::string ecrire_colis(const Colis& c) {
  Json o = Json::object();
  o["v"] = c.v;
  o["serveur"] = c.serveur;
  o["utilisateur"] = c.utilisateur;
  o["nom"] = c.nom;
  o["mot_de_passe"] = c.mot_de_passe;
  Json b = Json::array();
  for (const auto& x : c.boites) {
    Json e = Json::object();
    e["adresse"] = x.adresse;
    e["mot_de_passe"] = x.mot_de_passe;
    b.push_back(std::move(e));
  }
  o["boites"] = std::move(b);
  return ecrire_json(o);
}

Resultat<Colis> lire_colis(std::string_view texte) {
  auto echec = [] { return std::unexpected(std::string(TEXTE_COLIS_ILLISIBLE)); };
  auto j = lire_json(texte);
  if (!j) return echec();
  auto m = membres(*j, {"v", "serveur", "utilisateur", "nom", "mot_de_passe", "boites"});
  if (!m) return echec();
  auto v = json_u32(*(*m)[0]);
  // The range is checked before the cast to 8 bits: 257 would otherwise become 1 and pass the
  // version test of appliquer_colis.
  if (!v || *v > 255) return echec();
  Colis c;
  c.v = static_cast<std::uint8_t>(*v);
  // Same order as the names given to membres, shifted by one for "v": i = 0 fills serveur from
  // value 1, i = 3 fills mot_de_passe from value 4, and the boxes are value 5.
  std::string* textes[] = {&c.serveur, &c.utilisateur, &c.nom, &c.mot_de_passe};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*m)[i + 1]->is_string()) return echec();
    *textes[i] = (*m)[i + 1]->get<std::string>();
  }
  const Json& boites = *(*m)[5];
  if (!boites.is_array()) return echec();
  for (const auto& b : boites) {
    auto x = lire_boite(b);
    if (!x) return echec();
    c.boites.push_back(std::move(*x));
  }
  return c;
}

Resultat<ColisChiffre> preparer_colis(std::string_view server, std::string_view username,
                                      std::string_view display_name, std::string_view app_password,
                                      const std::vector<std::string>& adresses) {
  Colis c{1, std::string(server), std::string(username), std::string(display_name), std::string(app_password), {}};
  // An address for which no password comes back is left out without an error, so the parcel may
  // hold fewer boxes than were asked for.
  for (const auto& a : adresses)
    if (auto p = mot_de_passe_boite_ou_compte(a)) c.boites.push_back({a, std::move(p->mot_de_passe)});
  auto cle = octets_aleatoires(32);
  if (!cle) return std::unexpected(cle.error());
  auto scelle = sceller(*cle, ecrire_colis(c), "");  // its own texts: no nonce, key refused, sealing failed
  if (!scelle) return std::unexpected(scelle.error());
  return ColisChiffre{base64url_encoder(*cle), base64_encoder(*scelle)};
}

// Nothing is stored until the parcel has been decoded, opened, parsed and its version checked.
// From then on the first failing write ends the call, and the writes before it stay in place.
Resultat<CompteJumele> appliquer_colis(std::string_view cle_texte, std::string_view donnees_texte) {
  auto cle = base64url_decoder(rogner_unicode(cle_texte));
  if (!cle) return std::unexpected(std::string(TEXTE_ILLISIBLE));
  auto autre = [] { return std::unexpected(std::string(TEXTE_AUTRE_COLIS)); };
  auto donnees = base64_decoder(rogner_unicode(donnees_texte));
  // Data that do not decode, a key or data of the wrong size and a seal that does not open share
  // one text, since each means that key and data do not belong together. Only a key that is not
  // base64 gets TEXTE_ILLISIBLE.
  if (!donnees || cle->size() != 32 || donnees->size() < 28) return autre();
  auto clair = ouvrir_scelle(*cle, *donnees, "");
  if (!clair) return autre();
  auto colis = lire_colis(*clair);
  if (!colis) return std::unexpected(colis.error());
  // Checked after lire_colis, so a later format gets this text only if it keeps the six members;
  // otherwise it is reported as illegible.
  if (colis->v != 1) return std::unexpected(std::string(TEXTE_VERSION));

  if (auto r = enregistrer_compte({colis->serveur, colis->utilisateur, colis->nom, "", ""}, colis->mot_de_passe); !r)
    return std::unexpected(r.error());
  CompteJumele rep{colis->serveur, colis->utilisateur, colis->nom, {}};
  for (const auto& b : colis->boites) {
    Resultat<void> r;
    // The account's own box does not go through enregistrer_boite: its password is written
    // straight to the entry that cle_trousseau_boite names. A name that cannot be built ends the
    // call like a failed write.
    if (meme_boite(b.adresse, colis->utilisateur)) {
      auto nom = cle_trousseau_boite(b.adresse);
      r = nom ? enregistrer_trousseau(*nom, b.mot_de_passe) : Resultat<void>(std::unexpected(nom.error()));
    } else {
      r = enregistrer_boite(b.adresse, b.mot_de_passe);
    }
    if (!r) return std::unexpected(r.error());
    rep.boites.push_back(b.adresse);
  }
  return rep;
}

Resultat<MatriceQr> matrice_qr(std::string_view texte) {
  QRcode* qr = nullptr;
  // Cleared so that raison_qr reports an error of this call and not one left by earlier code.
  errno = 0;
  if (!texte.empty() && texte.find('\0') == std::string_view::npos) {
    std::string t(texte);
    // Version 0 lets the library choose the size. The last argument keeps letter case: with 0
    // letters would be turned to capitals, which would alter a base64 key.
    qr = QRcode_encodeString(t.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    // The string entry point refuses empty text (and stops at a NUL): go through an input object.
    QRinput* entree = QRinput_new2(0, QR_ECLEVEL_M);
    if (entree) {
      // Empty text skips the append and encodes an input without data. A failed append leaves qr
      // null, which leads to the error return below.
      if (texte.empty() ||
          QRinput_append(entree, QR_MODE_8, static_cast<int>(texte.size()),
                         reinterpret_cast<const unsigned char*>(texte.data())) == 0)
        qr = QRcode_encodeInput(entree);
      QRinput_free(entree);
    }
  }
  if (!qr) return std::unexpected(fmt::format("QR code impossible : {}", raison_qr(errno)));
  MatriceQr m;
  m.cote = qr->width;
  m.sombres.resize(std::size_t(m.cote) * std::size_t(m.cote));
  // Only the lowest bit of each byte tells dark from light; the others are the library's own
  // marks. The copy must come before QRcode_free, which releases data.
  for (std::size_t i = 0; i < m.sombres.size(); ++i) m.sombres[i] = qr->data[i] & 1;
  QRcode_free(qr);
  return m;
}

Resultat<std::string> qr_svg(std::string_view texte) {
  auto qr = matrice_qr(texte);
  if (!qr) return std::unexpected(qr.error());
  // q is the light margin, in modules, on each side. The scale s is rounded up so that the drawing
  // is at least 240 wide: a 21-module code gives t = 29, s = 268 / 29 = 9 and w = 261.
  const int n = qr->cote, q = 4, t = n + 2 * q;
  const int s = std::max(1, (240 + t - 1) / t);
  const int w = t * s;
  std::string d;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (qr->sombre(x, y)) {
        // Each dark module is its own closed square; with s = 9 the one at (0, 0) becomes "M36
        // 36h9v9H36V36".
        int px = (x + q) * s, py = (y + q) * s;
        fmt::format_to(std::back_inserter(d), "M{} {}h{}v{}H{}V{}", px, py, s, s, px, py);
      }
  // Only numbers computed above enter the markup, never the text itself, so nothing has to be
  // escaped.
  return fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
      "width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" "
      "width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"{1}\"/></svg>",
      w, d);
}

void enregistrer_commandes_jumelage() {
  using socle::Appel;
  using socle::ReponseCommande;
  socle::enregistrer_commande("jumelage_preparer", [](const Appel& a) -> ReponseCommande {
    std::string v[4];
    // The order must match the parameters of preparer_colis, which receives v[0] to v[3] by
    // position.
    const char* cles[] = {"server", "username", "displayName", "appPassword"};
    for (int i = 0; i < 4; ++i) {
      auto t = socle::arg_texte(a, cles[i]);
      if (!t) return std::unexpected(t.error());
      v[i] = std::move(*t);
    }
    auto boites = socle::arg_liste_textes(a, "boites");
    if (!boites) return std::unexpected(boites.error());
    auto c = preparer_colis(v[0], v[1], v[2], v[3], *boites);
    if (!c) return std::unexpected(c.error());
    Json o = Json::object();
    o["cle"] = c->cle;
    o["donnees"] = c->donnees;
    return o;
  });
  socle::enregistrer_commande("jumelage_appliquer", [](const Appel& a) -> ReponseCommande {
    auto cle = socle::arg_texte(a, "cle");
    if (!cle) return std::unexpected(cle.error());
    auto donnees = socle::arg_texte(a, "donnees");
    if (!donnees) return std::unexpected(donnees.error());
    auto r = appliquer_colis(*cle, *donnees);
    if (!r) return std::unexpected(r.error());
    // The reply names the account and the boxes stored, without their passwords.
    Json o = Json::object();
    o["server"] = r->server;
    o["username"] = r->username;
    o["displayName"] = r->display_name;
    Json b = Json::array();
    for (const auto& x : r->boites) b.push_back(x);
    o["boites"] = std::move(b);
    return o;
  });
  socle::enregistrer_commande("jumelage_qr_svg", [](const Appel& a) -> ReponseCommande {
    auto t = socle::arg_texte(a, "texte");
    if (!t) return std::unexpected(t.error());
    auto svg = qr_svg(*t);
    if (!svg) return std::unexpected(svg.error());
    return Json(*svg);
  });
}

}  // namespace velto::comptes
