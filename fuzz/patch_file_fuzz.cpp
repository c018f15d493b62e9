// Any bytes as a patch file on the in-memory file system: read in the program's blocks and in tiny ones
// (the input's first byte picks their size), both readings agree, a refusal names the file, and a file
// that is accepted has at least one byte, every module's bytes in address order with each address once,
// RVAs within 32 bits, one module per name as Windows compares names, and each byte's line in the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "../tests/core/FakeFileSystem.h"
#include "FuzzCheck.h"
#include "core/TextRules.h"
#include "core/patch/PatchFile.h"

namespace {

const std::string kPath = "c:\\patch.1337";

// The accepted file as text, or the refusal's message.
std::string OutcomeOf(std::string_view input, std::size_t blockBytes) {
  TFakeFileSystem fileSystem;
  fileSystem.files[kPath] = std::string(input);
  std::string outcome;
  try {
    const TPatchFile file = ReadPatchFile(fileSystem, kPath, TCodePage::Cp936(), blockBytes);
    outcome = file.format == TPatchFormat::X64dbg ? "x64dbg" : "dif";
    for (const TPatchModule& module : file.modules) {
      outcome += "\n>" + module.name;
      for (const TPatchedByte& patched : module.bytes) {
        char line[64];
        std::snprintf(line, sizeof line, " %llx:%x:%x@%u", static_cast<unsigned long long>(patched.address),
                      patched.oldValue, patched.newValue, patched.line);
        outcome += line;
      }
    }
    return outcome;
  } catch (const EPatchFileError& error) {
    Require(fileSystem.openFiles == 0, "a refused file is closed", input);
    outcome = std::string("refused: ") + error.what();
  }
  return outcome;
}

void CheckAccepted(std::string_view input) {
  TFakeFileSystem fileSystem;
  fileSystem.files[kPath] = std::string(input);
  TPatchFile file;
  try {
    file = ReadPatchFile(fileSystem, kPath, TCodePage::Cp936());
  } catch (const EPatchFileError& error) {
    const std::string message = error.what();
    Require(message.find("\"" + kPath + "\"") != std::string::npos, "a refusal names the patch file", input);
    return;
  }
  Require(fileSystem.openFiles == 0, "the file is closed", input);
  const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
  const TCodePage codePage = TCodePage::Cp936();
  std::size_t bytes = 0;
  for (const TPatchModule& module : file.modules) {
    Require(!module.name.empty(), "a module has a name", input);
    Require(file.ModuleNamed(module.name, codePage) == &module, "a module is the one its name finds", input);
    for (std::size_t i = 0; i < module.bytes.size(); ++i) {
      const TPatchedByte& patched = module.bytes[i];
      Require(i == 0 || module.bytes[i - 1].address < patched.address, "bytes are sorted and unique", input);
      Require(file.format == TPatchFormat::IdaDif || patched.address <= 0xFFFFFFFF, "an RVA has 32 bits",
              input);
      Require(patched.line >= 1 && patched.line <= lines, "a byte's line is one of the file's lines", input);
    }
    bytes += module.bytes.size();
  }
  Require(bytes > 0, "an accepted file patches at least one byte", input);
  Require(file.format == TPatchFormat::X64dbg || file.modules.size() == 1, "a DIF file names one module",
          input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  CheckAccepted(input);
  const std::size_t tinyBlock = size == 0 ? 1 : data[0] % 16 + 1;
  Require(OutcomeOf(input, tinyBlock) == OutcomeOf(input, kPatchFileBlockBytes),
          "the blocks a file is read in change nothing", input);
  return 0;
}
