// SHA-256 (FIPS 180-4), fed in pieces. Uses the processor's SHA instructions where it has them: a
// comparison hashes both files as it reads them, and the portable rounds alone would take longer than the
// reading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using TSha256Digest = std::array<uint8_t, 32>;

class TSha256 {
 public:
  enum class TEngine { Fastest, Portable };

  explicit TSha256(TEngine engine = TEngine::Fastest) noexcept;

  void Update(const void* data, std::size_t size) noexcept;
  // The digest of everything fed; the object is then spent.
  TSha256Digest Final() noexcept;

  // Whether this processor has the SHA instructions that TEngine::Fastest uses.
  static bool HasShaInstructions() noexcept;

 private:
  using TBlocks = void (*)(uint32_t* state, const uint8_t* data, std::size_t blocks);

  TBlocks blocks_;
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  uint64_t totalBytes_ = 0;
};

TSha256Digest Sha256Of(std::string_view bytes) noexcept;

// Upper-case hexadecimal, 64 digits.
std::string HexOf(const TSha256Digest& digest);
