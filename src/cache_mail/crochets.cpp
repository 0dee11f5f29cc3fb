// The process-wide slots the mail cache fills for the mail commands.
#include "cache_mail/crochets.hpp"

namespace velto::cache_mail {

CrochetsCacheMail& crochets_cache_mail() {
  static auto* c = new CrochetsCacheMail;
  return *c;
}

}  // namespace velto::cache_mail
