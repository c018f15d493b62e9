// The files of one drop onto a window (WM_DROPFILES), read through shell32.dll, which is loaded when the
// first drop comes rather than at every start.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

// Owns the drop's handle, which DragFinish releases with the scope.
class TDroppedFiles {
 public:
  explicit TDroppedFiles(HDROP drop) noexcept : drop_(drop) {}
  TDroppedFiles(const TDroppedFiles&) = delete;
  TDroppedFiles& operator=(const TDroppedFiles&) = delete;
  ~TDroppedFiles();

  // The paths in the order of the drop, in the ANSI code page. Throws Exception, with the system's cause,
  // when shell32 cannot be loaded.
  std::vector<std::string> Paths() const;

 private:
  HDROP drop_;
};
