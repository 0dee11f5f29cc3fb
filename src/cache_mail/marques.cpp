// The marks of a box in the mail copy's context.
#include "cache_mail/marques.hpp"

#include "cache_mail/enregistrements.hpp"

namespace velto::cache_mail {

// Uses the wall clock, because this time is compared with a folder's synchro, which is taken from
// the same clock.
void noter_changement(std::string_view boite) {
  CopieMails* c = copie_mails();
  if (!c) return;
  std::string cle = cle_boite(boite);
  c->muets.prendre()->erase(cle);
  (*c->changements.prendre())[cle] = c->horloge.maintenant_ms();
}

std::int64_t dernier_changement(std::string_view cle) {
  auto changements = verrou_changements();
  auto i = changements->find(std::string(cle));
  return i == changements->end() ? 0 : i->second;
}

// The context must be set before this call, and so before dernier_changement: the pointer is used
// without a test.
Protege<std::map<std::string, std::int64_t>>::Garde verrou_changements() { return copie_mails()->changements.prendre(); }

// The monotonic clock keeps a change of system time from stretching or cutting the delay. A mark
// set at 100 s holds until just before 160 s; an expired entry stays in the map but no longer
// counts.
bool serveur_muet(std::string_view boite) {
  CopieMails* c = copie_mails();
  if (!c) return false;
  std::string cle = cle_boite(boite);
  auto muets = c->muets.prendre();
  auto i = muets->find(cle);
  return i != muets->end() && c->horloge.monotone() < i->second;
}

void marquer_serveur_muet(std::string_view boite) {
  CopieMails* c = copie_mails();
  if (!c) return;
  std::string cle = cle_boite(boite);
  auto muets = c->muets.prendre();
  (*muets)[cle] = c->horloge.monotone() + DUREE_SERVEUR_MUET;
}

}  // namespace velto::cache_mail
