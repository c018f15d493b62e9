// Zydis' decoder and Intel formatter behind the few calls the program makes: the length of the
// instruction at some bytes, and its text as x64dbg shows it, with addresses as VAs.
#pragma once

#include <Zydis/Decoder.h>
#include <Zydis/Formatter.h>

#include <array>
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

// An operand's bytes inside an instruction that hold an address or a distance rather than the operation.
enum class TX86SlotKind {
  Relative,      // a branch's or call's rel8/rel32: the distance from the instruction's end
  RipRelative,   // a displacement from the instruction's end (64-bit mode's [rip + disp32])
  Displacement,  // a memory operand's displacement
  Immediate      // an immediate value
};

struct TX86Slot {
  TX86SlotKind kind = TX86SlotKind::Immediate;
  uint8_t offset = 0;  // from the instruction's first byte
  uint8_t size = 0;    // in bytes: 1, 2, 4 or 8
  // Sign-extended for Relative, RipRelative and Displacement; as the bytes hold it for Immediate.
  int64_t value = 0;
};

struct TX86Fields {
  std::size_t length = 0;
  std::size_t slotCount = 0;
  std::array<TX86Slot, 3> slots{};  // a displacement and up to two immediates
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
  // The instruction's length and the slots of its displacement and immediates; null where LengthAt is 0.
  std::optional<TX86Fields> FieldsAt(std::span<const uint8_t> bytes) const noexcept;

 private:
  TX86Mode mode_;
  ZydisDecoder decoder_;
  ZydisFormatter formatter_;
};
