/* Posts WM_DROPFILES from inside the process it is loaded into, as Wine's X11 driver does for a drop from
   the desktop: the DROPFILES block goes into memory of that process (GlobalAlloc with GMEM_SHARE) and is
   posted to the window. A handle posted from another process would name nothing there. The test puts the
   window and the block into the shared memory named after the process, loads this DLL into the process
   with a remote thread, and reads back whether the message was posted. DllMain refuses the load after its
   work, so that the DLL leaves the process again and the next drop loads it afresh. */
#include <windows.h>

#include <string.h>

#include "DropRequest.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
  char name[64];
  HANDLE mapping;
  struct TDropRequest* request;
  (void)instance;
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wsprintfA(name, kDropRequestNameFormat, GetCurrentProcessId());
  mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!mapping) return FALSE;
  request = (struct TDropRequest*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (request && request->dropSize <= sizeof request->drop) {
    const HGLOBAL drop = GlobalAlloc(GMEM_SHARE, request->dropSize);
    void* bytes = drop ? GlobalLock(drop) : NULL;
    if (bytes) {
      memcpy(bytes, request->drop, request->dropSize);
      GlobalUnlock(drop);
      request->posted = PostMessageW((HWND)(ULONG_PTR)request->window, WM_DROPFILES, (WPARAM)drop, 0);
      if (!request->posted) GlobalFree(drop);
    }
  }
  if (request) UnmapViewOfFile(request);
  CloseHandle(mapping);
  return FALSE;
}
