// The C++ library's lock and condition variables, as the core's threads wait on them natively.
#include "ThreadWaitsChecks.h"

namespace {

TEST(StdThreadWaits, TurnsHandedBackAndForthUnderTheLock) {
  ExpectTurnsHandedBackAndForthUnderTheLock(StdThreadWaits());
}

TEST(StdThreadWaits, APoolOnThemRunsEveryTaskOnceAndKeepsItsFailure) {
  ExpectAPoolRunsEveryTaskOnceAndKeepsItsFailure(StdThreadWaits());
}

}  // namespace
