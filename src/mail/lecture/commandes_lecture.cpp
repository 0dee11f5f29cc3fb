/*
 * Answers five mail commands: listing, opening a message, and fetching, opening or saving an
 * attachment. Each handler reads its arguments in turn and stops at the first bad one, then runs
 * the mail work through sur_fil_bloquant on copies of them, and returns JSON or an error text. The
 * attachment handlers share one argument reader and one fetch; the two that write to disk also
 * share the local naming and the writer. Opened copies stay in a folder derived from the message
 * and attachment, so a later opening can find them again.
 */
#include "mail/lecture/commandes_lecture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/hachage.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "services/copies.hpp"
#include "services/type_de_fichier.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/fil_bloquant.hpp"
#include "mail/lecture/lecture_message.hpp"
#include "socle/commandes.hpp"
#include "socle/dialogues.hpp"

namespace velto::mail {

namespace {

using socle::Appel;
using socle::ReponseCommande;

struct ArgumentsPiece {
  std::string utilisateur, dossier, id;
  std::uint32_t uid = 0;
};

Resultat<ArgumentsPiece> lire_arguments_piece(const Appel& a) {
  ArgumentsPiece p;
  auto u = socle::arg_texte(a, "username");
  if (!u) return std::unexpected(u.error());
  auto d = socle::arg_texte(a, "folder");
  if (!d) return std::unexpected(d.error());
  auto uid = socle::arg_u32(a, "uid");
  if (!uid) return std::unexpected(uid.error());
  auto id = socle::arg_texte(a, "attachmentId");
  if (!id) return std::unexpected(id.error());
  p.utilisateur = *u;
  p.dossier = *d;
  p.uid = *uid;
  p.id = *id;
  return p;
}

Resultat<PieceJointeLue> lire_piece(const ArgumentsPiece& p) {
  return sur_fil_bloquant([p] { return lire_piece_jointe(p.utilisateur, p.dossier, p.uid, p.id); });
}

// The name is first made usable as a file name, then completed from the media type. ouvrir_piece
// therefore tests the extension the file will really have on disk, not the one the message
// announced.
std::string nom_local(const PieceJointeLue& piece) {
  return services::completer_extension(services::nom_de_fichier_sur(piece.nom), std::string_view(piece.type_media));
}

// Writes the whole content (created or truncated); the system's text on failure.
Resultat<void> ecrire_tout(const std::filesystem::path& chemin, std::string_view contenu) {
  int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(texte_systeme(errno));
  std::size_t fait = 0;
  // write may take fewer bytes than asked, so the loop resumes after those already written; a call
  // interrupted by a signal is repeated. Empty content skips the loop and leaves an empty file.
  while (fait < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      std::string e = texte_systeme(errno);
      ::close(fd);
      return std::unexpected(e);
    }
    fait += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so a failure here counts as a
  // failed write.
  if (::close(fd) != 0) return std::unexpected(texte_systeme(errno));
  return {};
}

enum class Lecture { Absent, Egal, Autre };

// Tells ouvrir_piece whether a name is free, already holds this very content, or is taken. A file
// that exists but cannot be opened or read counts as Autre, so it is neither reused nor
// overwritten.
Lecture comparer(const std::filesystem::path& chemin, std::string_view contenu) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Lecture::Absent : Lecture::Autre;
  std::string lu;
  char tampon[65536];
  while (true) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return Lecture::Autre;
    }
    if (n == 0) break;
    lu.append(tampon, static_cast<std::size_t>(n));
    // One byte too many already proves a difference, so a huge file is not read to its end.
    if (lu.size() > contenu.size()) break;
  }
  ::close(fd);
  return lu == contenu ? Lecture::Egal : Lecture::Autre;
}

ReponseCommande lister(const Appel& a) {
  ArgumentsListe l;
  auto u = socle::arg_texte(a, "username");
  if (!u) return std::unexpected(u.error());
  auto d = socle::arg_texte(a, "folder");
  if (!d) return std::unexpected(d.error());
  auto limite = socle::arg_u32(a, "limit");
  if (!limite) return std::unexpected(limite.error());
  auto decalage = socle::arg_u32(a, "offset");
  if (!decalage) return std::unexpected(decalage.error());
  auto recherche = socle::arg_texte_opt(a, "search");
  if (!recherche) return std::unexpected(recherche.error());
  auto frais = socle::arg_bool_opt(a, "fresh");
  if (!frais) return std::unexpected(frais.error());
  auto periode = socle::arg_json_opt(a, "periode");
  if (!periode) return std::unexpected(periode.error());
  // Absent and JSON null both mean no period; a malformed one is refused with the reader's reason
  // rather than ignored.
  if (*periode && !(*periode)->is_null()) {
    auto p = lire_periode_json(**periode);
    if (!p) return std::unexpected(socle::texte_argument_invalide(a, "periode", p.error()));
    l.periode = *p;
  }
  l.utilisateur = *u;
  l.dossier = *d;
  l.limite = *limite;
  l.decalage = *decalage;
  l.recherche = *recherche;
  l.frais = *frais;
  auto page = sur_fil_bloquant([l] { return lister_messages(l); });
  if (!page) return std::unexpected(page.error());
  return Json(json_liste(*page, json_entete));
}

ReponseCommande ouvrir_message(const Appel& a) {
  auto u = socle::arg_texte(a, "username");
  if (!u) return std::unexpected(u.error());
  auto d = socle::arg_texte(a, "folder");
  if (!d) return std::unexpected(d.error());
  auto uid = socle::arg_u32(a, "uid");
  if (!uid) return std::unexpected(uid.error());
  auto corps = sur_fil_bloquant([u = *u, d = *d, uid = *uid] { return lire_corps_message(u, d, uid); });
  if (!corps) return std::unexpected(corps.error());
  return vers_json(*corps);
}

ReponseCommande lire_piece_commande(const Appel& a) {
  auto p = lire_arguments_piece(a);
  if (!p) return std::unexpected(p.error());
  auto piece = lire_piece(*p);
  if (!piece) return std::unexpected(piece.error());
  Json j = Json::object();
  j["filename"] = piece->nom;
  j["mimeType"] = piece->type_media;
  j["content"] = base64_encoder(piece->contenu);
  return j;
}

ReponseCommande ouvrir_piece(const Appel& a) {
  auto p = lire_arguments_piece(a);
  if (!p) return std::unexpected(p.error());
  // Asked before the fetch, so an unusable location fails without fetching the attachment.
  auto cache = services::dossier_fichiers();
  if (!cache) return std::unexpected(erreur_mail(code::interne, cache.error()));
  std::filesystem::path dossier = *cache / "pieces-jointes" / cle_piece_jointe(p->utilisateur, p->dossier, p->uid, p->id);
  auto piece = lire_piece(*p);
  if (!piece) return std::unexpected(piece.error());
  std::string nom = nom_local(*piece);
  // Needs the final name, hence comes after the fetch, but before this handler creates its folder
  // or file, so a refused attachment leaves no copy. The rdp case differs only in its wording.
  if (auto ext = services::est_extension_dangereuse(nom)) {
    if (*ext == "rdp")
      return std::unexpected(erreur_mail(
          code::requete_invalide,
          fmt::format("« {} » ouvre une connexion Bureau à distance vers le serveur qu’il nomme : par sécurité, il ne "
                      "s’ouvre pas d’un clic. Si vous attendiez cet accès, enregistrez-le avec le bouton à côté, puis "
                      "ouvrez-le depuis le dossier où vous l’avez rangé.",
                      nom)));
    return std::unexpected(
        erreur_mail(code::requete_invalide,
                    fmt::format("« {} » est un programme (.{}) : par sécurité, il ne s’ouvre pas directement. "
                                "Enregistrez-le seulement si vous attendiez ce fichier.",
                                nom, *ext)));
  }
  std::error_code ec;
  std::filesystem::create_directories(dossier, ec);
  if (ec)
    return std::unexpected(
        erreur_mail(code::interne, fmt::format("Le dossier temporaire est inutilisable : {}", texte_systeme(ec))));
  auto [souche, extension] = services::separer_extension(nom);
  std::optional<std::filesystem::path> copie;
  // Tries the plain name, then the stem followed by " (2)" and the extension, up to 50. The first
  // identical copy is reused, the first free name is written, and Autre moves on. The breaks leave
  // only the switch: the loop ends because copie is set.
  for (int i = 1; i <= 50 && !copie; ++i) {
    std::filesystem::path candidat = dossier / (i == 1 ? nom : fmt::format("{} ({}){}", souche, i, extension));
    switch (comparer(candidat, piece->contenu)) {
      case Lecture::Egal:
        copie = candidat;
        break;
      case Lecture::Autre:
        break;
      case Lecture::Absent: {
        if (auto e = ecrire_tout(candidat, piece->contenu); !e)
          return std::unexpected(
              erreur_mail(code::interne, fmt::format("La pièce jointe n’a pas pu être copiée : {}", e.error())));
        struct stat st{};
        // Drops the write bits, so a copy with mode 0644 becomes 0444 and is less likely to drift
        // from the attachment that later openings compare it with. 07777 removes the file type
        // that st_mode also carries. A failure is ignored, since the copy can still be opened.
        if (::stat(candidat.c_str(), &st) == 0) ::chmod(candidat.c_str(), st.st_mode & 07777 & ~0222);
        copie = candidat;
        break;
      }
    }
  }
  if (!copie)
    return std::unexpected(erreur_mail(
        code::interne, "Trop de copies de cette pièce jointe sont déjà ouvertes. Fermez-en quelques-unes."));
  if (auto o = services::ouvrir_avec_le_poste(copie->string()); !o)
    return std::unexpected(erreur_mail(code::interne, o.error()));
  return Json(nullptr);
}

ReponseCommande enregistrer_piece(const Appel& a) {
  auto p = lire_arguments_piece(a);
  if (!p) return std::unexpected(p.error());
  // Fetched before the dialog, because the proposed name comes from the attachment.
  auto piece = lire_piece(*p);
  if (!piece) return std::unexpected(piece.error());
  socle::OptionsDialogue options;
  options.titre = "Enregistrer la pièce jointe";
  options = services::filtres_enregistrement(std::move(options), nom_local(*piece));
  // No dialog, or its answer's channel closed without an answer.
  const std::string ferme = erreur_mail(code::protocole, "Le selecteur de fichiers s'est ferme.");
  auto inutilisable = [](std::string_view pourquoi) {
    return erreur_mail(code::protocole, fmt::format("Destination inutilisable : {}", pourquoi));
  };
  auto& dialogue = socle::dialogues().enregistrer;
  if (!dialogue) return std::unexpected(ferme);
  socle::ReponseChemin reponse = std::unexpected(std::string());
  try {
    // get blocks until the dialog answers, and throws if the answering side goes away without a
    // value.
    reponse = dialogue(std::move(options)).get();
  } catch (...) {
    return std::unexpected(ferme);
  }
  // The dialog's error: why the choice gives no local path.
  if (!reponse) return std::unexpected(inutilisable(reponse.error()));
  // An answer without a path ends the command with null and writes nothing.
  if (!*reponse) return Json(nullptr);
  const std::string& chemin = **reponse;
  if (!chemin.starts_with('/'))
    return std::unexpected(
        inutilisable(fmt::format("« {} » n’est pas un chemin local", utf8_avec_remplacement(chemin))));
  if (auto e = ecrire_tout(chemin, piece->contenu); !e)
    return std::unexpected(erreur_mail(code::protocole, fmt::format("L'enregistrement a echoue : {}", e.error())));
  // The file was written under the path's raw bytes; JSON text must be valid UTF-8, so the
  // returned text alone has bad bytes replaced.
  return Json(utf8_avec_remplacement(chemin));
}

}  // namespace

// Byte 0xFF does not occur in UTF-8, so it marks where a text ends: "ab" with "c" and "a" with
// "bc" give different streams. The uid needs no mark, being four bytes, lowest first: 258 gives 02
// 01 00 00. Another layout would change the folder names, and earlier copies would no longer be
// found.
std::string cle_piece_jointe(std::string_view utilisateur, std::string_view dossier, std::uint32_t uid,
                             std::string_view id) {
  std::string flux;
  flux.append(utilisateur);
  flux.push_back('\xFF');
  flux.append(dossier);
  flux.push_back('\xFF');
  for (int i = 0; i < 4; ++i) flux.push_back(static_cast<char>((uid >> (8 * i)) & 0xFF));
  flux.append(id);
  flux.push_back('\xFF');
  return hex16(siphash13_64(0, 0, flux));
}

void enregistrer_commandes_lecture() {
  socle::enregistrer_commande("mail_list_messages", lister);
  socle::enregistrer_commande("mail_fetch_message", ouvrir_message);
  socle::enregistrer_commande("mail_fetch_attachment", lire_piece_commande);
  socle::enregistrer_commande("mail_open_attachment", ouvrir_piece);
  socle::enregistrer_commande("mail_save_attachment", enregistrer_piece);
}

}  // namespace velto::mail
