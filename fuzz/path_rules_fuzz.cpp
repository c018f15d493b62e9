// The path rules under code page 936: folder part, extension, the backup folder and name built from them,
// and the application title, each against properties and a reference walk over the characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "core/TextRules.h"
#include "core/backup/BackupStore.h"

namespace {

// Tests a whole character's span and not a raw byte, because in code page 936 the second byte of a
// two-byte character can be 0x5C, the value of \.
bool IsSeparatorAt(std::string_view text, const TCharSpan& span) {
  return IsSingle(text, span, '\\') || IsSingle(text, span, ':');
}

std::string Decimal(int32_t number) {
  // Widened to 64 bits before the sign is dropped, since the positive of -2147483648 does not fit
  // in an int32_t.
  int64_t value = number;
  const bool negative = value < 0;
  if (negative) value = -value;
  std::string digits;
  // The body runs before the test, so 0 still gives one digit. For -120 the digits grow as "0",
  // "20", "120" and the sign comes last.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
  return negative ? "-" + digits : digits;
}

void CheckFolderPart(std::string_view path, const std::string& folder) {
  // substr shortens its count to what the path holds, so a folder text longer than the path
  // compares unequal here instead of throwing.
  Require(path.substr(0, folder.size()) == folder, "the folder part is a prefix of the path", path);
  bool endsOnSeparator = folder.empty();
  bool separatorAfter = false;
  for (const TCharSpan& span : Cp936Chars(path)) {
    if (span.start + 1 == folder.size() && IsSeparatorAt(path, span)) endsOnSeparator = true;
    if (span.start >= folder.size() && IsSeparatorAt(path, span)) separatorAfter = true;
  }
  Require(endsOnSeparator, "the folder part ends in a \\ or : character (not a trail byte), or is empty",
          path);
  Require(!separatorAfter, "no \\ or : character follows the folder part", path);
}

void CheckExtension(std::string_view path, const std::string& extension) {
  // The sizes are compared first, as the subtraction would wrap for an extension longer than the
  // path.
  Require(extension.size() <= path.size() && path.substr(path.size() - extension.size()) == extension,
          "the extension is a suffix of the path", path);
  const std::size_t from = path.size() - extension.size();
  std::size_t lastDot = std::string_view::npos;
  bool separatorAfterDot = false;
  // An empty extension begins at path.size(), where no span starts, so it counts as aligned from
  // the outset.
  bool startsOnChar = extension.empty();
  for (const TCharSpan& span : Cp936Chars(path)) {
    if (span.start == from) startsOnChar = true;
    if (IsSingle(path, span, '.')) {
      lastDot = span.start;
      // Only separators after the latest dot matter: "a.b\c" expects no extension, while the
      // second dot of "a.b\c.d" clears the flag again and ".d" is expected.
      separatorAfterDot = false;
    }
    if (IsSeparatorAt(path, span)) separatorAfterDot = true;
  }
  Require(startsOnChar, "the extension starts on a character boundary", path);
  const bool expectExtension = lastDot != std::string_view::npos && !separatorAfterDot;
  if (expectExtension) {
    Require(from == lastDot, "the extension starts at the last . character", path);
  } else {
    Require(extension.empty(), "no extension without a . character free of a later \\ or :", path);
  }
}

// Runs after CheckFolderPart, which requires the folder to be a prefix, so the substr below cannot
// start past the end.
void CheckApplicationTitle(std::string_view path, const std::string& folder, const TCodePage& cp936) {
  const std::string_view name = path.substr(folder.size());
  std::string expected;
  bool first = true;
  for (const TCharSpan& span : Cp936Chars(name)) {
    // Stops at the first dot, unlike the extension, which starts at the last: "ABC.d.exe" gives
    // "Abc", and a name that begins with a dot gives an empty title.
    if (IsSingle(name, span, '.')) break;
    std::string character(name.substr(span.start, span.length));
    if (!first && span.length == 1 && character[0] >= 'A' && character[0] <= 'Z') character[0] += 'a' - 'A';
    expected += character;
    first = false;
  }
  Require(ApplicationTitleFrom(path, cp936) == expected,
          "the title is the file name before its first ., lower-cased after its first character", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view path = AsText(data, size);
  const TCodePage cp936 = TCodePage::Cp936();

  const std::string folder = FolderPartOf(path, cp936);
  CheckFolderPart(path, folder);
  const std::string extension = ExtensionOf(path, cp936);
  CheckExtension(path, extension);
  // Prefix and suffix were checked separately; this also rules out that the two overlap.
  Require(extension.empty() || folder.size() + extension.size() <= path.size(),
          "the extension lies after the folder part", path);

  // The fixed folder and prefix texts come from the empty path, so that the checks hold on any charset.
  const std::string bareFolder = BackupFolderOf("", cp936);
  Require(bareFolder.size() > 1 && bareFolder[0] == '\\', "a bare name's backup folder starts at the root",
          path);
  Require(BackupFolderOf(path, cp936) == folder + bareFolder,
          "the backup folder is the folder part, \\ and the folder name", path);

  int32_t number = 0;
  // An input shorter than four bytes fills only part of the number, the other bytes staying zero.
  // The same bytes also begin the path.
  std::memcpy(&number, data, size < sizeof number ? size : sizeof number);
  const std::string zeroName = BackupNameOf(0, "", cp936);
  // The name for number 0 and an empty path ends in the digit 0 with no extension after it, so
  // dropping one character leaves the prefix.
  const std::string prefix = zeroName.substr(0, zeroName.size() - 1);
  Require(BackupNameOf(number, path, cp936) == prefix + Decimal(number) + extension,
          "the backup name is the prefix, the number in decimal and the extension", path);

  CheckApplicationTitle(path, folder, cp936);
  return 0;
}
