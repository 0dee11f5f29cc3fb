// GMime streams over bytes the caller keeps: one that reads a view, one that
// appends to a string, so that a message is built without copies of its parts.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>

namespace velto::mail {

// Reads `octets`, which must outlive the stream. Seekable, resettable.
GMimeStream* flux_lecture(std::string_view octets);
// Appends what is written to `cible`, which must outlive the stream.
GMimeStream* flux_ecriture(std::string& cible);

}  // namespace velto::mail
