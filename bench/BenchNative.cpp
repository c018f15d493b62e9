// The notes' line-break normalisation against memcpy of the same bytes, on 10 and 100 MB of notes.
// Prints "<figure> <milliseconds>" per run; the driver script takes the medians. Times are the thread's
// CPU time: the machines are shared, and wall time here mostly measures the neighbours.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../tests/core/FakeFileSystem.h"
#include "core/BlockReader.h"
#include "core/CodePage.h"
#include "core/TextRules.h"
#include "core/patch/PatchFile.h"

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

}  // namespace

int main(int argc, char** argv) {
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
