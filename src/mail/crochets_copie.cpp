// The process-wide slots the mail cache fills for the mail commands.
#include "mail/crochets_copie.hpp"

namespace velto::mail {

CrochetsCacheMail& crochets_cache_mail() {
  static auto* c = new CrochetsCacheMail;
  return *c;
}

}  // namespace velto::mail
