// The compiled-in list of trusted root certificates (PEM), used by the mail,
// ManageSieve and old-mail connections and by the shared HTTP client.
#pragma once
#include <string_view>
namespace velto {
std::string_view racines_integrees_pem();
}
