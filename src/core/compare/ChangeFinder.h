// Finds the changes between two byte streams fed to it in pieces of any size: a change is a maximal run of
// consecutive differing positions, whatever piece boundaries it crosses, and the bytes past the shorter
// stream's end form one more change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A change line shows at most this many bytes of each side.
inline constexpr std::size_t kShownBytesAtMost = 16;

enum class TChangeKind {
  Changed,  // both files have the bytes, and they differ
  Added,    // only the newer file has them: it is longer
  CutOff    // only the older file has them: the newer one is shorter
};

struct TChange {
  uint64_t offset = 0;
  uint64_t length = 0;
  TChangeKind kind = TChangeKind::Changed;
  // The run's first bytes of each side that has them: min(length, kShownBytesAtMost) of them.
  std::array<uint8_t, kShownBytesAtMost> older{};
  std::array<uint8_t, kShownBytesAtMost> newer{};

  std::size_t ShownCount() const noexcept {
    return length < kShownBytesAtMost ? static_cast<std::size_t>(length) : kShownBytesAtMost;
  }
};

class IChangeSink {
 public:
  virtual ~IChangeSink() = default;
  // The bytes of the run being found, in order, as the pieces deliver them; `older` or `newer` is null for
  // bytes only one file has. Only a sink that wants every byte overrides it.
  virtual void ChangedBytes(uint64_t offset, const uint8_t* older, const uint8_t* newer, std::size_t count) {
    (void)offset, (void)older, (void)newer, (void)count;
  }
  // A run is complete: the next byte is equal again, or a stream ended.
  virtual void ChangeFound(const TChange& change) = 0;
};

// Whether the first `count` bytes of the two differ anywhere.
bool BytesDiffer(const uint8_t* older, const uint8_t* newer, std::size_t count) noexcept;

class TChangeFinder {
 public:
  // `startOffset` is where the streams start in their files: the start of a change, or of the files.
  explicit TChangeFinder(IChangeSink& sink, uint64_t startOffset = 0) noexcept
      : sink_(sink), offset_(startOffset) {}

  // The next `count` bytes of both streams, at the same offset.
  void Compare(const uint8_t* older, const uint8_t* newer, std::size_t count);
  // The next `count` bytes of both streams, known to be equal: as Compare, without reading them.
  void Same(std::size_t count);
  // The next bytes that only one stream has, the other having ended: kind Added or CutOff.
  void OnlyOne(const uint8_t* bytes, std::size_t count, TChangeKind kind);
  // Both streams ended: reports the run still open.
  void Finish();

  uint64_t Offset() const noexcept { return offset_; }

 private:
  void Extend(const uint8_t* older, const uint8_t* newer, std::size_t count);
  void EndRun();

  IChangeSink& sink_;
  uint64_t offset_ = 0;  // of the next byte fed
  bool inRun_ = false;
  TChange run_;
};
