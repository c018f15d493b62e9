// The core's work natively: the notes' line-break normalisation against memcpy of the same bytes, on 10
// and 100 MB of notes; with `compare`, the comparison of two files against reading both and memcmp.
// Prints "<figure> <milliseconds>" per run; the driver script takes the medians. Times are the thread's
// CPU time: the machines are shared, and wall time here mostly measures the neighbours.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../tests/core/FakeFileSystem.h"
#include "core/BlockReader.h"
#include "core/CodePage.h"
#include "core/FileComparison.h"
#include "core/TextRules.h"
#include "core/patch/PatchFile.h"
#include "PosixReadingFileSystem.h"

namespace {

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Lines of about 42 bytes, half of them Chinese, as a user's log of backups looks.
std::string NotesText(std::size_t bytes, const char* lineEnd) {
  std::string text;
  text.reserve(bytes + 64);
  char line[96];
  for (unsigned i = 0; text.size() < bytes; ++i) {
    std::snprintf(line, sizeof line, "C:\\破解备份档\\module%06u.dll 已备份 OK%s", i % 1000000u, lineEnd);
    text += line;
  }
  text.resize(bytes);
  return text;
}

// Keeps the compiler from dropping work whose result is never read.
void Consume(const void* bytes) { asm volatile("" : : "r"(bytes) : "memory"); }

// With "patchfile" after the runs: reading a patch file of a million lines, as x64dbg writes them for a
// 64-bit module (16 digits, here CR LF), on the in-memory file system, against reading its bytes in the same
// blocks.
void BenchPatchFileReading(int runs) {
  constexpr unsigned kLines = 1000000;
  const std::string path = "C:\\bench\\million.1337";
  TFakeFileSystem fileSystem;
  std::string& text = fileSystem.files[path];
  text = ">chrome.dll\r\n";
  char line[64];
  for (unsigned i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "%016X:%02X->%02X\r\n", 0x1000u + i, i & 0xFFu, (i * 7u) & 0xFFu);
    text += line;
  }
  const TCodePage codePage = TCodePage::Cp936();
  for (int run = 0; run < runs; ++run) {
    double start = CpuMs();
    const TPatchFile file = ReadPatchFile(fileSystem, path, codePage);
    Consume(file.modules.data());
    std::printf("patchfile_program %.3f %zu\n", CpuMs() - start, file.modules.at(0).bytes.size());
    // The floor: the same bytes in the same blocks, not looked at.
    start = CpuMs();
    {
      TBlockReader reader(fileSystem, path, kPatchFileBlockBytes, 0);
      while (!reader.Next().empty()) Consume(&reader);
    }
    std::printf("patchfile_blocks %.3f %zu\n", CpuMs() - start, text.size());
    // What any line reader pays on top: finding every line end.
    start = CpuMs();
    std::size_t lines = 0;
    {
      TBlockReader reader(fileSystem, path, kPatchFileBlockBytes, 0);
      for (std::string_view block = reader.Next(); !block.empty(); block = reader.Next()) {
        for (std::size_t at = block.find('\n'); at != std::string_view::npos; at = block.find('\n', at + 1))
          ++lines;
      }
    }
    std::printf("patchfile_lines %.3f %zu\n", CpuMs() - start, lines);
  }
}

// The floor of a comparison: both files read once in blocks of the comparison's size, every pair of blocks
// compared with memcmp (which stops at a block's first difference).
bool ReadBothAndMemcmp(const std::string& olderPath, const std::string& newerPath) {
  const int older = open(olderPath.c_str(), O_RDONLY | O_CLOEXEC);
  const int newer = open(newerPath.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> olderBlock(kComparisonBlockBytes), newerBlock(kComparisonBlockBytes);
  bool equal = older >= 0 && newer >= 0;
  for (;;) {
    const ssize_t olderRead = read(older, olderBlock.data(), kComparisonBlockBytes);
    const ssize_t newerRead = read(newer, newerBlock.data(), kComparisonBlockBytes);
    if (olderRead <= 0 && newerRead <= 0) break;
    const std::size_t common = static_cast<std::size_t>(std::max<ssize_t>(0, std::min(olderRead, newerRead)));
    const bool blockEqual = std::memcmp(olderBlock.data(), newerBlock.data(), common) == 0;
    equal = blockEqual && equal && olderRead == newerRead;
  }
  close(older);
  close(newer);
  return equal;
}

// Compare through the file layer against its floor, on files the page cache holds (one untimed pass
// each reads them in). `pair` names the figures.
int CompareFiles(const std::string& olderPath, const std::string& newerPath, const std::string& pair,
                 int runs) {
  TPosixReadingFileSystem fileSystem;
  TFileComparer comparer(fileSystem, TCodePage::Cp936());
  TComparisonProgress warmUp;
  std::optional<TComparisonReport> report = comparer.Compare(olderPath, newerPath, warmUp);
  ReadBothAndMemcmp(olderPath, newerPath);
  for (int run = 0; run < runs; ++run) {
    TComparisonProgress progress;
    double start = CpuMs();
    report = comparer.Compare(olderPath, newerPath, progress);
    Consume(&report);
    std::printf("compare_native_program_%s %.3f\n", pair.c_str(), CpuMs() - start);
    start = CpuMs();
    bool equal = ReadBothAndMemcmp(olderPath, newerPath);
    Consume(&equal);
    std::printf("compare_native_floor_%s %.3f\n", pair.c_str(), CpuMs() - start);
  }
  std::printf("compare_native_changes_%s %llu\n", pair.c_str(),
              static_cast<unsigned long long>(report ? report->changeCount : 0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "compare") == 0) {
    return CompareFiles(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (argc > 2 && std::string_view(argv[2]) == "patchfile") {
    BenchPatchFileReading(runs);
    return 0;
  }
  const TCodePage codePage = TCodePage::Cp936();
  for (const std::size_t megabytes : {10u, 100u}) {
    const std::size_t bytes = megabytes * 1024 * 1024;
    for (const auto& [name, lineEnd] : {std::pair{"crlf", "\r\n"}, std::pair{"lf", "\n"}}) {
      const std::string text = NotesText(bytes, lineEnd);
      std::vector<char> copy(bytes, 1);  // touched, so memcpy pays no page faults
      for (int run = 0; run < runs; ++run) {
        // The program hands the text it read over to the normalisation, so the copy is made untimed.
        std::string loaded(text);
        double start = CpuMs();
        const std::string normalised = NormaliseLineBreaks(std::move(loaded), codePage);
        Consume(normalised.data());
        std::printf("normalise_%s_%zu %.3f\n", name, megabytes, CpuMs() - start);
        start = CpuMs();
        std::memcpy(copy.data(), text.data(), bytes);
        Consume(copy.data());
        std::printf("memcpy_%s_%zu %.3f\n", name, megabytes, CpuMs() - start);
        // A copy into a new string, as any normalisation that returns one pays for its first touch.
        start = CpuMs();
        const std::string fresh(text);
        Consume(fresh.data());
        std::printf("freshcopy_%s_%zu %.3f\n", name, megabytes, CpuMs() - start);
      }
    }
  }
  return 0;
}
