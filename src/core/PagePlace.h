// Where in a buffer to read a file's bytes: at the place in a page that their offset has in the file. The
// system's copy out of its cache of the file can take several times as long into a place at another offset
// in its page.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kPageBytes = 4096;

// The place in `buffer` for the bytes at `fileOffset`; the buffer needs 2 * kPageBytes more than it reads.
template <typename Byte>
Byte* AtFileOffsetInPage(Byte* buffer, uint64_t fileOffset) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  return buffer + (kPageBytes - address % kPageBytes) % kPageBytes + fileOffset % kPageBytes;
}
