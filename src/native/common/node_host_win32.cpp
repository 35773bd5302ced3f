// Windows only: which executable the add-ons' napi_* functions come from.
// They are imported from "node.exe" (the import library made from
// node-api-headers' def file) with delayed loading, and this hook gives the
// loader the process's own executable for that name, so that an add-on loads
// in node.exe under any file name and in the executables that embed Node.js
// and export the same functions, Electron's among them.
#include <windows.h>

#include <delayimp.h>

namespace {

FARPROC WINAPI bindToHost(unsigned int event, PDelayLoadInfo info) {
  if (event != dliNotePreLoadLibrary || ::lstrcmpiA(info->szDll, "node.exe") != 0) return nullptr;
  return reinterpret_cast<FARPROC>(::GetModuleHandleW(nullptr));
}

}  // namespace

// The delay-load helper calls this hook before it loads a delay-loaded DLL.
PfnDliHook __pfnDliNotifyHook2 = bindToHost;
