/*
 * Defines oublier_sessions, whose empty body returns at once for either argument.
 */
#include "mail/reserve_imap.hpp"

namespace velto::mail {

void oublier_sessions(const std::optional<std::string>&) {}

}  // namespace velto::mail
