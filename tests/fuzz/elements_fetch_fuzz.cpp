// Fuzzes the readers of FETCH items: every item of every FETCH response, its
// BODYSTRUCTURE turned into the program's tree and walked the ways mail reading
// walks it (summary, chosen sections, rebuild from the fetched sections,
// previews), and the summary, flags and header record of the item.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "mail/lecture/lecture_apercus.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/lecture/lecture_liste.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/lecture/lecture_structure.hpp"
#include "mail/imap/reponses_imap.hpp"

namespace velto::mail {

// The search command belongs to the folder layer, which this target leaves out
// (the search itself is not fuzzed here and never builds it).
Resultat<imap::Commande> commande_recherche(const std::optional<std::string>&, std::optional<Jour>,
                                            std::optional<Jour>) {
  __builtin_trap();
}

}  // namespace velto::mail

namespace {

using namespace velto::mail;

void lire_item(const ElementsFetch& item) {
  std::map<std::string, std::string> sections;
  const imap::Valeur* structure = nullptr;
  for (const auto& [nom, valeur] : item) {
    if (nom == "BODYSTRUCTURE") structure = valeur;
    if (auto s = section_de(nom))
      if (auto t = valeur->texte_ou_nil()) sections[*s] = *t;
  }
  std::uint32_t pieces = 0;
  if (structure != nullptr) {
    if (auto arbre = decrire_structure(*structure)) {
      Chemin chemin;
      ResumeStructure resume;
      resumer_structure(*arbre, chemin, resume);
      pieces = resume.nombre_pieces;
      for (const auto* p : {&resume.texte, &resume.html}) {
        if (!*p) continue;
        // A part the summary picked is always found again by its path.
        if (trouver_partie(*arbre, (*p)->chemin) == nullptr) __builtin_trap();
        auto s = sections.find(chemin_en_texte((*p)->chemin));
        (void)decoder_extrait(s == sections.end() ? std::string_view() : std::string_view(s->second), **p);
      }
      std::vector<std::string> choisies;
      TaillesEstimees tailles;
      Chemin sous_chemin;
      choisir_sections(*arbre, sous_chemin, choisies, tailles);
      for (const auto& c : choisies)
        if (auto a = adresse_piece_jointe(c)) (void)trouver_partie(*arbre, *a);
      std::string sortie = sections.count("HEADER") ? sections["HEADER"] : "";
      Chemin chemin_recompose;
      (void)recomposer_message(*arbre, chemin_recompose, sections, sortie);
    }
  }
  if (auto resume = lire_drapeaux(item, pieces)) {
    for (const auto& [nom, texte] : sections)
      if (nom.starts_with("HEADER")) (void)lire_entetes_message(*resume, "INBOX", lire_bloc_entetes(texte));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reste(reinterpret_cast<const char*>(data), size);
  while (!reste.empty()) {
    auto a = imap::analyser_reponse(reste);
    if (a.etat != imap::Analyse::Etat::Complete) break;
    reste.remove_prefix(a.consomme);
    if (a.reponse.est("FETCH")) lire_item(elements_fetch(a.reponse));
  }
  return 0;
}
