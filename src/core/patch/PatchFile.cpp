#include "core/patch/PatchFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>

#include "core/BlockReader.h"
#include "core/TextRules.h"

namespace {

// The three comment lines IDA has written at the top of a DIF file (9.x, 6.x, 5.x).
constexpr std::string_view kDifComments[] = {
    "This difference file was created by IDA", "This difference file has been created by IDA Pro",
    "This difference file is created by The Interactive Disassembler"};
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// A line quoted in a message is cut after this many bytes.
constexpr std::size_t kShownLineBytesAtMost = 80;
constexpr uint64_t kRvaAtMost = 0xFFFFFFFF;

// What each byte is to the reader, looked up once for every byte of every line: 0 to 15 the value of a
// hexadecimal digit, or one of these.
enum : uint8_t { kOtherByte = 16, kBlankByte, kControlByte };

constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (std::size_t value = 0; value < classes.size(); ++value) {
    if (value >= '0' && value <= '9') {
      classes[value] = static_cast<uint8_t>(value - '0');
    } else if ((value >= 'a' && value <= 'f') || (value >= 'A' && value <= 'F')) {
      classes[value] = static_cast<uint8_t>((value | 0x20) - 'a' + 10);
    } else if (value == ' ' || value == '\t') {
      classes[value] = kBlankByte;
    } else if (value < 0x20 || value == 0x7F) {
      // Bytes a text file does not hold: a binary dropped by mistake has them within its first line.
      classes[value] = kControlByte;
    } else {
      classes[value] = kOtherByte;
    }
  }
  return classes;
}();

uint8_t ClassOf(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }
bool IsBlank(char c) { return ClassOf(c) == kBlankByte; }
bool IsControl(char c) { return ClassOf(c) == kControlByte; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

bool IsDifComment(std::string_view line) {
  return std::any_of(std::begin(kDifComments), std::end(kDifComments),
                     [&](std::string_view comment) { return SameAsciiText(line, comment); });
}

struct THexNumber {
  uint64_t value = 0;
  bool beyond64Bits = false;
  bool found = false;  // at least one digit
};

// Takes the hexadecimal digits at the start of `rest`, any number of them.
THexNumber TakeHex(std::string_view& rest) {
  THexNumber number;
  std::size_t i = 0;
  for (uint8_t digit; i < rest.size() && (digit = ClassOf(rest[i])) < 16; ++i) {
    if (number.value >> 60) number.beyond64Bits = true;
    number.value = number.value << 4 | static_cast<uint64_t>(digit);
  }
  number.found = i > 0;
  rest.remove_prefix(i);
  return number;
}

bool Take(std::string_view& rest, char expected) {
  if (rest.empty() || rest.front() != expected) return false;
  rest.remove_prefix(1);
  return true;
}

void TakeBlanks(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
}

std::string HexOf(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) {
    if (shift < 4 * digits || (value >> shift) != 0 || !text.empty()) text += kDigits[(value >> shift) & 15];
  }
  return text;
}

struct TByteLine {
  uint64_t address = 0;
  uint8_t oldValue = 0;
  uint8_t newValue = 0;
};

// Takes a patch file line by line, in order, and gathers its bytes; every refusal names the file.
class TPatchFileReader {
 public:
  TPatchFileReader(const std::string& path, const TCodePage& codePage) : codePage_(codePage) {
    file_.path = path;
  }

  [[noreturn]] void RefuseSize(uint64_t size) const {
    Refuse("有 " + std::to_string(size) + " 字节，超过补丁文件的上限 256 MB");
  }

  // `text` is one line without its LF, or the first bytes of a line longer than kPatchLineBytesAtMost.
  void TakeLine(std::string_view text) {
    ++lineNumber_;
    const bool tooLong = text.size() > kPatchLineBytesAtMost;
    if (lineNumber_ == 1) TakeEncodingMark(text);
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (const auto control = std::find_if(text.begin(), text.end(), [](char c) { return IsControl(c); });
        control != text.end()) {
      Refuse("不是文本文件（第 " + std::to_string(lineNumber_) + " 行有控制字符 0x" +
             HexOf(static_cast<unsigned char>(*control), 2) + "），不是补丁文件");
    }
    if (tooLong) RefuseLine("超过 " + std::to_string(kPatchLineBytesAtMost) + " 字节，不是补丁行", text);
    const std::string_view line = Trimmed(text);
    if (line.empty()) return;
    switch (state_) {
      case TState::Start:
        if (IsDifComment(line)) {
          file_.format = TPatchFormat::IdaDif;
          state_ = TState::DifName;
        } else {
          file_.format = TPatchFormat::X64dbg;
          state_ = TState::X64dbg;
          TakeX64dbgLine(line);
        }
        break;
      case TState::X64dbg:
        TakeX64dbgLine(line);
        break;
      case TState::DifName:
        TakeDifName(line);
        break;
      case TState::DifBytes:
        TakeDifLine(line);
        break;
    }
  }

  TPatchFile Finish() {
    if (state_ == TState::DifName) Refuse("在说明行之后没有文件名行");
    if (byteLines_ == 0) Refuse("中没有补丁行，没有一个字节要改");
    for (TPatchModule& module : file_.modules) SortAndMerge(module);
    return std::move(file_);
  }

 private:
  enum class TState { Start, X64dbg, DifName, DifBytes };

  [[noreturn]] void Refuse(const std::string& why) const {
    throw EPatchFileError("补丁文件 \"" + file_.path + "\" " + why);
  }
  [[noreturn]] void RefuseLine(const std::string& why, std::string_view line) const {
    Refuse("第 " + std::to_string(lineNumber_) + " 行" + why + "：" + Shown(line));
  }

  std::string Shown(std::string_view line) const {
    if (line.size() <= kShownLineBytesAtMost) return std::string(line);
    std::size_t end = 0;
    while (codePage_.NextChar(line, end) <= kShownLineBytesAtMost) end = codePage_.NextChar(line, end);
    return std::string(line.substr(0, end)) + "…";
  }

  // A UTF-8 mark (as some Windows editors put at the start) is skipped; UTF-16 text is refused before its NUL
  // bytes would call it no text at all.
  void TakeEncodingMark(std::string_view& text) const {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
      Refuse("是 UTF-16 编码的文本，请把它另存为 ANSI 或 UTF-8 编码后再试");
    }
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  }

  void TakeX64dbgLine(std::string_view line) {
    if (line.front() == '>') {
      const std::string_view name = Trimmed(line.substr(1));
      if (name.empty()) RefuseLine("的模块名是空的", line);
      current_ = ModuleIndexFor(name);
      return;
    }
    const std::optional<TByteLine> byteLine = X64dbgByteLine(line);
    if (!byteLine) RefuseLine("既不是模块行（>模块名）也不是补丁行（RVA:原值->新值）", line);
    if (byteLine->address > kRvaAtMost) RefuseLine("的 RVA 超过 FFFFFFFF（RVA 是 32 位的）", line);
    if (current_ == kNoModule) RefuseLine("在第一个模块行（>模块名）之前，不知道是哪个模块的", line);
    AddByte(*byteLine);
  }

  // "RVA:old->new", blanks anywhere (x64dbg removes them all before reading the line).
  std::optional<TByteLine> X64dbgByteLine(std::string_view line) {
    if (std::any_of(line.begin(), line.end(), [](char c) { return IsBlank(c); })) {
      compacted_.clear();
      std::copy_if(line.begin(), line.end(), std::back_inserter(compacted_),
                   [](char c) { return !IsBlank(c); });
      line = compacted_;
    }
    std::string_view rest = line;
    const THexNumber rva = TakeHex(rest);
    if (!rva.found || !Take(rest, ':')) return std::nullopt;
    const THexNumber older = TakeHex(rest);
    if (!older.found || !Take(rest, '-') || !Take(rest, '>')) return std::nullopt;
    const THexNumber newer = TakeHex(rest);
    if (!newer.found || !rest.empty()) return std::nullopt;
    return ByteLineOf(rva.beyond64Bits ? UINT64_MAX : rva.value, older, newer, line);
  }

  void TakeDifName(std::string_view line) {
    if (DifByteLine(line)) RefuseLine("应是文件名（说明行之后的一行），却是补丁行", line);
    const std::string name = FileNamePartOf(line, codePage_);
    if (name.empty()) RefuseLine("的文件名是空的", line);
    current_ = ModuleIndexFor(name);
    state_ = TState::DifBytes;
  }

  void TakeDifLine(std::string_view line) {
    const std::optional<TByteLine> byteLine = DifByteLine(line);
    if (!byteLine) RefuseLine("不是补丁行（偏移: 原值 新值）", line);
    AddByte(*byteLine);
  }

  // "offset: old new", blanks around the colon optional, at least one between the two values.
  std::optional<TByteLine> DifByteLine(std::string_view line) {
    std::string_view rest = line;
    const THexNumber offset = TakeHex(rest);
    TakeBlanks(rest);
    if (!offset.found || !Take(rest, ':')) return std::nullopt;
    TakeBlanks(rest);
    const THexNumber older = TakeHex(rest);
    const std::size_t blanks = rest.size();
    TakeBlanks(rest);
    if (!older.found || rest.size() == blanks) return std::nullopt;
    const THexNumber newer = TakeHex(rest);
    if (!newer.found || !rest.empty()) return std::nullopt;
    if (offset.beyond64Bits) RefuseLine("的偏移超过 64 位", line);
    return ByteLineOf(offset.value, older, newer, line);
  }

  TByteLine ByteLineOf(uint64_t address, const THexNumber& older, const THexNumber& newer,
                       std::string_view line) const {
    if (older.beyond64Bits || older.value > 0xFF || newer.beyond64Bits || newer.value > 0xFF) {
      RefuseLine("的字节值超过 FF", line);
    }
    return {address, static_cast<uint8_t>(older.value), static_cast<uint8_t>(newer.value)};
  }

  // Names that differ only in case are one module, as Windows loads one file for both.
  std::size_t ModuleIndexFor(std::string_view name) {
    const auto [it, added] =
        moduleIndex_.try_emplace(FileNameFoldedOf(name, codePage_), file_.modules.size());
    if (added) file_.modules.push_back({std::string(name), {}});
    return it->second;
  }

  // Field by field: a copy of the whole would load the two values as one word just after they were stored
  // one by one, which the processor cannot forward (that stall was 40 % of the time of a million lines).
  void AddByte(const TByteLine& byteLine) {
    TPatchedByte& patched = file_.modules[current_].bytes.emplace_back();
    patched.address = byteLine.address;
    patched.oldValue = byteLine.oldValue;
    patched.newValue = byteLine.newValue;
    patched.line = lineNumber_;
    ++byteLines_;
  }

  // In address order; a byte given twice with the same values is kept once (with its first line), with
  // different values it is refused.
  void SortAndMerge(TPatchModule& module) const {
    std::vector<TPatchedByte>& bytes = module.bytes;
    const auto byPlace = [](const TPatchedByte& a, const TPatchedByte& b) {
      return a.address != b.address ? a.address < b.address : a.line < b.line;
    };
    if (!std::is_sorted(bytes.begin(), bytes.end(), byPlace)) std::sort(bytes.begin(), bytes.end(), byPlace);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (kept > 0 && bytes[kept - 1].address == bytes[i].address) {
        const TPatchedByte& first = bytes[kept - 1];
        if (first.oldValue != bytes[i].oldValue || first.newValue != bytes[i].newValue)
          RefuseTwice(module, first, bytes[i]);
        continue;
      }
      bytes[kept++] = bytes[i];
    }
    bytes.resize(kept);
    bytes.shrink_to_fit();
  }

  [[noreturn]] void RefuseTwice(const TPatchModule& module, const TPatchedByte& first,
                                const TPatchedByte& second) const {
    const bool dif = file_.format == TPatchFormat::IdaDif;
    const auto values = [&](const TPatchedByte& byte) {
      return HexOf(byte.oldValue, 2) + (dif ? " " : "->") + HexOf(byte.newValue, 2);
    };
    Refuse("第 " + std::to_string(first.line) + " 行和第 " + std::to_string(second.line) + " 行给同一字节（" +
           module.name + " 的" + (dif ? "偏移 " : " RVA ") + HexOf(first.address, 8) + "）不同的值：" +
           values(first) + " 和 " + values(second));
  }

  static constexpr std::size_t kNoModule = SIZE_MAX;

  const TCodePage& codePage_;
  TPatchFile file_;
  TState state_ = TState::Start;
  uint32_t lineNumber_ = 0;
  uint64_t byteLines_ = 0;
  std::size_t current_ = kNoModule;
  std::map<std::string, std::size_t> moduleIndex_;  // folded name -> index in file_.modules
  std::string compacted_;
};

}  // namespace

// x64dbg writes and reads module names in UTF-8; files written in the code page (by this program's earlier
// exports, or by hand) name them in its bytes. A line matches in either form: the target's name is the same
// file in both. UTF-8 has no ASCII byte inside a character, so folding ASCII letters byte by byte is right.
const TPatchModule* TPatchFile::ModuleNamed(std::string_view fileName, const TCodePage& codePage) const {
  const std::optional<std::string> utf8 = codePage.Utf8Of(fileName);
  for (const TPatchModule& module : modules) {
    if (SameFileName(module.name, fileName, codePage)) return &module;
    if (utf8 && *utf8 != fileName && SameAsciiText(module.name, *utf8)) return &module;
  }
  return nullptr;
}

TPatchFile ReadPatchFile(IFileSystem& fileSystem, const std::string& path, const TCodePage& codePage,
                         std::size_t blockBytes) {
  TBlockReader reader(fileSystem, path, blockBytes, 0);
  TPatchFileReader patch(path, codePage);
  if (reader.Size() > kPatchFileBytesAtMost) patch.RefuseSize(reader.Size());
  std::string carried;  // the start of a line that a block's end cut
  for (std::string_view block = reader.Next(); !block.empty(); block = reader.Next()) {
    if (reader.BytesDelivered() > kPatchFileBytesAtMost) patch.RefuseSize(reader.BytesDelivered());
    while (!block.empty()) {
      const std::size_t end = block.find('\n');
      const std::string_view piece = block.substr(0, end);
      if (carried.size() + piece.size() > kPatchLineBytesAtMost) {
        // Refused there, without reading the rest of the line.
        carried.append(piece.substr(0, kPatchLineBytesAtMost + 1 - carried.size()));
        patch.TakeLine(carried);
      }
      if (end == std::string_view::npos) {
        carried.append(piece);
        break;
      }
      if (carried.empty()) {
        patch.TakeLine(piece);
      } else {
        carried.append(piece);
        patch.TakeLine(carried);
        carried.clear();
      }
      block.remove_prefix(end + 1);
    }
  }
  if (!carried.empty()) patch.TakeLine(carried);
  return patch.Finish();
}
