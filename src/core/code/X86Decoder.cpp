#include "core/code/X86Decoder.h"

#include <Zydis/FormatterBuffer.h>

#include <array>
#include <string_view>

#include "core/PeLocator.h"

namespace {

// x64dbg names the conditions of jcc, cmovcc and setcc as most manuals do ("je", not Zydis' "jz").
constexpr std::array<std::string_view, 3> kConditionalForms = {"j", "cmov", "set"};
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
