// The core's work natively: the notes' line-break normalisation against memcpy of the same bytes, on 10
// and 100 MB of notes; with `compare`, the comparison of two files against reading both and memcmp; with
// `search`, the pattern search over a file against the scan anchored on each pattern's first byte and
// against memchr for each pattern's rarest byte.
// Prints "<figure> <milliseconds>" per run; the driver script takes the medians. Times are the thread's
// CPU time: the machines are shared, and wall time here mostly measures the neighbours.
#include <fcntl.h>
#include <sys/resource.h>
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
#include "core/ByteSource.h"
#include "core/CodePage.h"
#include "core/backup/NotesText.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchFile.h"
#include "core/pe/PeLocator.h"
#include "core/port/PatternSearch.h"
#include "core/port/Porter.h"
#include "../tests/core/PeFixture.h"
#include "PosixReadingFileSystem.h"

namespace {

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Of every thread: the pattern search scans on threads beside the one that reads.
double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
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
  TFileComparer comparer(fileSystem, StdThreadWaits(), TCodePage::Cp936());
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

// A small deterministic generator (splitmix64), so that every run searches the same bytes.
class TBenchRandom {
 public:
  explicit TBenchRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

 private:
  uint64_t state_;
};

// The first code section's bytes of a PE image.
std::string CodeOf(const std::string& dllPath) {
  std::string image;
  const int descriptor = open(dllPath.c_str(), O_RDONLY | O_CLOEXEC);
  char chunk[1 << 16];
  for (ssize_t got; descriptor >= 0 && (got = read(descriptor, chunk, sizeof chunk)) > 0;) {
    image.append(chunk, static_cast<std::size_t>(got));
  }
  if (descriptor >= 0) close(descriptor);
  std::string whyNot;
  const std::optional<TPeLocator> pe = TPeLocator::Read(image, image.size(), whyNot);
  if (pe) {
    for (const TPeSection& section : pe->Sections()) {
      if (section.HoldsCode()) return image.substr(section.rawOffset, section.rawEnd - section.rawOffset);
    }
  }
  std::fprintf(stderr, "no code section in %s %s\n", dllPath.c_str(), whyNot.c_str());
  std::exit(1);
}

constexpr uint64_t kFileBytes = 200ull << 20;

// `head`, then the code written again and again up to `bytes`, each copy with a quarter of its bytes
// replaced by bytes from elsewhere in the code: the byte frequencies stay those of real code, and a pattern
// taken from one copy seldom matches in another.
void WriteCodeFile(const std::string& code, const std::string& path, uint64_t bytes, uint64_t seed,
                   const std::string& head = {}) {
  TBenchRandom random(seed);
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string copy = head;
  for (uint64_t written = 0; written < bytes; written += copy.size()) {
    if (written != 0 || head.empty()) {
      copy = code.substr(0, static_cast<std::size_t>(std::min<uint64_t>(code.size(), bytes - written)));
      for (char& byte : copy) {
        if (random.Below(4) == 0) byte = code[random.Below(code.size())];
      }
    }
    if (write(descriptor, copy.data(), copy.size()) != static_cast<ssize_t>(copy.size())) std::exit(1);
  }
  close(descriptor);
}

std::vector<uint8_t> BytesAtOffset(const std::string& path, uint64_t offset, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (pread(descriptor, bytes.data(), count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) {
    std::exit(1);
  }
  close(descriptor);
  return bytes;
}

// 50 patterns of 20 to 40 bytes taken from the file, the first byte exact, the four bytes after a call's or
// jump's opcode and about one in five others wildcards; one in five made absent by one changed exact byte.
std::vector<TPattern> PatternsFrom(const std::string& path, uint64_t fileBytes) {
  TBenchRandom random(2);
  std::vector<TPattern> patterns;
  for (int i = 0; i < 50; ++i) {
    TPattern pattern;
    pattern.bytes = BytesAtOffset(path, random.Next() % (fileBytes - 64), 20 + random.Below(21));
    pattern.exact.assign(pattern.Size(), 1);
    for (std::size_t at = 1; at < pattern.Size(); ++at) {
      if (pattern.bytes[at - 1] == 0xE8 || pattern.bytes[at - 1] == 0xE9) {
        for (std::size_t k = at; k < std::min(at + 4, pattern.Size()); ++k) pattern.exact[k] = 0;
        at += 3;
      } else if (random.Below(5) == 0) {
        pattern.exact[at] = 0;
      }
    }
    if (i % 5 == 4) {
      const std::size_t at = pattern.Size() / 2;
      pattern.exact[at] = 1;
      pattern.bytes[at] ^= 0x5A;
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

// Reads the file in blocks of the search's size, each after the longest pattern's length less one bytes
// of the block before, and hands each block over with the number of those bytes.
template <typename TBlockWork>
void ForEachBlock(const std::string& path, std::size_t carriedAtMost, TBlockWork work) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buffer(carriedAtMost + kComparisonBlockBytes);
  std::size_t carried = 0;
  for (ssize_t got; (got = read(descriptor, buffer.data() + carried, kComparisonBlockBytes)) > 0;) {
    const std::size_t size = carried + static_cast<std::size_t>(got);
    work(buffer.data(), size, carried);
    carried = std::min(carriedAtMost, size);
    std::memmove(buffer.data(), buffer.data() + size - carried, carried);
  }
  close(descriptor);
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The pattern search over a "new version" made from a real DLL's code, beside the scan anchored on each
// pattern's first byte (std::find, then a comparison at each hit, as a debugger's pattern finder does) and
// memchr for each pattern's rarest byte alone (the floor), all three over the same blocks of the same file.
// The file is made by an earlier process (`newversion`), so that this one's peak working set before the
// search is its own.
int SearchFile(const std::string& path, int runs) {
  const std::vector<TPattern> patterns = PatternsFrom(path, kFileBytes);
  std::size_t longest = 0;
  for (const TPattern& pattern : patterns) longest = std::max(longest, pattern.Size());
  TPosixReadingFileSystem fileSystem;
  TPatternSearch search;
  for (const TPattern& pattern : patterns) search.Add(pattern);
  const TSearchRange whole{0, kFileBytes};
  const auto searchOnce = [&] {
    TFileByteSource source(fileSystem, path);
    TComparisonProgress progress;
    search.Run(source, {&whole, 1}, progress);
  };
  const long residentBefore = PeakResidentKb();
  // Into the page cache, through a buffer too small to move the peak.
  {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[1 << 16];
    while (read(descriptor, chunk, sizeof chunk) > 0) Consume(chunk);
    close(descriptor);
  }
  searchOnce();
  std::printf("search_memory %.3f\n", static_cast<double>(PeakResidentKb() - residentBefore) * 1024.0);
  std::printf("search_memory_before %.3f\n", static_cast<double>(residentBefore) * 1024.0);
  std::size_t once = 0, several = 0, absent = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const uint64_t count = search.MatchesOf(i).count;
    (count == 0 ? absent : count == 1 ? once : several) += 1;
  }
  std::vector<uint8_t> anchors;
  for (const TPattern& pattern : patterns) anchors.push_back(pattern.bytes[AnchorIndexOf(pattern)]);
  std::sort(anchors.begin(), anchors.end());
  const auto distinctAnchors =
      static_cast<std::size_t>(std::unique(anchors.begin(), anchors.end()) - anchors.begin());
  std::printf("search_patterns %zu %zu %zu %zu %zu\n", patterns.size(), once, several, absent,
              distinctAnchors);

  for (int run = 0; run < runs; ++run) {
    double start = ProcessCpuMs();
    searchOnce();
    std::printf("search_program %.3f\n", ProcessCpuMs() - start);

    start = CpuMs();
    std::vector<uint64_t> firstByteCounts(patterns.size());
    ForEachBlock(path, longest - 1, [&](const uint8_t* data, std::size_t size, std::size_t carried) {
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        const TPattern& pattern = patterns[i];
        if (pattern.Size() > size) continue;
        const uint8_t* at = data + (carried >= pattern.Size() - 1 ? carried - (pattern.Size() - 1) : 0);
        const uint8_t* const end = data + size - pattern.Size() + 1;
        for (at = std::find(at, end, pattern.bytes[0]); at < end;
             at = std::find(at + 1, end, pattern.bytes[0])) {
          if (pattern.MatchesAt(at)) ++firstByteCounts[i];
        }
      }
    });
    std::printf("search_firstbyte %.3f\n", CpuMs() - start);

    start = CpuMs();
    uint64_t rarestHits = 0;
    ForEachBlock(path, longest - 1, [&](const uint8_t* data, std::size_t size, std::size_t carried) {
      for (const TPattern& pattern : patterns) {
        const uint8_t rarest = pattern.bytes[AnchorIndexOf(pattern)];
        const void* at = data + carried;
        const uint8_t* const end = data + size;
        while (
            (at = std::memchr(at, rarest, static_cast<std::size_t>(end - static_cast<const uint8_t*>(at))))) {
          ++rarestHits;
          at = static_cast<const uint8_t*>(at) + 1;
        }
      }
    });
    Consume(&rarestHits);
    std::printf("search_memchr %.3f\n", CpuMs() - start);

    bool agree = true;
    for (std::size_t i = 0; i < patterns.size(); ++i)
      agree = agree && firstByteCounts[i] == search.MatchesOf(i).count;
    if (!agree) std::fprintf(stderr, "the first-byte scan and the search disagree\n");
  }
  return 0;
}

void CopyWithInsertions(const std::string& from, const std::string& to, uint64_t everyBytes,
                        const std::string& inserted, uint64_t bytes) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int target = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> chunk(everyBytes);
  uint64_t written = 0;
  for (ssize_t got; written < bytes && (got = read(source, chunk.data(), chunk.size())) > 0;) {
    const auto kept =
        static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(got), bytes - written));
    if (write(target, chunk.data(), kept) != static_cast<ssize_t>(kept)) std::exit(1);
    written += kept;
    const auto more = static_cast<std::size_t>(std::min<uint64_t>(inserted.size(), bytes - written));
    if (write(target, inserted.data(), more) != static_cast<ssize_t>(more)) std::exit(1);
    written += more;
  }
  close(source);
  close(target);
}

constexpr int kPortedSites = 50;

// Three 200 MB images of one i386 code section: the original, the modified file (50 sites of 1 to 4 bytes
// patched, a few MB apart) and the new version (the original with 4 KiB of other code inserted every
// 16 MiB, so that most sites moved, cut at the same size).
int WritePortFiles(const std::string& dllPath, const std::string& folder) {
  const std::string code = CodeOf(dllPath);
  TPeFixture fixture;
  fixture.sections = {{".text", 0x1000, static_cast<uint32_t>(kFileBytes - 0x400), 0x400,
                       static_cast<uint32_t>(kFileBytes - 0x400), kCodeSection}};
  fixture.fileSize = 0x400;
  fixture.directories = {{0, 0}};
  const std::string original = folder + "/original.dll", modified = folder + "/modified.dll";
  WriteCodeFile(code, original, kFileBytes, 3, fixture.Bytes());
  CopyWithInsertions(original, modified, kFileBytes, "", kFileBytes);
  TBenchRandom random(5);
  const int descriptor = open(modified.c_str(), O_WRONLY | O_CLOEXEC);
  const std::vector<std::vector<uint8_t>> patches = {
      {0xEB}, {0x90, 0x90}, {0xB0, 0x01, 0xC3}, {0x31, 0xC0, 0x40, 0xC3}};
  constexpr uint64_t kSpacing = (kFileBytes - (12ull << 20)) / kPortedSites;
  for (int i = 0; i < kPortedSites; ++i) {
    const uint64_t at = (1ull << 20) + static_cast<uint64_t>(i) * kSpacing + random.Below(1 << 16);
    std::vector<uint8_t> patch = patches[static_cast<std::size_t>(i) % patches.size()];
    const std::vector<uint8_t> was = BytesAtOffset(original, at, patch.size());
    for (std::size_t k = 0; k < patch.size(); ++k) {
      if (patch[k] == was[k]) patch[k] ^= 0xFF;
    }
    if (pwrite(descriptor, patch.data(), patch.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(patch.size()))
      std::exit(1);
  }
  close(descriptor);
  std::string inserted;
  TBenchRandom insertion(4);
  for (int i = 0; i < 0x1000; ++i) inserted += code[insertion.Below(code.size())];
  CopyWithInsertions(original, folder + "/new.dll", 16ull << 20, inserted, kFileBytes);
  return 0;
}

// Reads a file in blocks of the comparison's size, as the floor of a pass over it.
// The block is page-aligned whatever the heap holds: the kernel's copy into a buffer at another offset in
// its page than the file's can take several times as long on some processors (measured here: 60 against
// 250-400 ms for the three files, once the heap served a megabyte from other than a fresh mapping).
void ReadInBlocks(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char* const block = static_cast<char*>(std::aligned_alloc(4096, kComparisonBlockBytes));
  while (read(descriptor, block, kComparisonBlockBytes) > 0) Consume(block);
  std::free(block);
  close(descriptor);
}

double ClockMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The porter over the files `portfiles` made, beside reading each of its three files once: wall time, the
// time until the site list shows, and the CPU time of the whole process; then the hashes that the window
// reads after the list shows, each file hashed on a thread beside its reading. Each figure is "<wall ms>
// <process CPU ms>".
int PortFiles(const std::string& folder, int runs) {
  const std::string original = folder + "/original.dll", modified = folder + "/modified.dll",
                    newVersion = folder + "/new.dll";
  TPosixReadingFileSystem fileSystem;
  TPorter porter(fileSystem, StdThreadWaits(), TCodePage::Cp936());
  const long residentBefore = PeakResidentKb();
  for (const std::string* path : {&original, &modified, &newVersion}) {
    const int descriptor = open(path->c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[1 << 16];
    while (read(descriptor, chunk, sizeof chunk) > 0) Consume(chunk);
    close(descriptor);
  }
  TComparisonProgress warmUp;
  std::optional<TPortReport> report = porter.Port(original, modified, newVersion, warmUp);
  std::printf("port_memory %.3f\n", static_cast<double>(PeakResidentKb() - residentBefore) * 1024.0);
  if (!report) return 1;
  std::printf("port_sites %zu %zu %zu %zu\n", report->sites.size(), report->CountOf(TSiteStatus::SamePlace),
              report->CountOf(TSiteStatus::Moved), report->sites.size() - report->ApplicableCount());
  for (int run = 0; run < runs; ++run) {
    TComparisonProgress progress;
    double wall = ClockMs(CLOCK_MONOTONIC), cpu = ClockMs(CLOCK_PROCESS_CPUTIME_ID);
    report = porter.Port(original, modified, newVersion, progress);
    Consume(&report);
    std::printf("port_program %.3f %.3f\n", ClockMs(CLOCK_MONOTONIC) - wall,
                ClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    // The hashes the window then reads while the list is up.
    wall = ClockMs(CLOCK_MONOTONIC);
    cpu = ClockMs(CLOCK_PROCESS_CPUTIME_ID);
    if (report) porter.HashFiles(*report, progress);
    std::printf("port_hashes %.3f %.3f\n", ClockMs(CLOCK_MONOTONIC) - wall,
                ClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    wall = ClockMs(CLOCK_MONOTONIC);
    cpu = ClockMs(CLOCK_PROCESS_CPUTIME_ID);
    for (const std::string* path : {&original, &modified, &newVersion}) ReadInBlocks(*path);
    std::printf("port_floor %.3f %.3f\n", ClockMs(CLOCK_MONOTONIC) - wall,
                ClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpu);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "compare") == 0) {
    return CompareFiles(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  }
  if (argc == 4 && std::strcmp(argv[1], "newversion") == 0) {
    const std::string code = CodeOf(argv[2]);
    WriteCodeFile(code, argv[3], kFileBytes, 1);
    std::printf("search_code_bytes %zu\n", code.size());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "search") == 0) return SearchFile(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "portfiles") == 0) return WritePortFiles(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "port") == 0) return PortFiles(argv[2], std::atoi(argv[3]));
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
