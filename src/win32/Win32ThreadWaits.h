// The system's slim reader/writer lock and condition variables, for the core's threads: under Wine they wait
// inside the process, where the C++ library's go through Wine's server. Neither needs freeing, so no handle
// is held.
#pragma once

#include "core/ThreadWaits.h"

class TWin32ThreadWaits final : public IThreadWaits {
 public:
  std::unique_ptr<IWaitLock> NewLock(std::size_t conditions) override;
};
