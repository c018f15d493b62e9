/*
 * Stores patch text in a fake file system, reads it with ReadPatchFile and compares the parsed
 * modules and bytes, the refusal message or the file error with what is expected. The fixture's
 * Read and RefusalOf do the storing and reading and check that no file stays open. The tables of
 * good and malformed text run with several block sizes, because the result must not depend on
 * where a block ends. Later tests look modules up by name, and then read back what the exporting
 * classes wrote, so that reader and writers are held to the same format.
 */
#include "core/patch/PatchFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/ReplacingFile.h"
#include "core/compare/FileComparison.h"
#include "core/compare/PatchFormats.h"
#include "core/pe/PeLocator.h"
#include "FakeFileSystem.h"
#include "PeFixture.h"
#include "Utf8CodePage.h"

namespace {

using Op = TFakeFileSystem::Operation;

const std::string kPath = "C:\\补丁\\chrome.1337";
// As the first line this selects the DIF format. The tables below also hold two other wordings
// that are accepted, and one, "was made by hand", that is not and is then judged as x64dbg text.
const std::string kDifComment = "This difference file was created by IDA";
// Block sizes that cut every line somewhere, and the one the program uses.
constexpr std::size_t kBlockSizes[] = {1, 2, 3, 7, 16, kPatchFileBlockBytes};

// A u8 literal's bytes: -fexec-charset=GBK turns the plain ones into code page 936.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// "format|module: address:old->new@line ...|module: ..." with addresses in hexadecimal.
std::string DescriptionOf(const TPatchFile& file) {
  // Modules and bytes are written in the order they are stored, so comparing descriptions also
  // checks the reader's sorting.
  std::string text = file.format == TPatchFormat::X64dbg ? "x64dbg" : "dif";
  char byte[64];
  for (const TPatchModule& module : file.modules) {
    text += "|" + module.name + ":";
    for (const TPatchedByte& patched : module.bytes) {
      // The cast makes the address match %llX whatever 64-bit type it has. The longest entry, with
      // 16 address digits and a 10-digit line number, takes 36 characters with its terminator, so
      // the buffer of 64 holds it.
      std::snprintf(byte, sizeof byte, " %llX:%02X->%02X@%u",
                    static_cast<unsigned long long>(patched.address), patched.oldValue, patched.newValue,
                    patched.line);
      text += byte;
    }
  }
  return text;
}

class PatchFileTest : public testing::Test {
 protected:
  // Replaces whatever an earlier case left at kPath, so one test can run many cases on one fs. An
  // exception leaves before the open-file check, which is why RefusalOf repeats it.
  TPatchFile Read(const std::string& content, std::size_t blockBytes = kPatchFileBlockBytes) {
    fs.files[kPath] = content;
    TPatchFile file = ReadPatchFile(fs, kPath, TCodePage::Cp936(), blockBytes);
    EXPECT_EQ(fs.openFiles, 0);
    return file;
  }
  // The message of the EPatchFileError that reading raises; empty when it raises none.
  std::string RefusalOf(const std::string& content, std::size_t blockBytes = kPatchFileBlockBytes) {
    // Only refusals are caught. An exception of an unrelated type passes through and fails the
    // test that is running.
    try {
      Read(content, blockBytes);
    } catch (const EPatchFileError& error) {
      EXPECT_EQ(fs.openFiles, 0);
      return error.what();
    }
    // An accepted file gives an empty text, which fails the caller's search for the expected
    // message.
    return {};
  }

  TFakeFileSystem fs;
};

struct TGoodCase {
  const char* what;
  std::string content;
  std::string description;
};

TEST_F(PatchFileTest, ReadsEveryGoodFormInAnyBlockSize) {
  const TGoodCase cases[] = {
      {"our x32dbg export", ">chrome.dll\r\n00001000:74->EB\r\n00001001:0F->90\r\n",
       "x64dbg|chrome.dll: 1000:74->EB@2 1001:0F->90@3"},
      {"x64dbg's own: 16 digits, LF, no final line end",
       ">a.dll\n0000000000002001:13->01\n0000000000002002:00->FF",
       "x64dbg|a.dll: 2001:13->01@2 2002:00->FF@3"},
      {"lower case, blanks, tabs, empty and blank lines",
       "\n \n>  b.dll \t\r\n\t 1000 : 7f -> eb \r\n\r\n  \n2:0->a\n",
       "x64dbg|b.dll: 2:00->0A@7 1000:7F->EB@4"},
      {"blanks inside numbers, as x64dbg drops them all", ">b.dll\n0000 1000:7 4->E B\n",
       "x64dbg|b.dll: 1000:74->EB@2"},
      {"a UTF-8 mark before the first line", "\xEF\xBB\xBF>c.dll\r\n1000:74->EB\r\n",
       "x64dbg|c.dll: 1000:74->EB@2"},
      {"a module named again, in another case, gathers its lines",
       ">a.dll\n2000:01->02\n>b.dll\n10:00->01\n>A.DLL\n1000:03->04\n",
       "x64dbg|a.dll: 1000:03->04@6 2000:01->02@2|b.dll: 10:00->01@4"},
      {"the same byte twice with the same values, counted once",
       ">a.dll\n1000:74->EB\n1001:00->01\n1000:74->EB\n", "x64dbg|a.dll: 1000:74->EB@2 1001:00->01@3"},
      {"a module without byte lines stays", ">a.dll\n>b.dll\n1000:00->01\n",
       "x64dbg|a.dll:|b.dll: 1000:00->01@3"},
      {"the largest RVA, with leading zeros beyond 16 digits", ">a.dll\n000000000000000000FFFFFFFF:00->01\n",
       "x64dbg|a.dll: FFFFFFFF:00->01@2"},
      {"a Chinese module name", ">破解.dll\n1000:00->01\n", "x64dbg|破解.dll: 1000:00->01@2"},
      {"our DIF export", kDifComment + "\r\n\r\nchrome.dll\r\n00000400: 74 EB\r\n00000401: 0F 90\r\n",
       "dif|chrome.dll: 400:74->EB@4 401:0F->90@5"},
      {"IDA 6's comment, 16 digits, LF",
       "This difference file has been created by IDA Pro\n\nx.exe\n00000000005CB6B6: 00 01\n",
       "dif|x.exe: 5CB6B6:00->01@4"},
      {"IDA 5's comment, other case, no empty line",
       "this difference file is created by the interactive disassembler\nx.exe\n10: 00 01",
       "dif|x.exe: 10:00->01@3"},
      {"blanks around the colon and between the values, lower case",
       kDifComment + "\n\nx.exe\n 1a2b :aa\t\t bb \n", "dif|x.exe: 1A2B:AA->BB@4"},
      {"a DIF file name with its folder", kDifComment + "\n\nC:\\work\\x.exe\n10: 00 01\n",
       "dif|x.exe: 10:00->01@4"},
      {"the largest offset", kDifComment + "\n\nx.exe\nFFFFFFFFFFFFFFFF: 00 01\n",
       "dif|x.exe: FFFFFFFFFFFFFFFF:00->01@4"},
  };
  for (const TGoodCase& c : cases) {
    // Blocks of one byte part each CR from its LF, and blocks of one or two cut the three-byte
    // UTF-8 mark, so whatever the reader carries from block to block is put to use.
    for (const std::size_t blockBytes : kBlockSizes) {
      EXPECT_EQ(DescriptionOf(Read(c.content, blockBytes)), c.description)
          << c.what << ", blocks of " << blockBytes;
    }
  }
}

// The refusal is looked for as a part of the message, so many cases give only its beginning.
struct TBadCase {
  std::string content;
  std::string refusal;  // what the message says after the patch file's name
};

TEST_F(PatchFileTest, RefusesEveryMalformedFileNamingFileAndLine) {
  // One byte more than a line may have.
  const std::string tooLong(kPatchLineBytesAtMost + 1, 'a');
  const std::string difStart = kDifComment + "\r\n\r\nchrome.dll\r\n";
  // A quoted line is cut to at most 80 bytes without splitting a character: the x, 40 y and 26
  // blanks make 67 bytes, six Chinese characters bring 79, and a seventh would end at 81, so the
  // quote stops before it. A control character is reported ahead of the length, as the case with
  // 4096 letters and a zero byte shows. Zero bytes are added as std::string(1, '\0') because a
  // string built from a plain literal ends at the first one.
  const TBadCase cases[] = {
      {"garbage\n", "第 1 行既不是模块行（>模块名）也不是补丁行（RVA:原值->新值）：garbage"},
      {">a.dll\r\n1000:74->EB\r\n  hello  \r\n",
       "第 3 行既不是模块行（>模块名）也不是补丁行（RVA:原值->新值）：hello"},
      {">a.dll\n1000:74->EBx\n", "第 2 行既不是模块行"},
      {">a.dll\n1000:74-EB\n", "第 2 行既不是模块行"},
      {">a.dll\n1000 74->EB\n", "第 2 行既不是模块行"},
      {">a.dll\n:74->EB\n", "第 2 行既不是模块行"},
      {">a.dll\n1000:->EB\n", "第 2 行既不是模块行"},
      {">a.dll\n1000:74->\n", "第 2 行既不是模块行"},
      {">a.dll\n0x1000:74->EB\n", "第 2 行既不是模块行"},
      {">a.dll\n00000400: 74 EB\n", "第 2 行既不是模块行"},
      {">a.dll\n1000:174->EB\n", "第 2 行的字节值超过 FF：1000:174->EB"},
      {">a.dll\n1000:74->100\n", "第 2 行的字节值超过 FF"},
      {">a.dll\n1000:74->FFFFFFFFFFFFFFFFFF\n", "第 2 行的字节值超过 FF"},
      {">a.dll\n100000000:74->EB\n", "第 2 行的 RVA 超过 FFFFFFFF（RVA 是 32 位的）：100000000:74->EB"},
      {">a.dll\n11111111111111111111:74->EB\n", "第 2 行的 RVA 超过 FFFFFFFF"},
      {"\n1000:74->EB\n>a.dll\n", "第 2 行在第一个模块行（>模块名）之前，不知道是哪个模块的：1000:74->EB"},
      {">  \n1000:74->EB\n", "第 1 行的模块名是空的：>"},
      {">a.dll\n1000:74->EB\n1000:74->90\n",
       "第 2 行和第 3 行给同一字节（a.dll 的 RVA 00001000）不同的值：74->EB 和 74->90"},
      {">a.dll\n2000:00->01\n>A.dll\n2000:01->01\n",
       "第 2 行和第 4 行给同一字节（a.dll 的 RVA 00002000）不同的值：00->01 和 01->01"},
      {"", "中没有补丁行，没有一个字节要改"},
      {"\r\n \r\n", "中没有补丁行"},
      {">a.dll\r\n", "中没有补丁行"},
      {"MZ\x90" + std::string(1, '\0') + "\x03\n", "不是文本文件（第 1 行有控制字符 0x00），不是补丁文件"},
      {">a.dll\n1000:74\x01->EB\n", "不是文本文件（第 2 行有控制字符 0x01）"},
      {">a.dll\r1000:74->EB\r", "不是文本文件（第 1 行有控制字符 0x0D）"},
      {"\xFF\xFE>" + std::string(1, '\0') + "a" + std::string(1, '\0'), "是 UTF-16 编码的文本"},
      {">" + tooLong + "\n", "第 1 行超过 4096 字节，不是补丁行：>" + tooLong.substr(0, 79) + "…"},
      {">a.dll\n" + tooLong, "第 2 行超过 4096 字节"},
      {std::string(kPatchLineBytesAtMost, 'a') + std::string(1, '\0'),
       "不是文本文件（第 1 行有控制字符 0x00）"},
      {"x" + std::string(40, 'y') + std::string(26, ' ') + "中文中文中文中文中文中文中文中文",
       "第 1 行既不是模块行（>模块名）也不是补丁行（RVA:原值->新值）：x" + std::string(40, 'y') +
           std::string(26, ' ') + "中文中文中文…"},
      {difStart + "00000400: 74 EB\r\n00000401: 0F\r\n",
       "第 5 行不是补丁行（偏移: 原值 新值）：00000401: 0F"},
      {difStart + "00000400: 74EB\r\n", "第 4 行不是补丁行"},
      {difStart + "00000400:: 74 EB\r\n", "第 4 行不是补丁行"},
      {difStart + ">chrome.dll\r\n", "第 4 行不是补丁行"},
      {difStart + "00000400-> 74 EB\r\n", "第 4 行不是补丁行"},
      {difStart + "00000400: 174 EB\r\n", "第 4 行的字节值超过 FF"},
      {difStart + "10000000000000000: 74 EB\r\n", "第 4 行的偏移超过 64 位"},
      {difStart + "00000400: 74 EB\r\n00000400: 74 90\r\n",
       "第 4 行和第 5 行给同一字节（chrome.dll 的偏移 00000400）不同的值：74 EB 和 74 90"},
      {difStart, "中没有补丁行"},
      {kDifComment + "\r\n\r\n", "在说明行之后没有文件名行"},
      {kDifComment + "\r\n\r\n00000400: 74 EB\r\n",
       "第 3 行应是文件名（说明行之后的一行），却是补丁行：00000400: 74 EB"},
      {kDifComment + "\r\n\r\nC:\\dir\\\r\n", "第 3 行的文件名是空的"},
      {"This difference file was made by hand\r\n\r\nchrome.dll\r\n", "第 1 行既不是模块行"},
  };
  const std::string named = "补丁文件 \"" + kPath + "\" ";
  for (const TBadCase& c : cases) {
    // The braces need one element type for the loop to deduce a list, hence std::size_t{1} and not
    // 1.
    for (const std::size_t blockBytes : {std::size_t{1}, std::size_t{5}, kPatchFileBlockBytes}) {
      const std::string refusal = RefusalOf(c.content, blockBytes);
      // rfind with position 0 looks only at the start, so the message has to begin with the patch
      // file's name.
      EXPECT_EQ(refusal.rfind(named, 0), 0u) << refusal;
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal << "\nexpected: " << c.refusal;
    }
  }
}

TEST_F(PatchFileTest, ALongLineIsRefusedWithoutReadingTheRestOfTheFile) {
  const std::string content = ">a.dll\n" + std::string(1 << 20, 'a');
  fs.FailReadingAt(kPath, kPatchLineBytesAtMost + 2 * 4096, SystemError::kLockViolation);
  EXPECT_NE(RefusalOf(content, 4096).find("第 2 行超过 4096 字节"), std::string::npos);
}

TEST_F(PatchFileTest, AFileAboveTheCapIsRefusedBeforeItIsRead) {
  fs.files[kPath] = std::string(kPatchFileBytesAtMost + 1, '\n');
  // Reading even the first byte would fail with another error, so the message expected below can
  // only come from checking the size first.
  fs.FailReadingAt(kPath, 0, SystemError::kLockViolation);
  try {
    ReadPatchFile(fs, kPath, TCodePage::Cp936());
    ADD_FAILURE() << "no error";
  } catch (const EPatchFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "补丁文件 \"" + kPath + "\" 有 268435457 字节，超过补丁文件的上限 256 MB");
  }
  EXPECT_EQ(fs.openFiles, 0);
}

// The inject member is a plain function pointer, so its lambdas capture nothing. They get the file
// system as an argument and can name kPath because it is a namespace constant.
struct TFileFault {
  const char* what;
  void (*inject)(TFakeFileSystem&);
  uint32_t error;
};

TEST_F(PatchFileTest, FileErrorsCarryTheSystemsCause) {
  const TFileFault faults[] = {
      {"open", [](TFakeFileSystem& files) { files.FailNext(Op::OpenRead, SystemError::kSharingViolation); },
       SystemError::kSharingViolation},
      {"size", [](TFakeFileSystem& files) { files.FailNext(Op::Read, SystemError::kAccessDenied); },
       SystemError::kAccessDenied},
      {"read in the middle",
       [](TFakeFileSystem& files) { files.FailReadingAt(kPath, 20, SystemError::kLockViolation); },
       SystemError::kLockViolation},
  };
  for (const TFileFault& fault : faults) {
    // The content is well formed, so the injected fault is the only reason for an error. With
    // blocks of 8 bytes the fault at offset 20 falls in the third block, after 16 bytes were read
    // without trouble.
    fs.files[kPath] = ">chrome.dll\r\n00001000:74->EB\r\n00001001:0F->90\r\n";
    fault.inject(fs);
    try {
      ReadPatchFile(fs, kPath, TCodePage::Cp936(), 8);
      ADD_FAILURE() << fault.what << ": no error";
    } catch (const EFileOperationError& error) {
      EXPECT_EQ(error.ErrorCode(), fault.error) << fault.what;
      EXPECT_EQ(std::string(error.what()),
                "Cannot read file \"" + kPath + "\". error " + std::to_string(fault.error))
          << fault.what;
    }
    EXPECT_EQ(fs.openFiles, 0) << fault.what;
  }
  // A missing file counts as a file error too, not as a refusal of the content.
  fs.files.erase(kPath);
  EXPECT_THROW(ReadPatchFile(fs, kPath, TCodePage::Cp936()), EFileOperationError);
}

// ModuleNamed returns a pointer into file.modules, or nullptr when no name matches, so comparing
// addresses shows which entry was found. Folding byte by byte, without regard to two-byte
// characters, would make the last name pair below equal and pick the wrong module.
TEST_F(PatchFileTest, ModuleNamedFoldsOnlyAsciiLetters) {
  const TPatchFile file = Read(">chrome.dll\n1:00->01\n>破解.DLL\n2:00->01\n>丄.dll\n3:00->01\n");
  const TCodePage codePage = TCodePage::Cp936();
  ASSERT_EQ(file.modules.size(), 3u);
  EXPECT_EQ(file.ModuleNamed("CHROME.dll", codePage), &file.modules[0]);
  EXPECT_EQ(file.ModuleNamed("破解.dll", codePage), &file.modules[1]);
  EXPECT_EQ(file.ModuleNamed("丄.DLL", codePage), &file.modules[2]);
  // 丄 and 乤 differ only in their second byte, 0x41 ('A') against 0x61 ('a').
  EXPECT_EQ(file.ModuleNamed("乤.dll", codePage), nullptr);
  EXPECT_EQ(file.ModuleNamed("chrome.dl", codePage), nullptr);
  EXPECT_EQ(file.ModuleNamed("", codePage), nullptr);
}

// x64dbg writes its module names in UTF-8 (lower-cased); this program's earlier exports wrote them in code
// page 936. Each matches the target, whose name the program holds in code page 936.
TEST_F(PatchFileTest, ModuleNamedTakesTheNameInUtf8AsX64dbgWritesItAndInTheCodePage) {
  // One file mixes both encodings: the first and third names are UTF-8, the second is code page
  // 936. Each name therefore has to be matched on its own, not by one encoding chosen for the
  // whole file.
  const TPatchFile file = Read(">" + Utf8(u8"测试.dll") + "\n1:00->01\n>破解.dll\n2:00->01\n>" +
                               Utf8(u8"中a.dll") + "\n3:00->01\n");
  const TCodePage codePage = Cp936WithUtf8();
  ASSERT_EQ(file.modules.size(), 3u);
  EXPECT_EQ(file.ModuleNamed("测试.DLL", codePage), &file.modules[0]);
  EXPECT_EQ(file.ModuleNamed("破解.dll", codePage), &file.modules[1]);
  // 中 is three bytes in UTF-8: taken as code page 936 pairs, its last byte would swallow the "a".
  EXPECT_EQ(file.ModuleNamed("中A.DLL", codePage), &file.modules[2]);
  // Half of a name must not match, in either position.
  EXPECT_EQ(file.ModuleNamed("测.dll", codePage), nullptr);
  EXPECT_EQ(file.ModuleNamed("试.dll", codePage), nullptr);
  // Where the code page has no conversion, only its own bytes match.
  EXPECT_EQ(file.ModuleNamed("测试.dll", TCodePage::Cp936()), nullptr);
  EXPECT_EQ(file.ModuleNamed("破解.dll", TCodePage::Cp936()), &file.modules[1]);
}

TEST_F(PatchFileTest, TheExportNamesAChineseModuleInUtf8AndReadsItBackForTheTarget) {
  const std::string kOlder = "C:\\补丁\\破解备份档\\破解存档_1.dll";
  const std::string kNewer = "C:\\补丁\\测试A.dll";
  const TCodePage codePage = Cp936WithUtf8();
  TPeFixture fixture;
  fs.files[kOlder] = fixture.Bytes();
  fs.files[kNewer] = fixture.Bytes();
  // Inverting a byte changes it whatever the fixture put there, so the two images differ in
  // exactly one place.
  fs.files[kNewer][0x400] = static_cast<char>(~fs.files[kNewer][0x400]);
  TComparisonProgress progress;
  ASSERT_EQ(TFileComparer(fs, StdThreadWaits(), codePage).ExportX64dbgPatch(kOlder, kNewer, kPath, progress),
            0u);
  const std::string& text = fs.files.at(kPath);
  // The first line is taken with its line end, so the CR LF is checked as well. The module name is
  // that of the newer file, without its folder.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), ">" + Utf8(u8"测试A.dll") + "\r\n");
  const TPatchFile file = ReadPatchFile(fs, kPath, codePage);
  EXPECT_EQ(file.ModuleNamed("测试a.DLL", codePage), &file.modules.front());

  // Without a conversion the name goes out in the code page's bytes, as it always did.
  ASSERT_EQ(TFileComparer(fs, StdThreadWaits(), TCodePage::Cp936())
                .ExportX64dbgPatch(kOlder, kNewer, kPath, progress),
            0u);
  EXPECT_TRUE(fs.files.at(kPath).starts_with(">测试A.dll\r\n"));
}

// The bytes that differ between the two images at offsets where the newer one has an RVA.
std::string ExpectedX64dbgBytes(const std::string& older, const std::string& newer) {
  // Works out the expected export independently, by comparing the images offset by offset and
  // asking the locator for each RVA. The entries follow the file offsets while the reader sorts by
  // address, so the two agree as long as RVAs rise with the offsets, as they do in the fixtures.
  std::string whyNot;
  const std::optional<TPeLocator> locator = TPeLocator::Read(newer, newer.size(), whyNot);
  EXPECT_TRUE(locator) << whyNot;
  TPatchFile expected;
  expected.modules.push_back({"chrome.dll", {}});
  for (std::size_t i = 0; i < older.size(); ++i) {
    const TPeLocation location = locator->Locate(i);
    if (older[i] == newer[i] || !location.hasRva) continue;
    // The line number is left out here, because the images say nothing about it. The caller strips
    // the numbers from both sides.
    expected.modules[0].bytes.push_back(
        {location.rva, static_cast<uint8_t>(older[i]), static_cast<uint8_t>(newer[i])});
  }
  return DescriptionOf(expected);
}

std::string WithoutLines(std::string description) {
  // Cuts from each @ up to the next blank or bar, so "1000:74->EB@2 1001:0F->90@3" becomes
  // "1000:74->EB 1001:0F->90". After the last @ no delimiter is found, and erase limits the huge
  // count to the end of the string.
  for (std::size_t at = description.find('@'); at != std::string::npos; at = description.find('@', at)) {
    description.erase(at, description.find_first_of(" |", at) - at);
  }
  return description;
}

TEST_F(PatchFileTest, ReadsBackWhatTheExportsWrite) {
  const std::string kOlder = "C:\\补丁\\破解备份档\\破解存档_1.dll";
  const std::string kNewer = "C:\\补丁\\chrome.dll";
  TFileComparer comparer(fs, StdThreadWaits(), TCodePage::Cp936(), 512);
  TComparisonProgress progress;
  for (const TPeFixture& fixture : {TPeFixture(), TPeFixture::Pe32Plus()}) {
    const std::string older = fixture.Bytes();
    std::string newer = older;
    newer[0x30] = '\x44';  // the headers' bytes stay readable
    // Scattered single differences, one every 37 bytes from 0x200 on.
    for (std::size_t i = 0x200; i < newer.size(); i += 37) newer[i] = static_cast<char>(~newer[i]);
    // A run of 32 bytes that crosses offset 0x600, a multiple of the 512 handed to the comparer.
    // Bytes that were 0x90 before do not count as differences.
    for (std::size_t i = 0x5F0; i < 0x610; ++i) newer[i] = '\x90';
    fs.files[kOlder] = older;
    fs.files[kNewer] = newer;

    ASSERT_TRUE(comparer.ExportX64dbgPatch(kOlder, kNewer, kPath, progress));
    // The argument is the very string Read assigns to, and std::string allows assigning itself.
    const TPatchFile x64dbg = Read(fs.files.at(kPath));
    EXPECT_EQ(WithoutLines(DescriptionOf(x64dbg)), WithoutLines(ExpectedX64dbgBytes(older, newer)));
    // Keeps the comparison above from passing on two nearly empty lists.
    ASSERT_GT(x64dbg.modules[0].bytes.size(), 60u);
    EXPECT_EQ(x64dbg.modules[0].bytes.front().line, 2u);

    ASSERT_TRUE(comparer.ExportIdaDif(kOlder, kNewer, kPath, progress));
    const TPatchFile dif = Read(fs.files.at(kPath));
    ASSERT_EQ(dif.format, TPatchFormat::IdaDif);
    ASSERT_EQ(dif.modules.size(), 1u);
    EXPECT_EQ(dif.modules[0].name, "chrome.dll");
    // Steps through the parsed bytes alongside the differing offsets. A DIF address is the file
    // offset itself, so differences without an RVA belong here too.
    std::size_t next = 0;
    for (std::size_t i = 0; i < older.size(); ++i) {
      if (older[i] == newer[i]) continue;
      // Has to stop the test, since the next line would index past the end if the export had left
      // out a byte.
      ASSERT_LT(next, dif.modules[0].bytes.size());
      const TPatchedByte& patched = dif.modules[0].bytes[next++];
      EXPECT_EQ(patched.address, i);
      EXPECT_EQ(patched.oldValue, static_cast<uint8_t>(older[i]));
      EXPECT_EQ(patched.newValue, static_cast<uint8_t>(newer[i]));
      // The index has already moved on, so the first byte gives 1 + 3 = 4: the comment, the empty
      // line and the file name come before it.
      EXPECT_EQ(patched.line, next + 3);
    }
    // Finds surplus entries, which the loop alone would not notice.
    EXPECT_EQ(next, dif.modules[0].bytes.size());
  }
}

TEST_F(PatchFileTest, ReadsBackADifWithOffsetsAbove4Gb) {
  const uint8_t older[] = {0x74, 0x0F, 0x00};
  const uint8_t newer[] = {0xEB, 0x90, 0xFF};
  {
    // The inner block ends the writer and the output file before the result is read.
    TReplacingFile out(fs, kPath);
    // The ull suffix matters: 5 << 30 does not fit in a 32-bit int.
    TIdaDifWriter writer(out, "big.bin", 5ull << 30);
    // The three bytes lie at FFFFFFFF, 100000000 and 100000001. Offsets cut to 32 bits anywhere
    // between writing and reading would turn the last two into 0 and 1.
    writer.ChangedBytes(0x100000000ull - 1, older, newer, 3);
    out.Commit();
  }
  EXPECT_EQ(DescriptionOf(Read(fs.files.at(kPath))),
            "dif|big.bin: FFFFFFFF:74->EB@4 100000000:0F->90@5 100000001:00->FF@6");
}

}  // namespace
