// The outgoing message builder and the reader of its arguments, checked by reading the bytes back.
#include "mail/redaction/construction_message.hpp"

#include <gtest/gtest.h>

#include <set>

#include "aide/services/aide.hpp"
#include "commun/base64.hpp"
#include "commun/texte.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "services/registres.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono_literals;

// Sender, id and date are fixed so that the header values can be compared exactly.
const std::string EXPEDITEUR = "alice@courriel.test";
const std::string ID = "<1.abc@courriel.test>";
const auto DATE = std::chrono::system_clock::time_point(1700000000s);  // 2023-11-14 22:13:20 UTC

// The smallest message that builds. Its text ends lines with a bare LF on purpose, since the
// builder has to turn them into CR LF.
MessageRedige simple() {
  MessageRedige m;
  m.to = {{"bob@courriel.test", "Bob"}};
  m.subject = "Réunion";
  m.bodyText = "Bonjour,\nà demain.\n";
  return m;
}

std::string b64(std::string_view s) { return base64_encoder(s); }

// These four octets are not a real picture, and the message is built all the same: the declared
// type is checked, not the content.
ImageEnLigne image(std::string cid) { return {std::move(cid), "image/png", b64("PNG!"), "logo.png"}; }

Resultat<MessageConstruit> construire(const MessageRedige& m, OptionsConstruction o = {}) {
  return construire_message(EXPEDITEUR, m, ID, o, DATE);
}

// The MIME tree as text: "multipart/mixed[text/plain,application/pdf]".
std::string arbre(const PartieMime& p) {
  std::string r = p.type_media();
  if (!p.est_multipart()) return r;
  r += "[";
  bool premier = true;
  for (const auto& e : p.enfants()) {
    if (!premier) r += ",";
    premier = false;
    r += arbre(e);
  }
  return r + "]";
}

// Walks depth first, so the leaves come in the order they are written: the plain text first, the
// attachments last. A message without multipart gives its root as the only leaf.
std::vector<PartieMime> feuilles(const PartieMime& p) {
  if (!p.est_multipart()) return {p};
  std::vector<PartieMime> r;
  for (const auto& e : p.enfants())
    for (auto& f : feuilles(e)) r.push_back(std::move(f));
  return r;
}

// Builds each combination of text, HTML, images and attachments, then reads it back. Attachments
// call for an outer mixed, HTML for an alternative with the text first, and images for a related
// around the HTML; a level with nothing to hold is not written.
TEST(ConstructionMessage, LesSixStructuresSeRelisent) {
  struct Cas {
    const char* nom;
    std::optional<std::string> html;
    std::size_t images;
    std::size_t pieces;
    std::string attendu;
  };
  // Images need HTML to refer to them. An HTML body made of blanks counts as none, so the two
  // images of the second row disappear, as does the one of the third row, which has no HTML at
  // all.
  const std::vector<Cas> cas{
      {"texte seul", std::nullopt, 0, 0, "text/plain"},
      {"images sans HTML ignorées", " \n ", 2, 0, "text/plain"},
      {"texte et pièces", std::nullopt, 1, 2, "multipart/mixed[text/plain,application/pdf,application/pdf]"},
      {"HTML", "<p>é</p>", 0, 0, "multipart/alternative[text/plain,text/html]"},
      {"HTML et images", "<p>é</p>", 2, 0,
       "multipart/alternative[text/plain,multipart/related[text/html,image/png,image/png]]"},
      {"HTML et pièces", "<p>é</p>", 0, 1,
       "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf]"},
      {"tout", "<p>é</p>", 1, 1,
       "multipart/mixed[multipart/alternative[text/plain,multipart/related[text/html,image/png]],application/pdf]"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    MessageRedige m = simple();
    m.bodyHtml = c.html;
    // The list is present even when the row asks for no image: an empty list must not produce a
    // related level.
    m.inlineImages.emplace();
    for (std::size_t i = 0; i < c.images; ++i) m.inlineImages->push_back(image("logo" + std::to_string(i) + "@x"));
    // The name is a full Windows path, of which only the last component may go out; the type has
    // capitals and is read back in lower case. The octets 0xFF are not text, so they also show
    // that binary content survives.
    for (std::size_t i = 0; i < c.pieces; ++i)
      m.attachments.push_back(PieceContenu{"C:\\dossier\\Été " + std::to_string(i) + ".pdf", "Application/PDF",
                                           b64(std::string(300, '\xff'))});
    auto r = construire(m);
    ASSERT_TRUE(r) << r.error();
    auto lu = analyser_mime(r->octets);
    ASSERT_TRUE(lu) << lu.error();
    EXPECT_EQ(arbre(lu->racine), c.attendu);
    for (const auto& f : feuilles(lu->racine)) {
      auto type = f.type_media();
      if (type == "text/plain") {
        EXPECT_EQ(f.texte(), "Bonjour,\r\nà demain.\r\n");  // text travels with CR LF
      }
      if (type == "text/html") {
        // The HTML holds no line end, so it comes back exactly as given.
        EXPECT_EQ(f.texte(), m.bodyHtml);
      }
      if (type == "application/pdf") {
        EXPECT_EQ(f.corps_decode(), std::string(300, '\xff'));
        EXPECT_EQ(f.disposition()->valeur, "attachment");
        EXPECT_TRUE(f.nom_de_fichier()->starts_with("Été ")) << *f.nom_de_fichier();
      }
      if (type == "image/png") {
        EXPECT_EQ(f.corps_decode(), "PNG!");
        EXPECT_EQ(f.disposition()->valeur, "inline");
        EXPECT_EQ(f.nom_de_fichier(), "logo.png");
        // The id was given bare, as logo0@x, and the header needs it between angle brackets.
        EXPECT_TRUE(premiere_valeur(f.champs(), "Content-ID")->starts_with("<logo"));
      }
    }
  }
}

// What every written message must be: CR LF line ends only, 7-bit bytes only,
// non-ASCII names in UTF-8 (RFC 2047 in headers, RFC 2231 for file names).
TEST(ConstructionMessage, OctetsEnSeptBitsEtFinsDeLigneCrLf) {
  // Accents are placed in the sender name, subject, text, HTML, attachment name and attachment
  // content, so that each way into the message has to encode them. The attachment also contains a
  // bare LF, which must not reach the output as such.
  MessageRedige m = simple();
  m.fromName = "Élodie";
  m.bodyHtml = "<p>à bientôt</p>";
  m.attachments.push_back(PieceContenu{"Récapitulatif.txt", std::nullopt, b64("é\n")});
  auto r = construire(m);
  ASSERT_TRUE(r) << r.error();
  const std::string& o = r->octets;
  // Checks each octet, separators and encoded bodies included; i > 0 keeps a leading LF from
  // reading before the start.
  for (std::size_t i = 0; i < o.size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(o[i]), 0x80) << "octet " << i;
    if (o[i] == '\n') {
      ASSERT_TRUE(i > 0 && o[i - 1] == '\r') << "LF seul à l’octet " << i;
    }
  }
  // Charset names and hexadecimal digits may be written in either case, so the searches run on a
  // lower-case copy.
  const std::string bas = minuscules_ascii(o);
  EXPECT_NE(bas.find("from: =?utf-8?"), std::string::npos) << o;
  EXPECT_NE(bas.find("subject: =?utf-8?"), std::string::npos);
  // These accents would all fit in Latin-1, so a writer choosing the narrowest charset would name
  // it here; UTF-8 is required instead.
  EXPECT_EQ(bas.find("iso-8859-1"), std::string::npos);
  EXPECT_NE(bas.find("filename*=utf-8''r%c3%a9cap"), std::string::npos);
  auto lu = analyser_mime(o);
  ASSERT_TRUE(lu);
  // The searches above only show the form of the encoding; reading the subject and name back shows
  // that nothing was lost.
  EXPECT_EQ(decoder_texte_entete(*premiere_valeur(lu->champs, "Subject")), "Réunion");
  auto de = lire_liste_adresses(*premiere_valeur(lu->champs, "From"));
  ASSERT_EQ(de.size(), 1u);
  EXPECT_EQ(de[0].nom, "Élodie");
}

TEST(ConstructionMessage, EntetesDansLOrdreEtValeurs) {
  MessageRedige m = simple();
  // Outer spaces go and inner runs shrink to one, which gives "Anne Marie".
  m.fromName = "  Anne   Marie ";
  m.requestReadReceipt = true;
  m.urgent = true;
  // Whatever brackets come in, one pair goes out.
  m.inReplyTo = "<<parent@x>>";
  // The id with a space in it is dropped without failing the message, and the bare b@x gets its
  // angle brackets.
  m.references = {"<a@x>", "mauvais id", "b@x"};
  // A blank display name counts as none, so only the address is written.
  m.cc = {{"Carole@Courriel.test", " "}};
  m.bcc = {{"dan@courriel.test", std::nullopt}};
  // The sender is trimmed and put in lower case, while the Cc address keeps its capitals. Bcc is
  // kept here so that its place in the order can be checked too.
  auto r = construire_message(" Alice@Courriel.TEST ", m, ID, {.enveloppe_propre = false, .garder_bcc = true}, DATE);
  ASSERT_TRUE(r) << r.error();
  auto lu = analyser_mime(r->octets);
  ASSERT_TRUE(lu);
  std::vector<std::string> noms;
  for (const auto& c : lu->champs) noms.push_back(c.nom);
  const std::vector<std::string> ordre{"From", "Subject", "Message-ID", "Date", "Disposition-Notification-To",
                                       "X-Priority", "Importance", "In-Reply-To", "References", "To", "Cc",
                                       "Bcc", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
  // The reader puts the Content-* fields after the others, hence their place at the end. Taking
  // the smaller size keeps a short list from being read past its end; it then simply compares as
  // different.
  EXPECT_EQ(std::vector<std::string>(noms.begin(), noms.begin() + std::min(noms.size(), ordre.size())), ordre);
  auto valeur = [&](const char* n) { return premiere_valeur(lu->champs, n).value_or("(absent)"); };
  EXPECT_EQ(valeur("From"), "Anne Marie <alice@courriel.test>");
  EXPECT_EQ(valeur("Message-ID"), ID);
  EXPECT_EQ(valeur("Date"), "Tue, 14 Nov 2023 22:13:20 +0000");
  EXPECT_EQ(valeur("Disposition-Notification-To"), "alice@courriel.test");
  EXPECT_EQ(valeur("X-Priority"), "1 (Highest)");
  EXPECT_EQ(valeur("Importance"), "high");
  EXPECT_EQ(valeur("In-Reply-To"), "<parent@x>");
  EXPECT_EQ(valeur("References"), "<a@x> <b@x>");
  EXPECT_EQ(valeur("Cc"), "Carole@Courriel.test");
  EXPECT_EQ(valeur("MIME-Version"), "1.0");
  // premiere_valeur would hide a second field of the same name, so the number of fields is checked
  // apart.
  EXPECT_EQ(toutes_valeurs(lu->champs, "MIME-Version").size(), 1u);
}

// The separate name check and the builder must agree on the same input. A name made only of spaces
// and a no-break space is valid and means no name; 80 characters is the longest one accepted and
// must come back whole, however the header is folded.
TEST(ConstructionMessage, NomDExpediteurResserre) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cas{
      {" \u00A0 ", std::nullopt},
      {std::string(80, 'e'), std::string(80, 'e')},
  };
  for (const auto& [nom, affiche] : cas) {
    auto b = verifier_nom_expediteur("alice@courriel.test", nom);
    ASSERT_TRUE(b) << b.error();
    MessageRedige m = simple();
    m.fromName = nom;
    auto r = construire(m);
    ASSERT_TRUE(r) << r.error();
    auto lu = analyser_mime(r->octets);
    ASSERT_TRUE(lu);
    auto de = lire_liste_adresses(*premiere_valeur(lu->champs, "From"));
    ASSERT_EQ(de.size(), 1u);
    EXPECT_EQ(de[0].nom, affiche);
    EXPECT_EQ(de[0].email, "alice@courriel.test");
  }
}

// The two switches are independent: garder_bcc decides whether the Bcc header is written,
// enveloppe_propre who receives the message.
TEST(ConstructionMessage, InterrupteursEnveloppeEtBcc) {
  struct Cas {
    OptionsConstruction options;
    bool bcc_ecrit;
    std::vector<std::string> destinataires;
  };
  // Without the header, the hidden recipient must still be in the envelope, or the message would
  // not reach it. With enveloppe_propre, the sender is the only recipient, even when the Bcc
  // header is written.
  const std::vector<Cas> cas{
      {{.enveloppe_propre = false, .garder_bcc = false}, false,
       {"bob@courriel.test", "cc@xn--bcher-kva.example", "cache@courriel.test"}},
      {{.enveloppe_propre = false, .garder_bcc = true}, true,
       {"bob@courriel.test", "cc@xn--bcher-kva.example", "cache@courriel.test"}},
      {{.enveloppe_propre = true, .garder_bcc = true}, true, {"alice@courriel.test"}},
      {{.enveloppe_propre = true, .garder_bcc = false}, false, {"alice@courriel.test"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(testing::Message() << c.options.enveloppe_propre << c.options.garder_bcc);
    MessageRedige m = simple();
    // The non-ASCII domain must appear in the envelope in its ASCII form, xn--bcher-kva.example.
    m.cc = {{"cc@bücher.example", std::nullopt}};
    m.bcc = {{"cache@courriel.test", std::nullopt}};
    auto r = construire(m, c.options);
    ASSERT_TRUE(r) << r.error();
    auto lu = analyser_mime(r->octets);
    ASSERT_TRUE(lu);
    EXPECT_EQ(a_champ(lu->champs, "Bcc"), c.bcc_ecrit);
    EXPECT_EQ(r->enveloppe.expediteur, "alice@courriel.test");
    EXPECT_EQ(r->enveloppe.destinataires, c.destinataires);
    // The form handed to SMTP must not lose or reorder recipients.
    EXPECT_EQ(r->enveloppe.pour_smtp().destinataires, c.destinataires);
  }
}

// A message without any recipient, such as an unfinished draft, can be built when the envelope
// goes to the sender alone. Otherwise the envelope would be empty, and the builder fails with an
// internal error rather than an invalid request.
TEST(ConstructionMessage, SansDestinataireSeulLEnveloppePropreConstruit) {
  MessageRedige m = simple();
  m.to.clear();
  EXPECT_TRUE(construire(m, {.enveloppe_propre = true, .garder_bcc = true}));
  auto r = construire(m);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("interne: Message mal formé : ")) << r.error();
}

TEST(ConstructionMessage, Refus) {
  // Encoded once, as it takes some 56 million characters. The row that uses it captures it by
  // reference, so it must be declared before the table and outlive it.
  const std::string b64_40mio = b64(std::string(40u << 20, 'a'));
  struct Cas {
    const char* nom;
    std::function<void(MessageRedige&)> changer;
    std::string attendu;
  };
  // Each row spoils a valid message, and the whole error text is compared. The order of checks
  // shows in some rows: "x" in To is reported before "y" in Cc, and four images are refused for
  // their number before their contents are looked at. The name of 81 characters is given with two
  // inner spaces, 82 in all, and is measured after they shrink to one. A refused recipient is
  // quoted exactly as received, spaces and line breaks included.
  const std::vector<Cas> cas{
      {"nom avec tabulation", [](auto& m) { m.fromName = "Anne\tMarie"; },
       "requete_invalide: Le nom d’expéditeur tient sur une ligne, sans caractère invisible."},
      {"nom avec U+200B", [](auto& m) { m.fromName = "Anne\u200B"; },
       "requete_invalide: Le nom d’expéditeur tient sur une ligne, sans caractère invisible."},
      {"nom avec @", [](auto& m) { m.fromName = "a@b"; },
       "requete_invalide: Le nom d’expéditeur ne peut contenir ni « < », ni « > », ni « @ »."},
      {"nom de 81 caractères", [](auto& m) { m.fromName = std::string(40, 'e') + "  " + std::string(40, 'e'); },
       "requete_invalide: Le nom d’expéditeur fait 80 caractères au plus."},
      {"objet sur deux lignes", [](auto& m) { m.subject = "a\r\nBcc: x@y"; },
       "requete_invalide: L’objet du message tient sur une ligne."},
      {"adresse avec CR LF citée", [](auto& m) { m.to = {{"\"a\r\nRSET\"@x.com", std::nullopt}}; },
       "requete_invalide: Adresse invalide : \"a\r\nRSET\"@x.com"},
      {"adresse avec DEL", [](auto& m) { m.cc = {{"a\x7f@x.com", std::nullopt}}; },
       "requete_invalide: Adresse invalide : a\x7f@x.com"},
      {"adresse sans domaine", [](auto& m) { m.bcc = {{" bob@ ", std::nullopt}}; },
       "requete_invalide: Adresse invalide :  bob@ "},
      {"partie locale non ASCII", [](auto& m) { m.to = {{"élodie@x.com", std::nullopt}}; },
       "requete_invalide: Adresse invalide : élodie@x.com"},
      {"deux points de suite", [](auto& m) { m.to = {{"a..b@x.com", std::nullopt}}; },
       "requete_invalide: Adresse invalide : a..b@x.com"},
      {"domaine invalide", [](auto& m) { m.to = {{"bob@-x.com", std::nullopt}}; },
       "requete_invalide: Adresse invalide : bob@-x.com"},
      {"première adresse refusée", [](auto& m) { m.to.push_back({"x", std::nullopt}); m.cc = {{"y", std::nullopt}}; },
       "requete_invalide: Adresse invalide : x"},
      {"nom de destinataire sur deux lignes", [](auto& m) { m.to = {{"bob@x.com", "Bob\nBcc: z@z"}}; },
       "requete_invalide: Le nom d’un destinataire tient sur une ligne."},
      {"chemin sans dernier composant", [](auto& m) { m.attachments = {PieceChemin{"/tmp/"}}; },
       "requete_invalide: Chemin de pièce jointe illisible : /tmp/"},
      {"chemin dont le nom tient sur deux lignes", [](auto& m) { m.attachments = {PieceChemin{"/tmp/a\r\nb"}}; },
       "requete_invalide: Chemin de pièce jointe illisible : /tmp/a\r\nb"},
      {"chemin non UTF-8", [](auto& m) { m.attachments = {PieceChemin{"/tmp/\xff"}}; },
       "requete_invalide: Chemin de pièce jointe illisible : /tmp/\xff"},
      {"fichier non choisi", [](auto& m) { m.attachments = {PieceChemin{"/etc/hostname"}}; },
       "requete_invalide: Ce fichier n’a pas été choisi dans VeltoSuite."},
      {"pièce sans nom", [](auto& m) { m.attachments = {PieceContenu{"C:\\x\\ \u200B", std::nullopt, ""}}; },
       "requete_invalide: Une pièce jointe n’a pas de nom."},
      {"base64 sans remplissage", [](auto& m) { m.attachments = {PieceContenu{"a.txt", std::nullopt, "YQ"}}; },
       "requete_invalide: « a.txt » est illisible."},
      {"deux pièces de 40 Mio", [&](auto& m) {
         // 80 MiB once decoded, so the refusal concerns the sum of the attachments.
         m.attachments = {PieceContenu{"a", std::nullopt, b64_40mio}, PieceContenu{"b", std::nullopt, b64_40mio}};
       },
       "requete_invalide: Les pièces jointes sont trop lourdes pour un seul message."},
      {"quatre images illisibles", [](auto& m) { m.inlineImages = std::vector<ImageEnLigne>(4, {"a", "x", "!", {}}); },
       "requete_invalide: Trois images au plus dans une signature."},
      {"identifiant d’image", [](auto& m) { m.inlineImages = {image("a b")}; },
       "requete_invalide: Identifiant d’image invalide."},
      {"identifiant d’image de 101 octets", [](auto& m) { m.inlineImages = {image(std::string(101, 'a'))}; },
       "requete_invalide: Identifiant d’image invalide."},
      {"type d’image en capitales", [](auto& m) { m.inlineImages = {{"a", "image/PNG", b64("x"), {}}}; },
       "requete_invalide: Le logo doit être une image PNG, JPEG, GIF ou WebP."},
      {"image illisible", [](auto& m) { m.inlineImages = {{"a", "image/gif", "@@@@", {}}}; },
       "requete_invalide: Le logo de la signature est illisible."},
      {"image trop lourde", [](auto& m) { m.inlineImages = {{"a", "image/webp", b64(std::string(524289, 'x')), {}}}; },
       "requete_invalide: Le logo de la signature est trop lourd (512 Ko au plus)."},
      {"HTML trop lourd", [](auto& m) { m.bodyHtml = "<p>" + std::string(2097152, 'x'); },
       "requete_invalide: Le message mis en forme est trop lourd (2 Mo au plus)."},
  };
  // The size limits are inclusive: 524289 is 512 * 1024 + 1, and the HTML is 2 * 1024 * 1024
  // octets plus the three of its tag.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Starts from a new message for each row, so that no fault carries over to the next.
    MessageRedige m = simple();
    c.changer(m);
    auto r = construire(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.attendu);
  }
  // The sender is trimmed and lowered before it is checked, so unlike a recipient it is quoted in
  // its cleaned form.
  auto adresse_expediteur = construire_message(" Alice@@X ", simple(), ID, {}, DATE);
  ASSERT_FALSE(adresse_expediteur);
  EXPECT_EQ(adresse_expediteur.error(), "requete_invalide: Adresse invalide : alice@@x");
}

TEST(ConstructionMessage, DernierGardeDesEntetes) {
  // Values the earlier checks let through by design still never reach a header.
  auto r = construire_message(EXPEDITEUR, simple(), "<a\r\nBcc: x@y>", {}, DATE);
  // The id is a separate argument and not a field of the written message, and its failure is
  // reported as internal, not as an invalid request. No message comes out with the extra Bcc line
  // in it.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("interne: Message mal formé : ")) << r.error();
}

TEST(ConstructionMessage, PiecesEtImagesNettoyees) {
  velto::essais::DossierTemporaire t;
  velto::essais::ecrire(t / "Devis été.odt", "contenu");
  // A path is only accepted once it has been recorded as chosen; without this call the build would
  // stop with the refusal seen for /etc/hostname.
  services::retenir_fichiers_choisis({(t / "Devis été.odt").string()});
  MessageRedige m = simple();
  m.bodyHtml = "<img src=\"cid:l@x\">";
  // Three ways to end up as application/octet-stream: a file that comes without a type, a type
  // with two slashes and a type with characters not allowed in one. An unusable type does not fail
  // the message, and neither does empty content.
  m.attachments = {PieceChemin{(t / "Devis été.odt").string()}, PieceContenu{"vide", "a/b/c", ""},
                   PieceContenu{"x.bin", "(\xc3\xa9)/x", b64("x")}};
  // The image name has no extension; it is left out of the message rather than refused.
  m.inlineImages = {{"l@x", "image/jpeg", b64("J"), "sanspoint"}};
  auto r = construire(m);
  ASSERT_TRUE(r) << r.error();
  auto lu = analyser_mime(r->octets);
  ASSERT_TRUE(lu);
  auto f = feuilles(lu->racine);
  // The text, the HTML, its image, then the three attachments in the order given.
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[2].type_media(), "image/jpeg");
  EXPECT_EQ(f[2].nom_de_fichier(), std::nullopt);
  EXPECT_EQ(f[3].type_media(), "application/octet-stream");
  EXPECT_EQ(f[3].nom_de_fichier(), "Devis été.odt");
  EXPECT_EQ(f[3].corps_decode(), "contenu");
  EXPECT_EQ(f[4].type_media(), "application/octet-stream");
  EXPECT_EQ(f[4].corps_decode(), "");
  EXPECT_EQ(f[5].type_media(), "application/octet-stream");

  // The path is still recorded as chosen, so the build gets past that check and fails when it
  // comes to the file itself.
  std::filesystem::remove(t / "Devis été.odt");
  // Keeps only the attachment whose file has just been removed.
  m.attachments.resize(1);
  auto illisible = construire(m);
  ASSERT_FALSE(illisible);
  EXPECT_TRUE(illisible.error().starts_with("requete_invalide: Fichier introuvable")) << illisible.error();
}

// Attachments are decoded from the caller's base64, or read from their file,
// while the message is written: each comes back whole whatever its size
// against the writer's chunks, in the encoding its content calls for, and
// base64 in lines of 76 characters.
TEST(ConstructionMessage, PiecesEcritesEnFluxRelues) {
  // Gives the same octets at each run, spread over the whole range by the multiplication: the
  // first is 0, the second 187. Even the one-octet case is therefore not text.
  auto binaire = [](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
  };
  auto texte = [](std::size_t n, bool accents) {
    // Adds whole lines until the size is reached, so the text ends with CR LF and may run a little
    // past n. The plain line is 20 octets long, which gives exactly 1000 lines for 20000.
    std::string s;
    while (s.size() < n) s += accents ? "Ligne accentuée de la pièce.\r\n" : "Ligne de la piece.\r\n";
    return s;
  };
  struct Cas {
    const char* nom;
    std::string octets;
    bool par_chemin;
    std::optional<std::string> encodage;  // none: 7bit, left unsaid
  };
  // One, two and three octets cover the base64 endings with two, one and no padding signs. 4097 is
  // one past 4096, and 300001 and 300002 leave one and two octets over after the last group of
  // three, which goes wrong if a chunk is encoded without carrying its remainder to the next. The
  // text rows depend on short lines: pure ASCII needs no encoding, accents need quoted-printable.
  const std::vector<Cas> cas{
      {"un octet", binaire(1), false, "base64"},
      {"deux octets", binaire(2), false, "base64"},
      {"trois octets", binaire(3), false, "base64"},
      {"autour d’un morceau", binaire(4097), false, "base64"},
      {"plusieurs morceaux", binaire(300001), false, "base64"},
      {"plusieurs morceaux, par chemin", binaire(300002), true, "base64"},
      {"texte", texte(20000, false), false, std::nullopt},
      {"texte accentué", texte(20000, true), false, "quoted-printable"},
      {"texte accentué, par chemin", texte(20000, true), true, "quoted-printable"},
  };
  velto::essais::DossierTemporaire t;
  MessageRedige m = simple();
  std::vector<std::string> choisis;
  // Attachments are added in the order of the table, whichever way they are supplied, since the
  // checks below match them by position.
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const auto nom = "p" + std::to_string(i) + ".bin";
    if (!cas[i].par_chemin) {
      m.attachments.push_back(PieceContenu{nom, std::nullopt, b64(cas[i].octets)});
      continue;
    }
    velto::essais::ecrire(t / nom, cas[i].octets);
    choisis.push_back((t / nom).string());
    m.attachments.push_back(PieceChemin{choisis.back()});
  }
  // The files must be written and their paths recorded before the build, which reads them.
  services::retenir_fichiers_choisis(choisis);
  auto r = construire(m);
  ASSERT_TRUE(r) << r.error();
  auto lu = analyser_mime(r->octets);
  ASSERT_TRUE(lu) << lu.error();
  auto f = feuilles(lu->racine);
  // The first leaf is the message text, hence the shift of one between leaves and rows.
  ASSERT_EQ(f.size(), cas.size() + 1);
  for (std::size_t i = 0; i < cas.size(); ++i) {
    SCOPED_TRACE(cas[i].nom);
    EXPECT_TRUE(f[i + 1].corps_decode() == cas[i].octets);  // too long to print
    // For plain ASCII text the header must be absent, not present with the value 7bit.
    EXPECT_EQ(premiere_valeur(f[i + 1].champs(), "Content-Transfer-Encoding"), cas[i].encodage);
    if (cas[i].encodage != "base64") continue;
    std::string lignes, b = b64(cas[i].octets);
    // Rebuilds the expected body: 76 characters a line and CR LF after each, the last and shorter
    // one included.
    for (std::size_t p = 0; p < b.size(); p += 76) lignes += b.substr(p, 76) + "\r\n";
    // Looks for the body from the blank line after the headers up to the next delimiter. The extra
    // CR LF before the dashes belongs to the delimiter, so a missing or doubled line end would be
    // noticed.
    EXPECT_NE(r->octets.find("\r\n\r\n" + lignes + "\r\n--"), std::string::npos);
  }
}

// The set drops duplicates, so its size falls below 10000 as soon as one id comes up twice.
TEST(ConstructionMessage, IdentifiantsDistinctsEtDomaine) {
  std::set<std::string> vus;
  for (int i = 0; i < 10000; ++i) vus.insert(identifiant_message("Alice@Courriel.TEST"));
  EXPECT_EQ(vus.size(), 10000u);
  for (const auto& id : vus) {
    // The domain comes from the sender address, in lower case.
    ASSERT_TRUE(id.starts_with("<") && id.ends_with(".") == false && id.ends_with("@courriel.test>")) << id;
    auto point = id.find('.');
    // The part between the first dot and the @ has a fixed length of 16 characters; the part
    // before the dot is left free.
    ASSERT_EQ(id.find('@') - point - 1, 16u) << id;
  }
  // No domain, an empty one, one with an underscore and one with an accent all fall back on the
  // program's own. The accented one is not converted here, unlike that of a recipient.
  for (const char* sans_domaine : {"alice", "alice@", "alice@x_y.fr", "alice@é.fr"})
    EXPECT_TRUE(identifiant_message(sans_domaine).ends_with(std::string("@") + std::string(reglages::domaine_suite) + ">"))
        << sans_domaine;
}

// ---- Arguments ---------------------------------------------------------------

Json complets() {
  // A valid call using the accepted forms side by side: an address as an object or as a pair, an
  // attachment as a path or as an object, an image as four values in order. replaces holds the
  // largest 32-bit number, and the unknown key at the end must be ignored.
  return Json{{"username", "alice@courriel.test"},
              {"to", Json::array({Json{{"email", "b@x"}, {"name", "B"}}})},
              {"cc", Json::array()},
              {"bcc", Json::array({Json::array({"c@x", nullptr})})},
              {"subject", ""},
              {"bodyText", "t"},
              {"attachments", Json::array({"/chemin/absent", Json{{"filename", "f"}, {"contentBase64", ""}}})},
              {"draftsFolder", "Drafts"},
              {"inlineImages", Json::array({Json::array({"i@x", "image/png", "", nullptr})})},
              {"replaces", 4294967295u},
              {"inconnue", 1}};
}

// The command name has to go with the enum value, as the error texts quote it.
Resultat<ArgumentsRedaction> lire_arguments(const Json& j, CommandeRedaction c = CommandeRedaction::Brouillon) {
  return lire_arguments_redaction(
      socle::Appel{.nom = c == CommandeRedaction::Envoi ? "mail_send" : "mail_save_draft", .charge = j}, c);
}

TEST(ArgumentsRedaction, LectureComplete) {
  auto r = lire_arguments(complets());
  ASSERT_TRUE(r) << r.error();
  const auto& m = r->message;
  EXPECT_EQ(r->username, "alice@courriel.test");
  ASSERT_EQ(m.to.size(), 1u);
  EXPECT_EQ(m.to[0].name, "B");
  ASSERT_EQ(m.bcc.size(), 1u);
  EXPECT_EQ(m.bcc[0].email, "c@x");
  // A null in second place means no name, not an empty one.
  EXPECT_EQ(m.bcc[0].name, std::nullopt);
  ASSERT_EQ(m.attachments.size(), 2u);
  // A plain string is taken as a path. Reading the arguments does not open the file, so a missing
  // one is no error at this stage.
  EXPECT_EQ(std::get<PieceChemin>(m.attachments[0]).chemin, "/chemin/absent");
  EXPECT_EQ(std::get<PieceContenu>(m.attachments[1]).filename, "f");
  EXPECT_EQ(r->draftsFolder, "Drafts");
  EXPECT_EQ(r->replaces, 4294967295u);
  ASSERT_TRUE(m.inlineImages);
  EXPECT_EQ((*m.inlineImages)[0].contentId, "i@x");
  // These two flags are not in the call, and a missing flag means false.
  EXPECT_FALSE(m.requestReadReceipt);
  EXPECT_FALSE(m.urgent);

  // For the optional keys, null is as good as leaving them out, even where the call had a value.
  Json nuls = complets();
  for (const char* cle : {"inReplyTo", "references", "bodyHtml", "inlineImages", "replaces", "requestReadReceipt",
                          "fromName", "urgent"})
    nuls[cle] = nullptr;
  EXPECT_TRUE(lire_arguments(nuls)) << lire_arguments(nuls).error();
  Json envoi = complets();
  // draftsFolder belongs to the draft command only; sending takes sentFolder, which may be null.
  envoi.erase("draftsFolder");
  envoi["sentFolder"] = nullptr;
  EXPECT_TRUE(lire_arguments(envoi, CommandeRedaction::Envoi));
}

// Starts from the complete call and spoils it in one place or two. When two keys are wrong, the
// error names the one read first: a missing to wins over a bad bodyText.
TEST(ArgumentsRedaction, Refus) {
  struct Cas {
    const char* nom;
    std::function<void(Json&)> changer;
    CommandeRedaction commande;
    std::string attendu;
  };
  const auto envoi = CommandeRedaction::Envoi;
  const auto brouillon = CommandeRedaction::Brouillon;
  // An attachment that fits neither the path nor the object form gets this one text, whatever is
  // wrong with it: a number, a missing field, a field of the wrong type or an array, a form that
  // addresses and images do accept.
  const std::string pieces = "invalid args `attachments` for command `mail_save_draft`: "
                             "data did not match any variant of untagged enum PieceSortante";
  const std::vector<Cas> cas{
      {"cc absent", [](Json& j) { j.erase("cc"); }, envoi,
       "invalid args `cc` for command `mail_send`: command mail_send missing required key cc"},
      {"cc nul", [](Json& j) { j["cc"] = nullptr; }, brouillon,
       "invalid args `cc` for command `mail_save_draft`: un tableau attendu, reçu null"},
      {"la première clé en faute l’emporte", [](Json& j) { j["bodyText"] = 1; j.erase("to"); }, brouillon,
       "invalid args `to` for command `mail_save_draft`: command mail_save_draft missing required key to"},
      {"draftsFolder absent", [](Json& j) { j.erase("draftsFolder"); }, brouillon,
       "invalid args `draftsFolder` for command `mail_save_draft`: "
       "command mail_save_draft missing required key draftsFolder"},
      {"adresse d’un élément", [](Json& j) { j["to"] = Json::array({Json::array({"a@x"})}); }, brouillon,
       "invalid args `to` for command `mail_save_draft`: invalid length 1, expected struct AdresseSortante with 2 "
       "elements"},
      {"adresse sans email", [](Json& j) { j["to"] = Json::array({Json{{"name", "x"}}}); }, brouillon,
       "invalid args `to` for command `mail_save_draft`: missing field `email`"},
      {"adresse nombre", [](Json& j) { j["cc"] = Json::array({3}); }, brouillon,
       "invalid args `cc` for command `mail_save_draft`: invalid type: un nombre entier, expected struct "
       "AdresseSortante"},
      {"pièce nombre", [](Json& j) { j["attachments"] = Json::array({3}); }, brouillon, pieces},
      {"pièce sans contentBase64", [](Json& j) { j["attachments"] = Json::array({Json{{"filename", "f"}}}); },
       brouillon, pieces},
      {"pièce au type faux", [](Json& j) { j["attachments"][1]["mimeType"] = 2; }, brouillon, pieces},
      {"pièce en tableau", [](Json& j) { j["attachments"] = Json::array({Json::array({"f", nullptr, ""})}); },
       brouillon, pieces},
      {"image de trois éléments", [](Json& j) { j["inlineImages"] = Json::array({Json::array({"a", "b", "c"})}); },
       brouillon,
       "invalid args `inlineImages` for command `mail_save_draft`: invalid length 3, expected struct ImageEnLigne "
       "with 4 elements"},
      {"replaces trop grand", [](Json& j) { j["replaces"] = 4294967296u; }, brouillon, "replaces"},
      {"replaces négatif", [](Json& j) { j["replaces"] = -1; }, brouillon, "replaces"},
      {"replaces fractionnaire", [](Json& j) { j["replaces"] = 1.5; }, brouillon, "replaces"},
      {"booléen en texte", [](Json& j) { j["urgent"] = "true"; }, brouillon, "urgent"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Json j = complets();
    // Must come before the row's own change, so that a send starts from a call that fits it.
    if (c.commande == envoi) j.erase("draftsFolder");
    c.changer(j);
    auto r = lire_arguments(j, c.commande);
    ASSERT_FALSE(r);
    // The rows for replaces and urgent give only the key, because their exact wording after the
    // prefix is left open. They are draft commands, hence the fixed command name below.
    if (c.attendu.starts_with("invalid args"))
      EXPECT_EQ(r.error(), c.attendu);
    else
      EXPECT_TRUE(r.error().starts_with("invalid args `" + c.attendu + "` for command `mail_save_draft`: "))
          << r.error();
  }
}

}  // namespace
}  // namespace velto::mail
