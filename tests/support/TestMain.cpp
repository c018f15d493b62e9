// The main of the Windows test executables; started with --hold-file one is instead the process that holds
// a file open.
#include <gtest/gtest.h>

#include <cstring>

#include "support/TestFiles.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--hold-file") == 0) return RunFileHolder(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
