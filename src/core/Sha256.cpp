/*
 * Computes SHA-256 over data that arrives in pieces of any size. The constructor picks one of two
 * block functions with the same contract, portable or built on the SHA instructions, and Update
 * passes it whole 64-byte blocks, keeping the remainder in pending_. Final pads through Update
 * itself and then reads the digest out of state_. Both block functions take the state as eight
 * words a to h in order, so the rest of the class need not know which one runs.
 */
#include "core/Sha256.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Defined only for GCC and Clang on x86, whose cpuid.h and target attributes the code below uses;
// elsewhere PortableBlocks is the only engine.
#define QUORLEN_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Entry t is added in round t. The SHA path loads four neighbouring entries at once, so they must
// stay contiguous and in order.
constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// bits must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t RotateRight(uint32_t value, int bits) noexcept {
  return (value >> bits) | (value << (32 - bits));
}

uint32_t BigEndianAt(const uint8_t* bytes) noexcept {
  // Bytes 01 02 03 04 give 0x01020304 whatever the byte order of the processor. The widening to
  // uint32_t comes before the shift, so a high first byte does not shift into the sign bit of an
  // int.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Reads 64 bytes per block, at any alignment, and updates state in place. All sums are meant to
// wrap at 32 bits.
void PortableBlocks(uint32_t* state, const uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = BigEndianAt(data + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
      // Each word needs only earlier ones: w[16] is made from w[0], w[1], w[9] and w[14].
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
      const uint32_t choice = (e & f) ^ (~e & g);
      const uint32_t t1 = h + s1 + choice + kRoundConstants[static_cast<std::size_t>(t)] + w[t];
      const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
      const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      // The order matters: each variable takes its neighbour's value before that neighbour is
      // overwritten, and t1 already holds what was needed of the old h.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + s0 + majority;
    }
    // The block's result is added to the state from before it, which chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef QUORLEN_SHA_INSTRUCTIONS
// The target attribute allows these instructions in the marked functions alone, so the rest of the
// file still runs on processors without them.
#define QUORLEN_SHA_TARGET __attribute__((target("sha,sse4.1"), always_inline)) inline

// Four message words, big-endian in the data.
QUORLEN_SHA_TARGET __m128i LoadWords(const uint8_t* data, __m128i byteSwap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byteSwap);
}

// Four rounds: the instructions keep the state as the lanes ABEF and CDGH and take two rounds each.
QUORLEN_SHA_TARGET void FourRounds(__m128i& abef, __m128i& cdgh, __m128i words, std::size_t first) {
  __m128i message =
      _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants.data() + first)));
  // Uses the two low lanes of message. The result is the new ABEF, and the old ABEF now serves as
  // CDGH, so the two variables have swapped roles; the second call swaps them back.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
  // Brings the two upper words down for the next two rounds.
  message = _mm_shuffle_epi32(message, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

// The message words four on from w0 (W[t-16] + s0(W[t-15]), + W[t-7], then s1(W[t-2])), given the three
// groups of four that follow w0.
QUORLEN_SHA_TARGET __m128i NextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  // The alignr picks W[t-7]: for words 16 to 19 it takes 9 to 11 from w2 and 12 from w3.
  const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(partial, w3);
}

// The only SSE code of the 32-bit build: it realigns its stack, which 32-bit Windows guarantees to 4 bytes
// only (a thread's entry, a window procedure), since its SSE values are kept on the stack at 16.
__attribute__((target("sha,sse4.1"), force_align_arg_pointer)) void ShaInstructionBlocks(uint32_t* state,
                                                                                         const uint8_t* data,
                                                                                         std::size_t blocks) {
  // Reverses the bytes within each 32-bit lane, so that bytes 01 02 03 04 load as 0x01020304.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  // Lanes from high to low: the first half of the state, swapped in pairs, is c d a b, and the
  // second half, reversed, is e f g h. The alignr joins a b with e f, the blend c d with g h.
  __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i w0 = LoadWords(data, byteSwap);
    __m128i w1 = LoadWords(data + 16, byteSwap);
    __m128i w2 = LoadWords(data + 32, byteSwap);
    __m128i w3 = LoadWords(data + 48, byteSwap);
    FourRounds(abef, cdgh, w0, 0);
    FourRounds(abef, cdgh, w1, 4);
    FourRounds(abef, cdgh, w2, 8);
    FourRounds(abef, cdgh, w3, 12);
    // Three passes of 16 rounds. Each group is replaced when it is the oldest: in the first pass
    // w0 turns from words 0-3 into 16-19 while w1 to w3 still hold 4-15.
    for (std::size_t first = 16; first < 64; first += 16) {
      w0 = NextWords(w0, w1, w2, w3);
      FourRounds(abef, cdgh, w0, first);
      w1 = NextWords(w1, w2, w3, w0);
      FourRounds(abef, cdgh, w1, first + 4);
      w2 = NextWords(w2, w3, w0, w1);
      FourRounds(abef, cdgh, w2, first + 8);
      w3 = NextWords(w3, w0, w1, w2);
      FourRounds(abef, cdgh, w3, first + 12);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Undoes the lane order from the start, so that state is again a to h in memory.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

bool TSha256::HasShaInstructions() noexcept {
#ifdef QUORLEN_SHA_INSTRUCTIONS
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // Read before the second query, which overwrites ecx. The block function needs SSSE3 for its
  // byte shuffle and SSE4.1 for its blend, besides the SHA bit in leaf 7.
  const bool sse41 = (ecx & (1u << 19)) != 0;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return sse41 && ssse3 && (ebx & (1u << 29)) != 0;
#else
  return false;
#endif
}

TSha256::TSha256(TEngine engine) noexcept : blocks_(PortableBlocks), state_(kInitialState) {
#ifdef QUORLEN_SHA_INSTRUCTIONS
  // The processor is queried once, by the first object constructed; later ones reuse the answer.
  static const bool hasShaInstructions = HasShaInstructions();
  if (engine == TEngine::Fastest && hasShaInstructions) blocks_ = ShaInstructionBlocks;
#else
  (void)engine;
#endif
}

// Between calls pendingSize_ is below 64. After 100 bytes, one block is hashed and 36 bytes wait;
// 50 more fill the block with 28 and leave 22 waiting.
void TSha256::Update(const void* data, std::size_t size) noexcept {
  // Also keeps the null pointer of an empty view away from memcpy.
  if (size == 0) return;
  auto bytes = static_cast<const uint8_t*>(data);
  totalBytes_ += size;
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(size, pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes, taken);
    pendingSize_ += taken;
    bytes += taken;
    size -= taken;
    // Still short of a block means that all the input was taken.
    if (pendingSize_ < pending_.size()) return;
    blocks_(state_.data(), pending_.data(), 1);
    pendingSize_ = 0;
  }
  if (size >= 64) {
    blocks_(state_.data(), bytes, size / 64);
    bytes += size - size % 64;
    size %= 64;
  }
  if (size > 0) std::memcpy(pending_.data(), bytes, size);
  pendingSize_ = size;
}

TSha256Digest TSha256::Final() noexcept {
  // Taken before Update, which counts the padding as well.
  const uint64_t bits = totalBytes_ * 8;
  uint8_t padding[72] = {0x80};
  // Pads up to 8 bytes short of a block end, where the bit length goes. With 3 bytes pending that
  // is 53, and 3 + 53 + 8 = 64; with 60 it is 60, ending at 128. The most is 64, at 56 pending,
  // which with the length fills the 72 bytes of padding.
  const std::size_t padded = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
  for (int i = 0; i < 8; ++i)
    padding[padded + static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(padding, padded + 8);
  TSha256Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  }
  return digest;
}

TSha256Digest Sha256Of(std::string_view bytes) noexcept {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Final();
}

std::string HexOf(const TSha256Digest& digest) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const uint8_t byte : digest) {
    // High half first: 0x3A becomes "3A".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}
