// How long the soak runs: QUORLEN_SOAK_ROUNDS rounds within QUORLEN_SOAK_SECONDS, as `make soak` sets them.
#pragma once

#include <cstdlib>

namespace e2e {

// A whole number from the environment, `fallback` where it is not set.
inline int SettingOf(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

inline int SoakRounds() { return SettingOf("QUORLEN_SOAK_ROUNDS", 4); }
inline int SoakSecondsAtMost() { return SettingOf("QUORLEN_SOAK_SECONDS", 600); }
// Whether the soak was given its length, as its long form is.
inline bool SoakLengthGiven() {
  return std::getenv("QUORLEN_SOAK_ROUNDS") != nullptr || std::getenv("QUORLEN_SOAK_SECONDS") != nullptr;
}

}  // namespace e2e
