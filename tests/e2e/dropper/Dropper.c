/* Posts WM_DROPFILES from inside the process it is loaded into, as Wine's X11 driver does for a drop from
   the desktop: the DROPFILES block goes into memory of that process (GlobalAlloc with GMEM_SHARE) and is
   posted to the window. A handle posted from another process would name nothing there. The test puts the
   window and the block into the shared memory named after the process and hooks the window's thread with
   DropOnMessage, so that the system loads this DLL there and calls it as the thread takes its next
   message: on the thread's own stack at a quiet point, where a thread started into the process from
   outside would be made there by an interrupt at any point, locks held. */
#include <windows.h>

#include <string.h>

#include "DropRequest.h"

static void PostDrop(struct TDropRequest* request) {
  const HGLOBAL drop = GlobalAlloc(GMEM_SHARE, request->dropSize);
  void* bytes = drop ? GlobalLock(drop) : NULL;
  LONG posted = 0;
  if (bytes) {
    memcpy(bytes, request->drop, request->dropSize);
    GlobalUnlock(drop);
    posted = PostMessageW((HWND)(ULONG_PTR)request->window, WM_DROPFILES, (WPARAM)drop, 0);
    if (!posted) GlobalFree(drop);
  }
  request->posted = posted;
}

__declspec(dllexport) LRESULT CALLBACK DropOnMessage(int code, WPARAM wParam, LPARAM lParam) {
  char name[64];
  HANDLE mapping;
  wsprintfA(name, kDropRequestNameFormat, GetCurrentProcessId());
  mapping = code >= 0 ? OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name) : NULL;
  if (mapping) {
    struct TDropRequest* request = (struct TDropRequest*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (request && !request->handled) {
      if (request->dropSize <= sizeof request->drop) PostDrop(request);
      InterlockedExchange(&request->handled, 1);
    }
    if (request) UnmapViewOfFile(request);
    CloseHandle(mapping);
  }
  return CallNextHookEx(NULL, code, wParam, lParam);
}
