// One move-only owner for every kind of OS handle; its traits name the invalid value and the close call.
#pragma once

#include <windows.h>

#include <utility>

// Owns one handle and closes it through its traits when it is replaced or the owner is destroyed.
// Traits must give a Type, an Invalid value that stands for nothing held, and a Close, which is
// reached only for a held handle.
template <typename Traits>
class THandle {
 public:
  using Type = typename Traits::Type;

  THandle() noexcept = default;
  explicit THandle(Type handle) noexcept : handle_(handle) {}
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  THandle(THandle&& other) noexcept : handle_(other.Release()) {}
  THandle& operator=(THandle&& other) noexcept {
    // Release runs first, as the argument, so other is already empty when the handle held here is
    // closed and replaced.
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~THandle() { Reset(); }

  Type Get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::Invalid(); }

  // The caller takes over closing the handle; the destructor then finds Invalid here and does
  // nothing.
  Type Release() noexcept { return std::exchange(handle_, Traits::Invalid()); }

  // Closing keeps GetLastError intact, so a caller can still read the failure that led here.
  void Reset(Type handle = Traits::Invalid()) noexcept {
    // The old handle is closed before the new one is stored, so Reset must not be given the handle
    // already held.
    if (handle_ != Traits::Invalid()) {
      const DWORD lastError = GetLastError();
      Traits::Close(handle_);
      SetLastError(lastError);
    }
    handle_ = handle;
  }

 private:
  Type handle_ = Traits::Invalid();
};

struct TFileHandleTraits {
  using Type = HANDLE;
  // CreateFile reports failure with this value and not with null, so a null test would take a
  // failed open for a file.
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { CloseHandle(h); }
};

struct TKernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { CloseHandle(h); }
};

// Type and invalid value match those of a file, but a search handle must end with FindClose and
// not CloseHandle.
struct TFindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { FindClose(h); }
};

template <typename T>
struct TGdiObjectTraits {
  using Type = T;
  static Type Invalid() noexcept { return nullptr; }
  // DeleteObject fails while the object is selected into a DC, so the owner must outlive any
  // TSelectObject that uses it.
  static void Close(Type h) noexcept { DeleteObject(h); }
};

struct TIconTraits {
  using Type = HICON;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { DestroyIcon(h); }
};

struct TModuleTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { FreeLibrary(h); }
};

struct TMemoryDcTraits {
  using Type = HDC;
  static Type Invalid() noexcept { return nullptr; }
  // Fits DCs from CreateCompatibleDC; one from GetDC must go back through ReleaseDC and does not
  // belong in this owner.
  static void Close(Type h) noexcept { DeleteDC(h); }
};

struct TMenuTraits {
  using Type = HMENU;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { DestroyMenu(h); }
};

struct TGlobalMemoryTraits {
  using Type = HGLOBAL;
  static Type Invalid() noexcept { return nullptr; }
  // Once SetClipboardData has succeeded the system owns the block, so the owner must Release it
  // and not free it.
  static void Close(Type h) noexcept { GlobalFree(h); }
};

using TFileHandle = THandle<TFileHandleTraits>;      // CreateFile: INVALID_HANDLE_VALUE on failure
using TKernelHandle = THandle<TKernelHandleTraits>;  // processes, threads, events: NULL on failure
using TFindHandle = THandle<TFindHandleTraits>;
using TFont = THandle<TGdiObjectTraits<HFONT>>;
using TBitmap = THandle<TGdiObjectTraits<HBITMAP>>;
using TBrush = THandle<TGdiObjectTraits<HBRUSH>>;
using TPen = THandle<TGdiObjectTraits<HPEN>>;
using TIcon = THandle<TIconTraits>;
using TMemoryDc = THandle<TMemoryDcTraits>;
using TMenu = THandle<TMenuTraits>;
using TGlobalMemory = THandle<TGlobalMemoryTraits>;  // GlobalAlloc: a block the clipboard can take over
using TModule = THandle<TModuleTraits>;              // LoadLibrary

// Selects a GDI object into a DC for one scope.
class TSelectObject {
 public:
  TSelectObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(SelectObject(dc, object)) {}
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;
  // Putting the old object back lets the selected one be deleted. Nested scopes on one DC undo
  // themselves in reverse order.
  ~TSelectObject() { SelectObject(dc_, old_); }

 private:
  HDC dc_;
  HGDIOBJ old_;
};
