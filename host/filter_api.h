// The filter's routines as a host finds them: through PxGetRtns, either from
// libpxtiff.so or pxtiff.dll opened by path (LoadedLibrary) or from the filter's code linked
// into the program (LinkedFilterApi).
#ifndef PXTIFF_HOST_FILTER_API_H
#define PXTIFF_HOST_FILTER_API_H

#include <memory>
#include <string>

#include "pxtiff.h"

namespace pxhost {

struct FilterApi {
    PxRoutine table[PX_RTN_COUNT] = {};
    PxStreamOpenFn streamOpen = nullptr;
    PxStreamFn streamSection = nullptr;
    PxStreamFn streamRead = nullptr;
    PxStreamFn streamTell = nullptr;
    PxStreamFn streamSeek = nullptr;
    PxGetInfoFn getInfo = nullptr;
    PxGetDataFn getData = nullptr;
    PxSetDataFn setData = nullptr;
    PxLocalUpFn localUp = nullptr;
    PxLocalDownFn localDown = nullptr;
    PxAllocProcFn allocProc = nullptr;
    PxFreeProcFn freeProc = nullptr;
    PxSetUserFn setUser = nullptr;
    PxSetSoRtnFn setSoRtn = nullptr;
    PxStreamCloseFn streamClose = nullptr;
    PxRoutine noOp = nullptr;

    // Fills the typed members from `table` (after PxGetRtns wrote it).
    void FromTable();
};

// Calls PxGetRtns of the filter code linked into this program (inline, so
// that only programs that link the filter's code refer to it).
inline FilterApi LinkedFilterApi() {
    FilterApi api;
    PxGetRtns(api.table, PX_RTN_COUNT);
    api.FromTable();
    return api;
}

class LoadedLibrary {
public:
    // Opens the shared library by path and finds the routines through its
    // PxGetRtns; null with a message when that fails.
    static std::unique_ptr<LoadedLibrary> Open(const std::string &path, std::string *error);
    ~LoadedLibrary();
    const FilterApi &api() const { return api_; }
    // Looks an exported name up (for tests of the export list).
    void *Symbol(const char *name) const;

private:
    LoadedLibrary() = default;
    void *handle_ = nullptr;
    FilterApi api_;
};

// The path of the libpxtiff.so (pxtiff.dll) this build made.
const char *BuiltLibraryPath();

// The folder of the running program, with a trailing separator (Windows only:
// where a program finds the pxtiff.dll shipped beside it); empty elsewhere.
std::string ModuleFolder();

}  // namespace pxhost

#endif
