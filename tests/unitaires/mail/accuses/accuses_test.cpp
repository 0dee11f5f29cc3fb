// Read receipts without a real server: the request read from a header, the
// receipt written byte for byte and read back, which fetched receipts belong to
// a sent message, and when the search opens INBOX.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mail/accuses/envoi_accuse.hpp"
#include "mail/accuses/recherche_accuses.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "aide/mail/faux_serveur.hpp"

namespace velto::mail {
namespace {

using namespace std::chrono_literals;

// The Date field expected in OctetsDuMessage is this instant written out, so the two change
// together.
const auto date_accuse = std::chrono::system_clock::time_point(1765872000s);  // 2025-12-16 08:00:00 UTC
// The part before the @ comes back in the multipart boundary, as accuse-lecture. followed by
// 1765872000.0011223344556677, so a new value here also changes the framing expected in
// OctetsDuMessage.
const std::string id_accuse = "<1765872000.0011223344556677@courriel.test>";

TEST(AccusesDemande, TexteSansControlesEtDestinatairesDistincts) {
  // Each control character gives one space, and U+0085 counts as one although it takes two bytes,
  // C2 85. The literal is split after \x01 because a hex escape would otherwise swallow the c that
  // follows.
  EXPECT_EQ(texte_sans_controles("a\tb\x01" "c\xC2\x85" "d\x7F" "é"), "a b c d é");
  EXPECT_EQ(texte_sans_controles("\xFF" "x"), "\xFF" "x");  // bytes that are no UTF-8 stay
  EXPECT_EQ(destinataires_distincts({"A@x.test", "b@x.test", "a@X.TEST", "b@x.test", "c@x.test"}),
            (std::vector<std::string>{"A@x.test", "b@x.test", "c@x.test"}));
}

TEST(AccusesDemande, LectureDeLEntete) {
  // One block covers several rules at once: the empty entry between the two commas is skipped,
  // display names and angle brackets are taken off, and the encoded subject is decoded. The flag
  // $mdnsent is given in lower case, so marque must not depend on its case.
  auto d = lire_demande(lire_bloc_entetes("Disposition-Notification-To: Alice <alice@courriel.test>, , bob@x.test\r\n"
                                          "Message-ID: <un@courriel.test>\r\n"
                                          "References: <a@x> <b@x>\r\n"
                                          "Subject: =?utf-8?q?=C3=89t=C3=A9?=\r\n"
                                          "List-Id: <liste.x.test>\r\n\r\n"),
                        {"\\Seen", "$mdnsent"});
  EXPECT_EQ(d.destinataires, (std::vector<std::string>{"alice@courriel.test", "bob@x.test"}));
  EXPECT_EQ(d.identifiant, "un@courriel.test");
  EXPECT_EQ(d.references, (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(d.sujet, "Été");
  // List-Id is what makes this message count as bulk mail.
  EXPECT_TRUE(d.masse);
  EXPECT_FALSE(d.rapport);
  EXPECT_TRUE(d.marque);
  // The opposite case: a message that is itself a receipt, with no request, no Message-ID and no
  // flags. It must give empty fields rather than a failure.
  auto r = lire_demande(lire_bloc_entetes("Content-Type: multipart/report; report-type=disposition-notification;"
                                          " boundary=x\r\n\r\n"),
                        {});
  EXPECT_TRUE(r.rapport);
  EXPECT_TRUE(r.destinataires.empty());
  EXPECT_FALSE(r.identifiant);
  EXPECT_FALSE(r.marque);
}

// Builds a request with a single recipient and only the three fields that shape the receipt. The
// other members keep their defaults, so a case can differ from the next by one value.
DemandeAccuse demande(std::optional<std::string> id, std::vector<std::string> refs, std::optional<std::string> sujet) {
  DemandeAccuse d;
  d.destinataires = {"alice@courriel.test"};
  d.identifiant = std::move(id);
  d.references = std::move(refs);
  d.sujet = std::move(sujet);
  return d;
}

// Reads one field of a whole message by cutting it just after the empty line that ends its header,
// hence the 4 bytes of CR LF CR LF. The message must hold that empty line. A field that is not
// there gives the text <absent>, which lets a table of cases expect absence as an ordinary string.
std::string entete(const std::string& octets, const std::string& nom) {
  auto fin = octets.find("\r\n\r\n");
  return premiere_valeur(lire_bloc_entetes(octets.substr(0, fin + 4)), nom).value_or("<absent>");
}

TEST(AccusesFabrication, OctetsDuMessage) {
  auto m = fabriquer_accuse("bob@courriel.test", "Bob Dupré", demande("origine@courriel.test", {}, "Bonjour"),
                            {"alice@courriel.test"}, id_accuse, date_accuse);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->enveloppe.expediteur, "bob@courriel.test");
  EXPECT_EQ(m->enveloppe.destinataires, (std::vector<std::string>{"alice@courriel.test"}));
  const auto& o = m->octets;
  // The header fields in their order, then the framing written by hand.
  std::vector<std::string> ordre = {"From: ", "Subject: Lu : Bonjour\r\n", "Message-ID: " + id_accuse + "\r\n",
                                    "Date: Tue, 16 Dec 2025 08:00:00 +0000\r\n", "To: alice@courriel.test\r\n",
                                    "In-Reply-To: <origine@courriel.test>\r\n",
                                    "References: <origine@courriel.test>\r\n", "Auto-Submitted: auto-replied\r\n",
                                    "MIME-Version: 1.0\r\n"};
  // Each field is sought from the end of the one before, so a field that is present but out of
  // order fails too. The assertion has to stop the test, since p could not be computed from a
  // position that was not found.
  std::size_t p = 0;
  for (const auto& champ : ordre) {
    auto q = o.find(champ, p);
    ASSERT_NE(q, std::string::npos) << champ << "\n" << o;
    p = q + champ.size();
  }
  // The CR LF CR LF after the boundary shows that Content-Type is the last header field, and that
  // the first part starts right after it.
  EXPECT_NE(o.find("\r\nContent-Type: multipart/report; report-type=disposition-notification; "
                   "boundary=\"accuse-lecture.1765872000.0011223344556677\"\r\n\r\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("--accuse-lecture.1765872000.0011223344556677\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\nVotre message =C2=AB Bonjour =C2=BB"),
            std::string::npos)
      << o;
  // The report part is checked up to the closing delimiter, the boundary followed by two more
  // hyphens, so nothing can slip in between the Disposition line and the end of the message.
  EXPECT_NE(o.find("Content-Type: message/disposition-notification\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                   "Reporting-UA: VeltoSuite\r\nFinal-Recipient: rfc822;bob@courriel.test\r\n"
                   "Original-Message-ID: <origine@courriel.test>\r\n"
                   "Disposition: manual-action/MDN-sent-manually; displayed\r\n\r\n"
                   "--accuse-lecture.1765872000.0011223344556677--\r\n"),
            std::string::npos)
      << o;
  // Every line ends in CR LF, and the whole message is 7-bit.
  for (std::size_t i = 0; i < o.size(); ++i) {
    // The cast matters where char is signed: the first byte of a raw é, 0xC3, would be negative
    // there and pass for less than 128.
    ASSERT_LT(static_cast<unsigned char>(o[i]), 128u) << i;
    if (o[i] == '\n') {
      ASSERT_EQ(o[i - 1], '\r') << i;
    }
  }

  // Read back as any receiver would.
  auto lu = analyser_mime(o);
  ASSERT_TRUE(lu) << lu.error();
  // The name holds an é, which cannot stand as it is in a 7-bit header, so the field is decoded
  // before it is compared.
  EXPECT_EQ(decoder_texte_entete(entete(o, "From")), "Bob Dupré <bob@courriel.test>");
  // The raw reading keeps the report's fields as written, with the rfc822; prefix and the whole
  // disposition. The reading view below reduces them to the bare address and to displayed. Both
  // take the angle brackets off the original identifier.
  auto brut = lire_rapport_accuse_brut(*lu);
  ASSERT_TRUE(brut);
  EXPECT_EQ(brut->final_recipient, "rfc822;bob@courriel.test");
  EXPECT_EQ(brut->disposition, "manual-action/MDN-sent-manually; displayed");
  EXPECT_EQ(brut->original_message_id, "origine@courriel.test");
  std::vector<MailAttachmentDto> pieces;
  EXPECT_EQ(lire_accuse(*lu, pieces), (ReadReceiptDto{"bob@courriel.test", "displayed", "origine@courriel.test"}));
  auto enfants = lu->racine.enfants();
  // Exactly two parts: the text for a person, then the report for a program.
  ASSERT_EQ(enfants.size(), 2u);
  auto texte = enfants[0].texte().value_or("");
  std::erase(texte, '\r');  // the hard line breaks of the wire
  EXPECT_EQ(texte,
            "Votre message « Bonjour », envoyé à bob@courriel.test, a été affiché à l'écran de son destinataire.\n"
            "Cet accusé dit seulement que le message a été ouvert : il ne garantit pas qu'il a été lu ni compris.\n"
            "\n"
            "This is a read receipt: your message \"Bonjour\" sent to bob@courriel.test was displayed on the "
            "recipient's screen. It does not guarantee that it was read or understood.\n");
}

// The thread fields follow the original's. References keeps at most the last ten identifiers of a
// long list and ends with the original's own Message-ID, which is not repeated when it is already
// there.
TEST(AccusesFabrication, SujetReferencesEtIdentifiant) {
  std::vector<std::string> douze;
  for (int i = 1; i <= 12; ++i) douze.push_back("r" + std::to_string(i) + "@x");
  std::string dix_derniers;
  // Twelve references r1 to r12 go in, and r3 to r12 are expected out, in angle brackets and
  // separated by one space.
  for (int i = 3; i <= 12; ++i) dix_derniers += (i == 3 ? "" : " ") + ("<r" + std::to_string(i) + "@x>");
  // What the cases pin down: without a Message-ID, both In-Reply-To and the Original-Message-ID
  // line are left out, but References is still written. The entry "a b" is dropped because of its
  // space. A subject made only of control characters counts as no subject, since each of them
  // turns into a blank.
  struct Cas {
    const char* quoi;
    DemandeAccuse d;
    std::string sujet, en_reponse_a, references;
    bool ligne_origine;
  } cas[] = {
      {"sans Message-ID", demande(std::nullopt, douze, "x"), "Lu : x", "<absent>", dix_derniers, false},
      {"Message-ID parmi les dix derniers", demande("r12@x", douze, "x"), "Lu : x", "<r12@x>", dix_derniers, true},
      {"Message-ID ajouté", demande("n@x", {"r1@x", "a b", "r2@x"}, "x"), "Lu : x", "<n@x>", "<r1@x> <r2@x> <n@x>",
       true},
      {"sujet de contrôles", demande("n@x", {}, "\x01\t\x1F"), "Lu : (sans objet)", "<n@x>", "<n@x>", true},
      {"sans sujet", demande("n@x", {}, std::nullopt), "Lu : (sans objet)", "<n@x>", "<n@x>", true},
      {"tabulation", demande("n@x", {}, "a\tb"), "Lu : a b", "<n@x>", "<n@x>", true},
  };
  for (const auto& c : cas) {
    auto m = fabriquer_accuse("bob@courriel.test", std::nullopt, c.d, {"alice@courriel.test"}, id_accuse, date_accuse);
    ASSERT_TRUE(m) << c.quoi << " : " << m.error();
    // The subject is decoded first, so the comparison does not depend on how the header was
    // encoded.
    EXPECT_EQ(decoder_texte_entete(entete(m->octets, "Subject")), c.sujet) << c.quoi;
    EXPECT_EQ(entete(m->octets, "In-Reply-To"), c.en_reponse_a) << c.quoi;
    EXPECT_EQ(entete(m->octets, "References"), c.references) << c.quoi;
    EXPECT_EQ(m->octets.find("Original-Message-ID:") != std::string::npos, c.ligne_origine) << c.quoi;
  }
}

TEST(AccusesFabrication, Refus) {
  // Three inputs stop the receipt before any byte is produced. An own address that does not fit in
  // ASCII is reported as an internal error, whereas a name holding an angle bracket or a malformed
  // recipient is reported as an invalid request. Only the beginning of each message is compared.
  struct Cas {
    std::string adresse;
    std::optional<std::string> nom;
    std::vector<std::string> destinataires;
    std::string debut;
  } cas[] = {
      {"bob@société.test", std::nullopt, {"alice@courriel.test"},
       "interne: L'accusé de lecture n'a pas pu être fabriqué : l'adresse de la boîte ne s'écrit pas en ASCII"},
      {"bob@courriel.test", "a<b", {"alice@courriel.test"}, "requete_invalide: "},
      {"bob@courriel.test", std::nullopt, {"pas une adresse"}, "requete_invalide: Adresse invalide : "},
  };
  for (const auto& c : cas) {
    auto m = fabriquer_accuse(c.adresse, c.nom, demande("n@x", {}, "x"), c.destinataires, id_accuse, date_accuse);
    ASSERT_FALSE(m) << c.adresse;
    EXPECT_TRUE(m.error().starts_with(c.debut)) << m.error();
  }
}

// ------------------------------------------------------------------ search

TEST(AccusesRecherche, CriteresEtFormeDeLaReponse) {
  // In IMAP, search keys set side by side must all match, and OR takes the two keys after it. The
  // query therefore reads: a notification type, and the identifier in either In-Reply-To or
  // References. HEADER matches any substring, so the server may return too much, and
  // lire_rapport_accuse settles it on the fetched report.
  auto c = recherche_accuses("id.1@courriel.test");
  ASSERT_EQ(c.morceaux().size(), 1u);
  EXPECT_EQ(c.morceaux()[0].texte,
            "UID SEARCH HEADER Content-Type \"disposition-notification\" OR HEADER In-Reply-To "
            "\"id.1@courriel.test\" HEADER References \"id.1@courriel.test\"");
  // The last member has no value and must come out as an explicit null, not as an absent key.
  AccuseTrouve a{"INBOX", 7, {{"bob@courriel.test", "Bob"}}, "2025-12-16T08:00:00Z", "rfc822;bob@courriel.test",
                 "manual-action/MDN-sent-manually; displayed", std::nullopt};
  EXPECT_EQ(ecrire_json(json_accuse_trouve(a)),
            R"({"folder":"INBOX","uid":7,"from":[{"email":"bob@courriel.test","name":"Bob"}],)"
            R"("date":"2025-12-16T08:00:00Z","finalRecipient":"rfc822;bob@courriel.test",)"
            R"("disposition":"manual-action/MDN-sent-manually; displayed","originalMessageId":null})");
}

// Angle brackets around the whole identifier are not what is refused, since
// InboxExamineAChaqueRecherche passes one that has them. The reasons are a space, a bracket
// inside, nothing left between the brackets, and a character outside ASCII.
TEST(AccusesRecherche, IdentifiantRefuseAvantToutEchange) {
  // No keyring, no server: the identifier alone decides.
  for (const char* id : {"a b", "<a<b>", "", "<>", "été@x"})
    EXPECT_EQ(chercher_accuses("personne@nulle.part", id).error(),
              "requete_invalide: Cet identifiant de message n’est pas valide.")
        << id;
}

// A FETCH item holding `octets` whole for `uid`.
struct Item {
  imap::Valeur uid, corps;
  // The result points into this object, so the Item must outlive it. The tests keep it in a named
  // variable for that reason.
  ElementsFetch elements() const { return {{"UID", &uid}, {"BODY[]", &corps}}; }
};
Item item(std::uint32_t uid, std::string octets) {
  return {imap::Valeur{imap::Valeur::Nature::Atome, std::to_string(uid), {}},
          imap::Valeur{imap::Valeur::Nature::Chaine, std::move(octets), {}}};
}

// The line given is inserted as it is among the report's fields, so it is either empty or ends
// with its own CR LF. Changing the type touches only the outer Content-Type: the parts stay the
// same, and the type alone decides whether this is a report.
std::string recu(const std::string& origine_ligne, const std::string& type = "multipart/report; "
                                                                         "report-type=disposition-notification") {
  return "From: bob@courriel.test\r\nContent-Type: " + type + "; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: "
         "text/plain\r\n\r\nLu.\r\n--r\r\nContent-Type: message/disposition-notification\r\n\r\n"
         "Final-Recipient: rfc822;bob@courriel.test\r\n" + origine_ligne +
         "Disposition: manual-action/MDN-sent-manually; displayed\r\n\r\n--r--\r\n";
}

// The report's own Original-Message-ID comes first, and it can exclude a message whose In-Reply-To
// matches. The headers of the candidate with the same uid count only when the report does not name
// a message. Identifiers are compared exactly, case included.
TEST(AccusesRecherche, RapportsQuiDesignentLeMessage) {
  MailHeaderDto avec_reponse;
  avec_reponse.uid = 4;
  avec_reponse.folder = "INBOX";
  avec_reponse.inReplyTo = "cherche@x";
  MailHeaderDto avec_reference = avec_reponse;
  avec_reference.uid = 5;
  // Cleared so that References is the only link left to the message sought.
  avec_reference.inReplyTo = std::nullopt;
  avec_reference.references = {"autre@x", "cherche@x"};
  MailHeaderDto sans_lien = avec_reference;
  sans_lien.uid = 6;
  // Differs from the identifier sought by its capital C alone, so this candidate has no valid link
  // of its own.
  sans_lien.references = {"Cherche@x"};
  const std::vector<MailHeaderDto> candidats{avec_reponse, avec_reference, sans_lien};
  struct Cas {
    const char* quoi;
    std::uint32_t uid;
    std::string octets;
    bool garde;
  } cas[] = {
      {"Original-Message-ID exact", 6, recu("Original-Message-ID: <cherche@x>\r\n"), true},
      {"Original-Message-ID d'un autre malgré In-Reply-To", 4, recu("Original-Message-ID: <autre@x>\r\n"), false},
      {"casse différente", 6, recu("Original-Message-ID: <Cherche@x>\r\n"), false},
      {"sans Original-Message-ID, par In-Reply-To", 4, recu(""), true},
      {"sans Original-Message-ID, par References", 5, recu(""), true},
      {"sans Original-Message-ID ni lien exact", 6, recu(""), false},
      {"pas un rapport", 4, recu("", "multipart/mixed"), false},
      {"uid absent des candidats", 9, recu("Original-Message-ID: <cherche@x>\r\n"), false},
  };
  for (const auto& c : cas) {
    auto i = item(c.uid, c.octets);
    auto a = lire_rapport_accuse(candidats, "cherche@x", i.elements());
    EXPECT_EQ(a.has_value(), c.garde) << c.quoi;
    if (a) {
      EXPECT_EQ(a->uid, c.uid);
      // The report's own words, not the reading view's.
      EXPECT_EQ(a->finalRecipient, "rfc822;bob@courriel.test");
      EXPECT_EQ(a->disposition, "manual-action/MDN-sent-manually; displayed");
    }
  }
}

// Through the process-wide reserve, over a scripted server: each search
// examines INBOX, also on a session given back with INBOX open read-only.
TEST(AccusesRecherche, InboxExamineAChaqueRecherche) {
  // Declared outside the connection callback so that its log can be read after the searches. A
  // second connection would replace it and lose the commands of the first.
  std::unique_ptr<essais::FauxServeur> serveur;
  DependancesReserve d;
  d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
    return MotDePasseImap{"pw", false};
  };
  d.connecter = [&](std::string_view, std::string_view, bool) -> ResultatSession {
    serveur = std::make_unique<essais::FauxServeur>("* OK\r\n", essais::tout_va_bien);
    auto s = serveur->session();
    // An expectation and not an assertion: the lambda returns a value, and the ASSERT macros need
    // a function returning void.
    EXPECT_TRUE(s->accueil());
    return s;
  };
  reserve().changer_dependances(d);
  const std::string boite = "examen@x.test";
  auto chercher = [&] {
    auto r = chercher_accuses(boite, "<cible@x.test>");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
  };
  chercher();
  // The second search takes back the session the first one returned, which the reserve checks with
  // a NOOP. INBOX is still open on it, yet EXAMINE must be sent again.
  chercher();

  std::vector<std::string> vus;
  // The search criteria are cut off, since CriteresEtFormeDeLaReponse already covers them. Only
  // the order of the commands matters here.
  for (auto c : serveur->commandes()) vus.push_back(c.starts_with("UID SEARCH ") ? "UID SEARCH" : c);
  EXPECT_EQ(vus, (std::vector<std::string>{"EXAMINE \"INBOX\"", "UID SEARCH", "NOOP", "EXAMINE \"INBOX\"",
                                           "UID SEARCH"}));
  // The reserve outlives the test, so the session is taken out and closed while its server still
  // exists. The dependencies are then replaced because the connection callback refers to local
  // variables.
  auto fin = reserve().obtenir_session(boite);
  ASSERT_TRUE(fin);
  fermer_session(std::move(*fin));
  reserve().changer_dependances({});
}

}  // namespace
}  // namespace velto::mail
