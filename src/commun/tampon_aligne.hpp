// Byte blocks that begin on a memory page, for reads of a file's cached pages.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace velto {

// The kernel copies a file's cached pages into a destination at the same
// place within a page about three times faster, on some processors, than into
// one a few bytes past a page boundary, where the heap puts large blocks (16
// bytes past one). A block for such reads starts on a page.
inline constexpr std::size_t PAGE_TAMPON = 4096;

// `size()` bytes from a page boundary, never initialised by the block itself:
// each byte holds what its reader put there.
class TamponAligne {
 public:
  TamponAligne() = default;
  explicit TamponAligne(std::size_t taille);

  char* data() { return octets_.get(); }
  const char* data() const { return octets_.get(); }
  std::size_t size() const { return taille_; }
  std::size_t capacity() const { return capacite_; }
  std::string_view vue() const { return {octets_.get(), taille_}; }
  // `n` bytes, the first min(n, size()) kept; a new block when n passes the capacity.
  void resize(std::size_t n);

 private:
  struct Liberer {
    void operator()(char* p) const;
  };
  std::unique_ptr<char[], Liberer> octets_;
  std::size_t taille_ = 0;
  std::size_t capacite_ = 0;
};

}  // namespace velto
