#include <gtest/gtest.h>

#include <string>

#include "core/Sha256.h"

namespace {

struct TVector {
  std::string message;
  const char* digest;
};

// FIPS 180-4 examples and the NIST long-message vector, plus lengths around the padding's edges.
std::vector<TVector> Vectors() {
  return {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1"},
      {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
      {std::string(55, 'a'), "9F4390F8D30C2DD92EC9F095B65E2B9AE9B0A925A5258E241C9F1E910F734318"},
      {std::string(56, 'a'), "B35439A4AC6F0948B6D6F9E3C6AF0F5F590CE20F1BDE7090EF7970686EC6738A"},
      {std::string(64, 'a'), "FFE054FE7AE0CB6DC65C3AF9B61D5209F439851DB43D0BA5997337DF154668EB"},
  };
}

TEST(Sha256, StandardVectorsOnEveryEngine) {
  for (const auto engine : {TSha256::TEngine::Fastest, TSha256::TEngine::Portable}) {
    for (const TVector& vector : Vectors()) {
      TSha256 sha(engine);
      sha.Update(vector.message.data(), vector.message.size());
      EXPECT_EQ(HexOf(sha.Final()), vector.digest) << vector.message.size() << " bytes";
    }
  }
}

TEST(Sha256, PiecesOfAnySizeGiveTheSameDigest) {
  std::string message;
  for (int i = 0; i < 5000; ++i) message += static_cast<char>(i * 131 + i / 7);
  const TSha256Digest whole = Sha256Of(message);
  for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    for (const auto engine : {TSha256::TEngine::Fastest, TSha256::TEngine::Portable}) {
      TSha256 sha(engine);
      for (std::size_t at = 0; at < message.size(); at += piece) {
        const std::string_view part = std::string_view(message).substr(at, piece);
        sha.Update(part.data(), part.size());
      }
      EXPECT_EQ(sha.Final(), whole) << "pieces of " << piece;
    }
  }
}

}  // namespace
