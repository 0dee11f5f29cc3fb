// Byte blocks that begin on a memory page.
#include "commun/tampon_aligne.hpp"

#include <cstring>
#include <new>

namespace velto {

namespace {
constexpr std::align_val_t ALIGNEMENT{PAGE_TAMPON};
}  // namespace

// Memory from the aligned new[] must be released by delete[] with the same alignment.
void TamponAligne::Liberer::operator()(char* p) const { ::operator delete[](p, ALIGNEMENT); }

TamponAligne::TamponAligne(std::size_t taille)
    : octets_(taille == 0 ? nullptr : static_cast<char*>(::operator new[](taille, ALIGNEMENT))),
      taille_(taille),
      capacite_(taille) {}

void TamponAligne::resize(std::size_t n) {
  if (n > capacite_) {
    TamponAligne plus(n);
    if (taille_ > 0) std::memcpy(plus.data(), data(), taille_);
    // The old block is freed here, so the copy has to come first. A smaller `n` skips all this and
    // keeps the block and its capacity.
    octets_ = std::move(plus.octets_);
    capacite_ = n;
  }
  taille_ = n;
}

}  // namespace velto
