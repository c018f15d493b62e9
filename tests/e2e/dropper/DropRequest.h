/* What the test hands the dropper DLL in shared memory named after the target process. */
#ifndef E2E_DROP_REQUEST_H
#define E2E_DROP_REQUEST_H

#include <windows.h>

#define kDropRequestNameFormat "QuorlenE2eDrop-%lu"

struct TDropRequest {
  DWORD window; /* the window that takes the drop; window handles have 32 significant bits */
  DWORD dropSize;
  LONG posted;      /* set by the DLL: whether PostMessage took the drop */
  LONG handled;     /* set by the DLL once it has taken the request, posted or not */
  BYTE drop[60000]; /* a DROPFILES block with its paths */
};

#endif
