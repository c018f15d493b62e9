// A test that hangs the program ends in a plain failure, not in the suite's timeout: past its time the
// screen is saved beside the screenshots and every program the tests started is ended, which returns
// the test's calls into it.
#pragma once

#include <windows.h>

namespace e2e {

// The program's process is watched while this lives; the handle must outlive it.
class TWatchedProgram {
 public:
  explicit TWatchedProgram(HANDLE process);
  ~TWatchedProgram();
  TWatchedProgram(const TWatchedProgram&) = delete;
  TWatchedProgram& operator=(const TWatchedProgram&) = delete;

 private:
  HANDLE process_;
};

}  // namespace e2e
