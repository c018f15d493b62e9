/*
 * Builds text in movable global memory and hands it to the clipboard in two formats. Appended
 * bytes gather in a string and move to the ANSI block once 64 KiB are waiting; finishing flushes
 * the rest and converts the whole block to UTF-16. Only then is the clipboard opened, emptied and
 * given both blocks, so a failure while building leaves its old contents in place.
 */
#include "win32/Clipboard.h"

#include <algorithm>
#include <cstring>

#include "core/Errors.h"
#include "win32/Win32FileSystem.h"

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;
constexpr std::size_t kFirstCapacity = 64 * 1024;
// Another program may hold the clipboard open for a moment, as clipboard viewers do after every change.
constexpr int kOpenTries = 10;
constexpr DWORD kOpenRetryMs = 20;

[[noreturn]] void FailWithLastError(const std::string& what) {
  // Read first, because building the message can overwrite it; a zero code is reported as lack of
  // memory.
  const DWORD error = GetLastError();
  throw Exception(what + ". " + SystemErrorDescription(error ? error : ERROR_NOT_ENOUGH_MEMORY));
}

// Locks a movable block for one scope.
class TLockedMemory {
 public:
  explicit TLockedMemory(HGLOBAL memory) noexcept : memory_(memory), bytes_(GlobalLock(memory)) {}
  TLockedMemory(const TLockedMemory&) = delete;
  TLockedMemory& operator=(const TLockedMemory&) = delete;
  ~TLockedMemory() {
    if (bytes_) GlobalUnlock(memory_);
  }
  template <typename T>
  T* As() const noexcept {
    return static_cast<T*>(bytes_);
  }

 private:
  HGLOBAL memory_;
  void* bytes_;
};

// The clipboard, open for one scope.
class TOpenClipboard {
 public:
  explicit TOpenClipboard(HWND owner) {
    for (int tries = 1; !OpenClipboard(owner); ++tries) {
      // Ten tries have nine waits of 20 ms between them, so this gives up after about 180 ms.
      if (tries == kOpenTries) FailWithLastError("Cannot open the clipboard");
      Sleep(kOpenRetryMs);
    }
  }
  TOpenClipboard(const TOpenClipboard&) = delete;
  TOpenClipboard& operator=(const TOpenClipboard&) = delete;
  ~TOpenClipboard() { CloseClipboard(); }
};

// On success the clipboard owns the block.
void HandOver(UINT format, TGlobalMemory& memory) {
  if (!SetClipboardData(format, memory.Get())) FailWithLastError("Cannot put the text on the clipboard");
  // Let go only after success, so a refused block still has its owner here.
  memory.Release();
}

}  // namespace

void TClipboardText::Append(std::string_view ansiText) {
  pending_.append(ansiText);
  if (pending_.size() >= kFlushAt) Flush();
}

// The block grows by doubling, so that a text of many lines is moved only a few times.
void TClipboardText::Flush() {
  const std::size_t needed = size_ + pending_.size() + 1;  // and the final NUL
  if (needed > capacity_) {
    // A first flush of 65536 bytes needs 65537 and gets just that; the next needs 131073 and gets
    // the doubled 131074.
    const std::size_t capacity = std::max({needed, kFirstCapacity, capacity_ * 2});
    const HGLOBAL grown =
        ansi_ ? GlobalReAlloc(ansi_.Get(), capacity, GMEM_MOVEABLE) : GlobalAlloc(GMEM_MOVEABLE, capacity);
    if (!grown) FailWithLastError("Not enough memory for the text on the clipboard");
    // GlobalReAlloc has already replaced the old handle, so it is dropped without being freed.
    ansi_.Release();
    ansi_.Reset(grown);
    capacity_ = capacity;
  }
  TLockedMemory locked(ansi_.Get());
  if (!locked.As<char>()) FailWithLastError("Not enough memory for the text on the clipboard");
  std::memcpy(locked.As<char>() + size_, pending_.data(), pending_.size());
  // The NUL is not counted, so the next flush writes over it.
  size_ += pending_.size();
  locked.As<char>()[size_] = '\0';
  pending_.clear();
}

void TClipboardText::Finish() {
  if (wide_) return;
  // Runs even with nothing pending, so that empty text still gets a block holding its NUL.
  Flush();
  TLockedMemory ansi(ansi_.Get());
  const int ansiLength = static_cast<int>(size_);
  // MultiByteToWideChar fails on a length of 0, so empty text skips it.
  const int wideLength =
      ansiLength == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, ansi.As<char>(), ansiLength, nullptr, 0);
  if (ansiLength != 0 && wideLength == 0) FailWithLastError("Cannot convert the text for the clipboard");
  TGlobalMemory wide(
      GlobalAlloc(GMEM_MOVEABLE, (static_cast<std::size_t>(wideLength) + 1) * sizeof(wchar_t)));
  if (!wide) FailWithLastError("Not enough memory for the text on the clipboard");
  {
    TLockedMemory locked(wide.Get());
    if (ansiLength != 0)
      MultiByteToWideChar(CP_ACP, 0, ansi.As<char>(), ansiLength, locked.As<wchar_t>(), wideLength);
    locked.As<wchar_t>()[wideLength] = L'\0';
  }
  wide_ = std::move(wide);
}

void PutOnClipboard(HWND owner, TClipboardText text) {
  text.Finish();
  TOpenClipboard clipboard(owner);
  if (!EmptyClipboard()) FailWithLastError("Cannot empty the clipboard");
  HandOver(CF_TEXT, text.ansi_);
  HandOver(CF_UNICODETEXT, text.wide_);
}

void PutOnClipboard(HWND owner, std::string_view ansiText) {
  TClipboardText text;
  text.Append(ansiText);
  PutOnClipboard(owner, std::move(text));
}
