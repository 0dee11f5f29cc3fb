// The account commands in the real window against a keyring that never answers
// (tests/integration/comptes_trousseau.sh starts the fake and sets
// VELTO_TROUSSEAU=faux-muet): the bridge keeps serving while one of them waits.
#include <cstdlib>

#include "comptes/commandes_comptes.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "gui/outils_gui.hpp"

namespace velto::essais {
namespace {

using namespace std::chrono_literals;

TEST(TrousseauMuet, LePontServitPendantQuUneCommandeAttend) {
  const char* mode = std::getenv("VELTO_TROUSSEAU");
  if (!mode || std::string_view(mode) != "faux-muet") GTEST_SKIP() << "needs VELTO_TROUSSEAU=faux-muet";
  app();
  socle::oublier_commandes_pour_essais();
  comptes::enregistrer_commandes_comptes();
  socle::enregistrer_commande("platform_info", [](const socle::Appel&) -> socle::ReponseCommande { return Json(7); });
  comptes::regler_delai_trousseau_pour_essais(3s);

  auto f = app().creer_fenetre(definition("main"), {});
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(charge(**f));
  // A synchronous account command first; once it waits, a second call.
  auto r = js(**f, R"(
    const debut = performance.now();
    const compte = velto.invoke("credentials_account").then(v => ({valeur: v}), e => ({erreur: e}))
                        .then(x => ({...x, fin: performance.now() - debut}));
    await new Promise(r => setTimeout(r, 300));
    const info = await velto.invoke("platform_info");
    const servi = performance.now() - debut;
    const c = await compte;
    return {info, servi_avant_la_fin: servi < c.fin, erreur: c.erreur ?? null};)");
  ASSERT_TRUE(r.ok) << r.texte;
  EXPECT_EQ(*lire_json(r.texte), Json::parse(R"({"info": 7, "servi_avant_la_fin": true,
    "erreur": "Le trousseau du système ne répond pas (GNOME Keyring ou KWallet) : aucune réponse en 3 s"})"));

  comptes::regler_delai_trousseau_pour_essais(comptes::DELAI_TROUSSEAU);
  socle::oublier_commandes_pour_essais();
  fermer_tout({"main"});
}

}  // namespace
}  // namespace velto::essais
