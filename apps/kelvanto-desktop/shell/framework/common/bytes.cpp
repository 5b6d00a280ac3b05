#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "kelvanto/framework/framework.hpp"

namespace kel::fw {

void release_bytes(Bytes& bytes) {
  constexpr std::uintptr_t kStep = std::uintptr_t(4) << 20;
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  // Only whole pages inside the buffer; the allocator keeps its own head.
  std::uintptr_t at = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + bytes.capacity()) & ~(page - 1);
  while (at + kStep <= end && bytes.capacity() >= 2 * kStep) {
    madvise(reinterpret_cast<void*>(at), kStep, MADV_DONTNEED);
    at += kStep;
  }
  Bytes().swap(bytes);
}

}  // namespace kel::fw
