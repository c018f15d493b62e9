/* Posts WM_DROPFILES from inside the process it is loaded into, as Wine's X11 driver does for a drop from
   the desktop: the DROPFILES block goes into memory of that process (GlobalAlloc with GMEM_SHARE) and is
   posted to the window. A handle posted from another process would name nothing there. The test puts the
   window and the block into the shared memory named after the process, loads this DLL into the process
   with a remote thread, starts PostDrop there on another, and reads back whether the message was posted.
   The work is not done in DllMain: that runs under the loader lock, where user32 must not be called. */
#include <windows.h>

#include <string.h>

#include "DropRequest.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

__declspec(dllexport) DWORD WINAPI PostDrop(void* unused) {
  char name[64];
  HANDLE mapping;
  struct TDropRequest* request;
  LONG posted = 0;
  (void)unused;
  wsprintfA(name, kDropRequestNameFormat, GetCurrentProcessId());
  mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!mapping) return 0;
  request = (struct TDropRequest*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (request && request->dropSize <= sizeof request->drop) {
    const HGLOBAL drop = GlobalAlloc(GMEM_SHARE, request->dropSize);
    void* bytes = drop ? GlobalLock(drop) : NULL;
    if (bytes) {
      memcpy(bytes, request->drop, request->dropSize);
      GlobalUnlock(drop);
      posted = PostMessageW((HWND)(ULONG_PTR)request->window, WM_DROPFILES, (WPARAM)drop, 0);
      if (!posted) GlobalFree(drop);
    }
    request->posted = posted;
  }
  if (request) UnmapViewOfFile(request);
  CloseHandle(mapping);
  return (DWORD)posted;
}
