// The system's lock and condition variables, as the core's threads wait on them in the program.
#include "core/ThreadWaitsChecks.h"
#include "win32/Win32ThreadWaits.h"

namespace {

TEST(Win32ThreadWaits, TurnsHandedBackAndForthUnderTheLock) {
  TWin32ThreadWaits waits;
  ExpectTurnsHandedBackAndForthUnderTheLock(waits);
}

TEST(Win32ThreadWaits, APoolOnThemRunsEveryTaskOnceAndKeepsItsFailure) {
  TWin32ThreadWaits waits;
  ExpectAPoolRunsEveryTaskOnceAndKeepsItsFailure(waits);
}

}  // namespace
