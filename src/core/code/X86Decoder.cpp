/*
 * Wraps Zydis for one machine mode per object and turns the bytes at an instruction's start into a
 * length, a display text or a list of displacement and immediate fields. The constructor fixes the
 * mode and the formatter's options; the const queries only read that state, so they can come in
 * any order. Each decodes afresh from the first byte of its span, and a failed decode ends in 0 or
 * null. Text is built token by token, with AppendMnemonic swapping Zydis' condition names for
 * x64dbg's.
 */
#include "core/code/X86Decoder.h"

#include <Zydis/FormatterBuffer.h>

#include <array>
#include <string_view>

#include "core/pe/PeLocator.h"

namespace {

// x64dbg names the conditions of jcc, cmovcc and setcc as most manuals do ("je", not Zydis' "jz").
constexpr std::array<std::string_view, 3> kConditionalForms = {"j", "cmov", "set"};
// Keyed by what follows the form, which must match in full: "jz" becomes "je" and "cmovnbe"
// becomes "cmova", while "jmp" leaves "mp", matches nothing and stays as it is. Conditions not
// listed, such as "b" or "l", keep Zydis' name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kConditionNames = {
    {{"z", "e"}, {"nz", "ne"}, {"nb", "ae"}, {"nbe", "a"}, {"nl", "ge"}, {"nle", "g"}}};

void AppendMnemonic(std::string& text, std::string_view mnemonic) {
  for (const std::string_view form : kConditionalForms) {
    if (!mnemonic.starts_with(form)) continue;
    for (const auto& [zydis, shown] : kConditionNames) {
      if (mnemonic.substr(form.size()) == zydis) {
        text.append(form).append(shown);
        return;
      }
    }
  }
  text.append(mnemonic);
}

}  // namespace

std::optional<TX86Mode> X86ModeOf(uint16_t peMachine) noexcept {
  switch (peMachine) {
    case kPeMachineI386:
      return TX86Mode::Compat32;
    case kPeMachineAmd64:
      return TX86Mode::Long64;
    default:
      return std::nullopt;
  }
}

TX86Decoder::TX86Decoder(TX86Mode mode) noexcept : mode_(mode), decoder_(), formatter_() {
  if (mode == TX86Mode::Long64) {
    ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  } else {
    ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
  }
  ZydisFormatterInit(&formatter_, ZYDIS_FORMATTER_STYLE_INTEL);
  // As x64dbg writes memory operands: the segment always named, displacements and immediates unpadded.
  ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
  ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_FORCE_SEGMENT, ZYAN_TRUE);
  ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_FORCE_SCALE_ONE, ZYAN_FALSE);
  ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_DISP_PADDING, ZYDIS_PADDING_DISABLED);
  ZydisFormatterSetProperty(&formatter_, ZYDIS_FORMATTER_PROP_IMM_PADDING, ZYDIS_PADDING_DISABLED);
}

std::size_t TX86Decoder::LengthAt(std::span<const uint8_t> bytes) const noexcept {
  // No operands are asked for, so a null context and the instruction alone are enough; this spares
  // the operand decoding that the other two queries need.
  ZydisDecodedInstruction instruction;
  if (!ZYAN_SUCCESS(
          ZydisDecoderDecodeInstruction(&decoder_, nullptr, bytes.data(), bytes.size(), &instruction)))
    return 0;
  return instruction.length;
}

std::optional<TX86Text> TX86Decoder::TextAt(std::span<const uint8_t> bytes, uint64_t va) const {
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, bytes.data(), bytes.size(), &instruction, operands)))
    return std::nullopt;
  // Tokens rather than the formatted string, so that the mnemonic can be renamed where it stands.
  char buffer[512];
  const ZydisFormatterToken* token = nullptr;
  if (!ZYAN_SUCCESS(ZydisFormatterTokenizeInstruction(&formatter_, &instruction, operands,
                                                      instruction.operand_count_visible, buffer,
                                                      sizeof buffer, va, &token, nullptr)))
    return std::nullopt;
  TX86Text shown{instruction.length, {}};
  // The tokenizer has already returned the first token, so it is read before any advance;
  // ZydisFormatterTokenNext fails after the last one, which ends the loop.
  do {
    ZydisTokenType type = ZYDIS_TOKEN_INVALID;
    const char* value = nullptr;
    if (!ZYAN_SUCCESS(ZydisFormatterTokenGetValue(token, &type, &value))) return std::nullopt;
    if (type == ZYDIS_TOKEN_MNEMONIC) {
      AppendMnemonic(shown.text, value);
    } else {
      shown.text += value;
    }
  } while (ZYAN_SUCCESS(ZydisFormatterTokenNext(&token)));
  return shown;
}

std::optional<TX86Fields> TX86Decoder::FieldsAt(std::span<const uint8_t> bytes) const noexcept {
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, bytes.data(), bytes.size(), &instruction, operands)))
    return std::nullopt;
  TX86Fields fields;
  fields.length = instruction.length;
  // A size of 0 bits means the instruction lacks that field, so unused raw entries leave no slot.
  // Bits become bytes here: 32 gives 4.
  const auto add = [&](TX86SlotKind kind, uint8_t offset, uint8_t bits, int64_t value) {
    if (bits == 0 || fields.slotCount == fields.slots.size()) return;
    fields.slots[fields.slotCount++] = {kind, offset, static_cast<uint8_t>(bits / 8), value};
  };
  // The raw displacement does not say what it is relative to; a memory operand based on RIP shows
  // that it counts from the instruction's end.
  bool ripRelative = false;
  for (uint8_t i = 0; i < instruction.operand_count; ++i) {
    ripRelative |=
        operands[i].type == ZYDIS_OPERAND_TYPE_MEMORY && operands[i].mem.base == ZYDIS_REGISTER_RIP;
  }
  add(ripRelative ? TX86SlotKind::RipRelative : TX86SlotKind::Displacement, instruction.raw.disp.offset,
      instruction.raw.disp.size, instruction.raw.disp.value);
  for (const auto& immediate : instruction.raw.imm) {
    if (immediate.is_relative) {
      add(TX86SlotKind::Relative, immediate.offset, immediate.size, immediate.value.s);
    } else {
      // Drops sign extension: an 8-bit FF widened to 64 one bits is stored as 255. Size 64 is
      // handled apart because shifting a 64-bit value by 64 is undefined in C++.
      const uint64_t mask = immediate.size >= 64 ? ~uint64_t{0} : (uint64_t{1} << immediate.size) - 1;
      add(TX86SlotKind::Immediate, immediate.offset, immediate.size,
          static_cast<int64_t>(immediate.value.u & mask));
    }
  }
  return fields;
}
