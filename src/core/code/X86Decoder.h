// Zydis' decoder and Intel formatter behind the few calls the program makes: the length of the
// instruction at some bytes, and its text as x64dbg shows it, with addresses as VAs.
#pragma once

#include <Zydis/Decoder.h>
#include <Zydis/Formatter.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

enum class TX86Mode {
  Compat32,  // a 32-bit image (i386), as it runs on 64-bit Windows
  Long64     // a 64-bit image (AMD64)
};

// The mode a PE image's machine runs in; null for a machine whose code is not decoded.
std::optional<TX86Mode> X86ModeOf(uint16_t peMachine) noexcept;

struct TX86Text {
  std::size_t length = 0;
  std::string text;
};

class TX86Decoder {
 public:
  explicit TX86Decoder(TX86Mode mode) noexcept;

  TX86Mode Mode() const noexcept { return mode_; }
  // The length of the instruction that starts at the bytes' first, 0 when they hold none (an invalid
  // encoding, or one that runs past their end).
  std::size_t LengthAt(std::span<const uint8_t> bytes) const noexcept;
  // The instruction that starts there, placed at `va`: branch targets and RIP-relative operands are shown
  // as the addresses they reach. Null where LengthAt is 0.
  std::optional<TX86Text> TextAt(std::span<const uint8_t> bytes, uint64_t va) const;

 private:
  TX86Mode mode_;
  ZydisDecoder decoder_;
  ZydisFormatter formatter_;
};
