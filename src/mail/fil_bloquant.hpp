// How every mail command runs its blocking body: on the runtime's blocking pool,
// waited for, an interrupted body answering interne.
#pragma once

#include <exception>
#include <expected>
#include <type_traits>
#include <utility>

#include "commun/runtime.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::mail {

// Runs `corps` (which answers an expected value or an error text) on the
// blocking pool and waits for it; a task that throws or is dropped answers
// interne with "La tâche de messagerie s’est interrompue : {}".
template <typename F>
auto sur_fil_bloquant(F&& corps) -> std::invoke_result_t<std::decay_t<F>> {
  try {
    return Runtime::partage().bloquant(std::forward<F>(corps)).get();
  } catch (const std::exception& e) {
    return std::unexpected(tache_interrompue(e.what()));
  } catch (...) {
    return std::unexpected(tache_interrompue("exception inconnue"));
  }
}

}  // namespace velto::mail
