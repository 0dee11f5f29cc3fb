// Fuzzes the IMAP response parser: whole buffers, and the same bytes arriving
// in small chunks the way the session feeds them (more bytes when the parser
// asks for them), which must give exactly the same responses; the delimiter,
// whole or fed a byte at a time, ends each complete response where the parser
// does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/reponses_imap.hpp"

namespace {

using namespace velto::mail::imap;

std::string empreinte(const Valeur& v) {
  std::string r = std::to_string(static_cast<int>(v.nature)) + ":" + std::to_string(v.texte.size()) + v.texte;
  for (const auto& e : v.elements) r += "(" + empreinte(e) + ")";
  return r;
}

std::string empreinte(const Reponse& r) {
  std::string s = std::to_string(static_cast<int>(r.genre)) + "|" + r.etiquette + "|" + r.nom + "|" + r.texte + "|" +
                  (r.numero ? std::to_string(*r.numero) : "-");
  for (const auto& v : r.valeurs) s += "|" + empreinte(v);
  for (const auto& v : r.valeurs) (void)v.nombre(), (void)v.texte_ou_nil();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view octets(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entieres;
  std::string_view reste = octets;
  while (!reste.empty()) {
    auto a = analyser_reponse(reste);
    if (a.etat != Analyse::Etat::Complete) break;
    if (a.consomme == 0 || a.consomme > reste.size()) __builtin_trap();
    // No proper prefix of a complete response is complete or wrong.
    if (analyser_reponse(reste.substr(0, a.consomme - 1)).etat != Analyse::Etat::Incomplete) __builtin_trap();
    Delimiteur entier, pas_a_pas;
    auto d = entier.avancer(reste);
    if (d.etat != Analyse::Etat::Complete || d.consomme != a.consomme) __builtin_trap();
    for (std::size_t n = 0; n <= a.consomme; ++n) {
      d = pas_a_pas.avancer(reste.substr(0, n));
      if ((d.etat == Analyse::Etat::Complete) != (n == a.consomme)) __builtin_trap();
    }
    entieres.push_back(empreinte(a.reponse));
    reste.remove_prefix(a.consomme);
  }
  // Chunks of 1 to 7 bytes; an incomplete parse is retried after at least
  // `besoin` more bytes, or after the next line end when it asks for none.
  std::size_t pas = 1 + (size ? data[0] % 7 : 0);
  std::string tampon;
  std::size_t lu = 0, debut = 0, trouvees = 0;
  while (trouvees < entieres.size()) {
    auto a = analyser_reponse(std::string_view(tampon).substr(debut));
    if (a.etat == Analyse::Etat::Complete) {
      if (empreinte(a.reponse) != entieres[trouvees++]) __builtin_trap();
      debut += a.consomme;
      continue;
    }
    if (a.etat == Analyse::Etat::Erreur || lu == size) __builtin_trap();
    std::size_t recu = 0;
    for (;;) {
      auto n = std::min(pas, size - lu);
      tampon.append(octets.substr(lu, n));
      bool fin_ligne = octets.substr(lu, n).find('\n') != std::string_view::npos;
      lu += n;
      recu += n;
      if (lu == size || (a.besoin > 0 ? recu >= a.besoin : fin_ligne)) break;
    }
  }
  return 0;
}
