// How well and how fast changes in code are read as instructions, on real PE files named on the command
// line (by default Wine's own DLLs, 32- and 64-bit, where they are installed). For a byte every 97 bytes
// of each code section it finds the instruction boundary as the program does and checks it against the
// boundaries of a linear decode: from each function's start in a 64-bit image's exception directory, from
// the section's start in a 32-bit one (the compilers of these DLLs put no data into code). Prints
// "<figure> <value>" lines: the share of boundaries right, not determined and wrong, by the walks alone and
// with the function table, and the thread CPU time of one code line: among the file's others (every 97
// bytes), and alone (a 64-bit one then walks from its function's start).
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/code/CodeLine.h"
#include "core/code/InstructionBoundary.h"
#include "core/pe/PeLocator.h"

namespace {

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

uint32_t Le32(const std::vector<uint8_t>& bytes, uint64_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

struct TTally {
  long right = 0, undetermined = 0, wrong = 0;

  void Add(std::optional<TInstructionBoundary> found, uint64_t truth) {
    if (!found) {
      ++undetermined;
    } else if (found->at == truth) {
      ++right;
    } else {
      ++wrong;
    }
  }
  void Print(const char* name) const {
    const long all = right + undetermined + wrong;
    const auto share = [&](long count) { return static_cast<double>(count) / static_cast<double>(all); };
    std::printf("%s_samples %ld\n%s_right %.4f\n%s_undetermined %.4f\n%s_wrong %.5f\n", name, all, name,
                share(right), name, share(undetermined), name, share(wrong));
  }
};

struct TImage {
  std::vector<uint8_t> bytes;
  std::optional<TPeLocator> locator;
  std::vector<uint8_t> starts;            // 1 where the linear decode starts an instruction
  std::vector<uint8_t> covered;           // 1 where it decoded a byte
  std::vector<uint64_t> functionStartOf;  // for a 64-bit image: the function's start, by offset
};

void MarkWalk(TImage& image, const TX86Decoder& decoder, uint64_t from, uint64_t end, bool skipUndecoded) {
  for (uint64_t at = from; at < end;) {
    const std::size_t length = decoder.LengthAt(std::span(image.bytes).subspan(at, end - at));
    if (length == 0) {
      if (!skipUndecoded) return;
      ++at;
      continue;
    }
    image.starts[at] = 1;
    for (uint64_t i = at; i < at + length; ++i) {
      image.covered[i] = 1;
      if (!image.functionStartOf.empty()) image.functionStartOf[i] = from;
    }
    at += length;
  }
}

// The linear decode that stands for the truth.
void MarkInstructions(TImage& image, const TX86Decoder& decoder) {
  image.starts.assign(image.bytes.size(), 0);
  image.covered.assign(image.bytes.size(), 0);
  const TPeLocator& pe = *image.locator;
  if (decoder.Mode() == TX86Mode::Compat32) {
    for (const TPeSection& section : pe.Sections()) {
      if (section.HoldsCode()) MarkWalk(image, decoder, section.rawOffset, section.rawEnd, true);
    }
    return;
  }
  image.functionStartOf.assign(image.bytes.size(), UINT64_MAX);
  const std::optional<TPeDirectoryEntry> table = pe.Directory(TPeDirectory::Exception);
  const std::optional<uint64_t> at = table ? pe.OffsetOfRva(table->rva) : std::nullopt;
  if (!at) return;
  for (uint64_t entry = *at; entry + 12 <= *at + table->size && entry + 12 <= image.bytes.size();
       entry += 12) {
    const uint32_t begin = Le32(image.bytes, entry), end = Le32(image.bytes, entry + 4);
    const std::optional<uint64_t> from = pe.OffsetOfRva(begin), last = pe.OffsetOfRva(end - 1);
    if (from && last && begin < end) MarkWalk(image, decoder, *from, *last + 1, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    for (const char* folder :
         {"/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"}) {
      for (const char* name : {"kernelbase.dll", "ntdll.dll", "user32.dll", "comctl32.dll", "msvcrt.dll",
                               "wined3d.dll", "gdiplus.dll", "d3dx9_43.dll"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (std::filesystem::exists(path)) paths.push_back(path);
      }
    }
  }
  TTally walks32, walks64, functions64;
  long lines[2] = {};
  double lineMs[2] = {};   // one maker for every change of a file, as a comparison does
  double aloneMs[2] = {};  // a maker for each change: the walk from the function's start each time
  for (const std::string& path : paths) {
    TImage image;
    std::ifstream in(path, std::ios::binary);
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string_view head(reinterpret_cast<const char*>(image.bytes.data()),
                                std::min(image.bytes.size(), kPeHeadBytes));
    std::string whyNot;
    image.locator = TPeLocator::Read(head, image.bytes.size(), whyNot);
    if (!image.locator) continue;
    const std::optional<TX86Mode> mode = X86ModeOf(image.locator->Machine());
    if (!mode) continue;
    const TX86Decoder decoder(*mode);
    MarkInstructions(image, decoder);
    TMemoryByteSource source(
        std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
    TCodeLineMaker maker(*image.locator, source, source);
    for (const TPeSection& section : image.locator->Sections()) {
      if (!section.HoldsCode()) continue;
      for (uint64_t change = section.rawOffset + 7; change < section.rawEnd; change += 97) {
        if (!image.covered[change]) continue;
        uint64_t truth = change;
        while (!image.starts[truth]) --truth;
        const uint64_t from =
            std::max(section.rawOffset, change - std::min<uint64_t>(change, kBoundaryLookBack));
        const uint64_t to = std::min(section.rawEnd, change + kInstructionBytesAtMost + 1);
        const std::span<const uint8_t> bytes(image.bytes.data() + from, to - from);
        const auto changeAt = static_cast<std::size_t>(change - from);
        const std::optional<TInstructionBoundary> walked = InstructionBoundaryOf(decoder, bytes, changeAt);
        (*mode == TX86Mode::Compat32 ? walks32 : walks64).Add(walked, truth - from);
        if (*mode == TX86Mode::Long64) {
          const uint64_t function = image.functionStartOf[change];
          const uint64_t start = std::min(from, function);
          const std::span<const uint8_t> long_(image.bytes.data() + start, to - start);
          functions64.Add(InstructionBoundaryOf(decoder, long_, change - start, function - start),
                          truth - start);
        }
        const int wide = *mode == TX86Mode::Long64;
        double started = CpuMs();
        lines[wide] += maker.LineFor(change, 2).has_value();
        lineMs[wide] += CpuMs() - started;
        started = CpuMs();
        TCodeLineMaker alone(*image.locator, source, source);
        alone.LineFor(change, 2);
        aloneMs[wide] += CpuMs() - started;
      }
    }
  }
  walks32.Print("boundary_walks_32");
  walks64.Print("boundary_walks_64");
  functions64.Print("boundary_functions_64");
  for (const int bits : {32, 64}) {
    const int i = bits == 64;
    const double count = lines[i] ? static_cast<double>(lines[i]) : 1.0;
    std::printf("code_line_%d_us %.2f\ncode_line_alone_%d_us %.2f\n", bits, lineMs[i] * 1000.0 / count, bits,
                aloneMs[i] * 1000.0 / count);
  }
  return 0;
}
