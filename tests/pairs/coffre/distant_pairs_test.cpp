// The vault's cloud folder against its real peers: the cloud double (trash
// bin, OC-ETag, ETag forms, 401 against 403, 507, cut connections) and Apache
// mod_dav (real conditional PUTs, MKCOL), with the account password in
// gnome-keyring. Run by tests/integration/coffre_nuage.sh, which sets
// VELTO_NUAGE and VELTO_APACHE_DAV; skipped elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "aide_distant.hpp"
#include "coffre/distant.hpp"
#include "commun/base64.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_commandes.hpp"
#include "services/reseau.hpp"

namespace velto::coffre::essais {
namespace {

namespace fs = std::filesystem;
using velto::essais::env;
using comptes::ContexteCompte;
using comptes::StoredAccount;

// Cases build both the stored path ".veltosuite/" + NOM and the expected URLs from this name, but
// the trash entries and the journal lines spell coffre.bin out, so a change here must be made
// there too.
const std::string NOM = "coffre.bin";

// Read without error, and not there.
bool absent(const Resultat<std::optional<FichierDistant>>& r) { return r && !*r; }

using NuageDouble = AvecNuageDouble;

// The double serves one tag, abc, in six forms, and the table holds what lire_distant must hand
// back for each. Quotes and the W/ prefix belong to the value; the bare abc-gzip comes back
// unchanged, while the "gzip" form comes back as the plain quoted tag. A missing ETag is nullopt
// and the read still succeeds.
TEST_F(NuageDouble, FormesDEtag) {
  struct Cas {
    const char* forme;
    std::optional<std::string> attendu;
  };
  const Cas cas[] = {{"fort", "\"abc\""},      {"gzip", "\"abc\""}, {"faible", "W/\"abc\""},
                     {"gzip_nu", "abc-gzip"}, {"oc", "\"abc\""},   {"aucune", std::nullopt}};
  for (const auto& c : cas) {
    poser(".veltosuite/" + NOM, "octets", {{"etag", "abc"}, {"forme", c.forme}});
    auto f = lire_distant(ctx, NOM);
    ASSERT_TRUE(f && *f) << c.forme;
    EXPECT_EQ((*f)->octets, "octets");
    EXPECT_EQ((*f)->etag, c.attendu) << c.forme;
  }
  // The journal is read before the request for absent.bin, so that back() is still a read from the
  // loop. Asking for identity keeps the server from compressing the body.
  auto l = controle("journal", nullptr, "GET");
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back()["entetes"]["accept-encoding"], "identity");
  // A missing file is a successful result holding no value, which callers must tell apart from an
  // error.
  EXPECT_TRUE(absent(lire_distant(ctx, "absent.bin")));
}

TEST_F(NuageDouble, EchecsDeLaCopie) {
  const std::string chemin = "/remote.php/dav/files/alice/.veltosuite/" + NOM;
  // With fois set to 1 the fault serves a single request, so each write below meets only its own.
  // A 507 has a dedicated text; other refusals carry their status in parentheses.
  panne("PUT", chemin, {{"statut", 507}, {"fois", 1}});
  EXPECT_EQ(ecrire_distant(ctx, NOM, "x", std::nullopt).error(), TEXTE_CLOUD_PLEIN);
  panne("PUT", chemin, {{"statut", 500}, {"fois", 1}});
  EXPECT_EQ(ecrire_distant(ctx, NOM, "x", std::nullopt).error(), "Le Cloud refuse la copie du coffre (500).");
  // This runs before poser stores anything and while no write has succeeded, so the write still
  // has the folder to create and reaches MKCOL.
  panne("MKCOL", "*", {{"statut", 403}, {"fois", 1}});
  EXPECT_EQ(ecrire_distant(ctx, NOM, "x", std::nullopt).error(), "Le Cloud refuse de créer le dossier du coffre (403).");
  // Every request cut: libcurl sends a request again once when a kept-alive
  // connection closes before any answer.
  poser(".veltosuite/" + NOM, std::string(100000, 'x'));
  // The 100000 bytes stored above give the "corps" cut a body to break off. A body that stops
  // midway must be an error, never a shorter file.
  for (const char* coupure : {"avant", "corps"}) {
    // No fois here: the fault stays armed through a resend, and must be emptied before the next
    // step.
    panne("GET", chemin, {{"coupure", coupure}});
    auto lu = lire_distant(ctx, NOM);
    ASSERT_FALSE(lu) << coupure;
    EXPECT_EQ(lu.error(), TEXTE_CLOUD_MUET) << coupure;
    controle("pannes/vider");
  }
  panne("PUT", chemin, {{"coupure", "avant"}});
  auto ecrit = ecrire_distant(ctx, NOM, "x", std::nullopt);
  ASSERT_FALSE(ecrit);
  EXPECT_EQ(ecrit.error(), TEXTE_CLOUD_MUET);
  controle("pannes/vider");
  panne("GET", chemin, {{"statut", 500}, {"fois", 1}});
  EXPECT_EQ(lire_distant(ctx, NOM).error(), "Le Cloud répond 500.");
}

// The purge may delete a trash entry only if its original location is exactly the vault file and
// its address lies inside the trash. Each entry below breaks one of these two conditions, except
// the first two.
TEST_F(NuageDouble, PurgeDeLaCorbeille) {
  const std::string T = "/remote.php/dav/trashbin/alice/trash/";
  // The two spellings of the location, with and without a leading slash, both count as the vault
  // file. A longer name with the same beginning, or the same name in another folder, does not.
  const std::pair<const char*, const char*> items[] = {
      {"coffre.bin.d1", ".veltosuite/coffre.bin"}, {"coffre.bin.d2", "/.veltosuite/coffre.bin"},
      {"coffre.bin.old.d3", ".veltosuite/coffre.bin.old"}, {"coffre.bin.d4", "Docs/coffre.bin"}};
  for (auto [nom, origine] : items) controle("corbeille", {{"utilisateur", "alice"}, {"nom", nom}, {"origine", origine}});
  // Listed with the wanted location, but outside the trash.
  for (const char* href : {"/remote.php/dav/files/alice/Docs/garde.txt", "/remote.php/dav/trashbin/alice/trash",
                           "/remote.php/dav/trashbin/alice/trash/..%2F..%2Ffiles/alice/x"})
    controle("corbeille", {{"utilisateur", "alice"}, {"nom", href}, {"origine", ".veltosuite/coffre.bin"}, {"href", href}});
  // Requests made so far are dropped, so that the list compared below holds only the deletions
  // asked for by the call under test.
  controle("journal/vider");

  ASSERT_TRUE(supprimer_distant_coffre(ctx, NOM, std::nullopt));  // no file: 404, and the purge runs
  std::vector<std::string> suppressions;
  for (const auto& l : journal())
    if (l.starts_with("DELETE ")) suppressions.push_back(l);
  // The whole list is compared, order included: the file itself first, then its two trash entries.
  // One deletion too many fails the case just as a missing one does.
  EXPECT_EQ(suppressions, (std::vector<std::string>{"DELETE /remote.php/dav/files/alice/.veltosuite/coffre.bin",
                                                    "DELETE " + T + "coffre.bin.d1", "DELETE " + T + "coffre.bin.d2"}));
  auto restes = controle("corbeille?utilisateur=alice", nullptr, "GET");
  // Four entries plus three with a foreign address make seven; two are purged, so five remain.
  EXPECT_EQ(restes.size(), 5u);
}

TEST_F(NuageDouble, SuppressionsRefusees) {
  const std::string chemin = "/remote.php/dav/files/alice/.veltosuite/" + NOM;
  poser(".veltosuite/" + NOM, "v1", {{"etag", "abc"}});
  // A tag that no longer matches stops the deletion and leaves the file, which the next deletion,
  // with the right tag, relies on.
  EXPECT_EQ(supprimer_distant_coffre(ctx, NOM, "\"autre\"").error(), TEXTE_CHANGE_AILLEURS);
  // A 501 on the trash listing is taken as a server without a trash bin, so the deletion counts as
  // done. The 500 that follows is an error, even though there is no file left to delete.
  panne("PROPFIND", "/remote.php/dav/trashbin/*", {{"statut", 501}, {"fois", 1}});
  EXPECT_TRUE(supprimer_distant_coffre(ctx, NOM, "\"abc\""));
  panne("PROPFIND", "/remote.php/dav/trashbin/*", {{"statut", 500}, {"fois", 1}});
  EXPECT_EQ(supprimer_distant_coffre(ctx, NOM, std::nullopt).error(), "Le Cloud refuse de montrer sa corbeille (500).");
  // The purge needs a matching entry here, otherwise no DELETE would reach the trash and the 423
  // would not be met.
  controle("corbeille", {{"utilisateur", "alice"}, {"nom", "coffre.bin.d9"}, {"origine", ".veltosuite/coffre.bin"}});
  panne("DELETE", "/remote.php/dav/trashbin/*", {{"statut", 423}, {"fois", 1}});
  EXPECT_EQ(supprimer_distant_coffre(ctx, NOM, std::nullopt).error(),
            "Le Cloud refuse de vider un fichier du coffre de sa corbeille (423).");
}

// Both 401 and 403 on GET or PUT give the identification text, but only 401 marks the account,
// after which compte_courant is empty. The other methods report their status and leave the account
// in place, even on 401.
TEST_F(NuageDouble, RefusDIdentification) {
  const std::string chemin = "/remote.php/dav/files/alice/.veltosuite/" + NOM;
  struct Cas {
    const char* methode;
    int statut;
    std::string texte;
    bool marque;
  };
  const Cas cas[] = {
      {"GET", 401, std::string(TEXTE_IDENTIFICATION_REFUSEE), true},
      {"PUT", 401, std::string(TEXTE_IDENTIFICATION_REFUSEE), true},
      {"GET", 403, std::string(TEXTE_IDENTIFICATION_REFUSEE), false},
      {"PUT", 403, std::string(TEXTE_IDENTIFICATION_REFUSEE), false},
      {"DELETE", 401, "Le Cloud refuse d’effacer un fichier du coffre (401).", false},
      {"MKCOL", 401, "Le Cloud refuse de créer le dossier du coffre (401).", false},
      {"PROPFIND", 401, "Le Cloud refuse de montrer sa corbeille (401).", false},
  };
  for (const auto& c : cas) {
    // Each row signs in afresh, because a row that marks the account leaves no current one for the
    // next.
    auto re = connecter("https://cloud.nuage.test/");
    ASSERT_TRUE(re);
    controle("pannes/vider");
    panne(c.methode, "*", {{"statut", c.statut}});
    std::string texte;
    if (std::string_view(c.methode) == "GET") texte = lire_distant(*re, NOM).error();
    if (std::string_view(c.methode) == "PUT") texte = ecrire_distant(*re, NOM, "x", std::nullopt).error();
    if (std::string_view(c.methode) == "MKCOL") {
      // MKCOL is sent only after a PUT answered 409, so that answer is forced once to bring the
      // write to the folder creation.
      panne("PUT", "*", {{"statut", 409}, {"fois", 1}});
      texte = ecrire_distant(*re, NOM, "x", std::nullopt).error();
    }
    // Both methods are reached through the same call: it sends DELETE for the file first, then
    // PROPFIND to list the trash.
    if (std::string_view(c.methode) == "DELETE" || std::string_view(c.methode) == "PROPFIND")
      texte = supprimer_distant_coffre(*re, NOM, std::nullopt).error();
    EXPECT_EQ(texte, c.texte) << c.methode << " " << c.statut;
    EXPECT_EQ(comptes::compte_courant().has_value(), !c.marque) << c.methode << " " << c.statut;
  }
  controle("pannes/vider");
}

class NuageApache : public AvecApache {
 protected:
  void vieillir() const { AvecApache::vieillir(NOM); }
};

// The write tries the PUT first and creates the folder only when a 409 says it is missing, then
// repeats the PUT. The usual write thus costs one request instead of three.
TEST_F(NuageApache, PremiereCopieEtConditions) {
  const std::string F = "/remote.php/dav/files/alice/.veltosuite";
  EXPECT_EQ(ecrire_distant(ctx, NOM, "v1", std::nullopt), Ecriture::Ecrit);
  std::vector<std::string> vus;
  for (const auto& l : journal(3)) vus.push_back(debut(l));
  EXPECT_EQ(vus, (std::vector<std::string>{"PUT " + F + "/coffre.bin 409", "MKCOL " + F + " 201",
                                           "PUT " + F + "/coffre.bin 201"}));

  // Passing no tag means "create only": the file now exists, so v2 is not written. The conflict is
  // a value of Ecriture, not an error.
  EXPECT_EQ(ecrire_distant(ctx, NOM, "v2", std::nullopt), Ecriture::ChangeEntreTemps);
  // The tag read next has to be strong: Apache gives a weak ETag to a file modified within the
  // last second, and If-Match never matches a weak one.
  vieillir();
  auto lu = lire_distant(ctx, NOM);
  ASSERT_TRUE(lu && *lu && (*lu)->etag);
  EXPECT_EQ((*lu)->octets, "v1");
  const std::string etag = *(*lu)->etag;
  EXPECT_EQ(ecrire_distant(ctx, NOM, "v3", etag), Ecriture::Ecrit);
  // Writing v3 changed the tag, so the one read from v1 is stale and v4 is turned down.
  EXPECT_EQ(ecrire_distant(ctx, NOM, "v4", etag), Ecriture::ChangeEntreTemps);

  // The If-Match sent is the ETag Apache gave, byte for byte.
  std::string donne, renvoye;
  for (const auto& l : journal(7)) {
    // The tag is the last quoted field of the line. For a line ending in a space and "X", adding 2
    // skips the space and the opening quote, and the 3 taken off the length also drops the closing
    // quote, leaving X.
    if (l.starts_with("GET ")) donne = l.substr(l.rfind(" \"") + 2, l.size() - l.rfind(" \"") - 3);
    // A 204 marks the PUT that replaced an existing file, here v3; the creation answered 201 and
    // refused writes have other statuses.
    if (l.starts_with("PUT ") && l.find(" 204 ") != std::string::npos) renvoye = l;
  }
  EXPECT_EQ(donne, etag);
  EXPECT_NE(renvoye.find(" \"" + etag + "\" "), std::string::npos) << renvoye;

  EXPECT_TRUE(supprimer_distant_coffre(ctx, NOM, std::nullopt));  // Apache has no trash bin
  EXPECT_TRUE(absent(lire_distant(ctx, NOM)));
}

}  // namespace
}  // namespace velto::coffre::essais
