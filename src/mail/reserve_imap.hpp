// The reserve of open IMAP sessions.
#pragma once

#include <optional>
#include <string>

namespace velto::mail {

// Logs out, in the background, every pooled session of one box (its address)
// or of every box (nullopt), and forgets the refused pairs that go with them.
void oublier_sessions(const std::optional<std::string>& adresse);

}  // namespace velto::mail
