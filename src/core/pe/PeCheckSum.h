// The PE image checksum, as imagehlp's CheckSumMappedFile computes it: the file's 16-bit little-endian
// words summed with end-around carry, the CheckSum field counted as zero and an odd last byte padded with
// zero, then the file's length added. Fed the file's bytes in order, in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>

class TPeCheckSum {
 public:
  // `checkSumOffset` is the file offset of the optional header's 4-byte CheckSum field.
  explicit TPeCheckSum(uint64_t checkSumOffset) noexcept : fieldAt_(checkSumOffset) {}

  void Update(const uint8_t* bytes, std::size_t count) noexcept;
  // The checksum of the bytes fed so far, whose count is the file's length.
  uint32_t Value() const noexcept;

 private:
  uint64_t fieldAt_;
  uint64_t position_ = 0;
  uint64_t sum_ = 0;  // not yet folded to 16 bits
};
