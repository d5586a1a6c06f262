// The filter's routines as a host finds them: every typed routine comes from
// the table PxGetRtns filled, never from the linker.
#include "host/filter_api.h"

#include <dlfcn.h>

namespace pxhost {

namespace {

template <typename Fn>
Fn As(PxRoutine r) {
    return reinterpret_cast<Fn>(r);
}

}  // namespace

void FilterApi::FromTable() {
    streamOpen = As<PxStreamOpenFn>(table[PX_RTN_STREAM_OPEN]);
    streamSection = As<PxStreamFn>(table[PX_RTN_STREAM_SECTION]);
    streamRead = As<PxStreamFn>(table[PX_RTN_STREAM_READ]);
    streamTell = As<PxStreamFn>(table[PX_RTN_STREAM_TELL]);
    streamSeek = As<PxStreamFn>(table[PX_RTN_STREAM_SEEK]);
    getInfo = As<PxGetInfoFn>(table[PX_RTN_GET_INFO]);
    getData = As<PxGetDataFn>(table[PX_RTN_GET_DATA]);
    setData = As<PxSetDataFn>(table[PX_RTN_SET_DATA]);
    localUp = As<PxLocalUpFn>(table[PX_RTN_LOCAL_UP]);
    localDown = As<PxLocalDownFn>(table[PX_RTN_LOCAL_DOWN]);
    allocProc = As<PxAllocProcFn>(table[PX_RTN_ALLOC_PROC]);
    freeProc = As<PxFreeProcFn>(table[PX_RTN_FREE_PROC]);
    setUser = As<PxSetUserFn>(table[PX_RTN_SET_USER]);
    setSoRtn = As<PxSetSoRtnFn>(table[PX_RTN_SET_SO_RTN]);
    streamClose = As<PxStreamCloseFn>(table[PX_RTN_STREAM_CLOSE]);
    noOp = table[PX_RTN_NO_OP];
}

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string &path, std::string *error) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char *why = dlerror();
            *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
        }
        return nullptr;
    }
    std::unique_ptr<LoadedLibrary> lib(new LoadedLibrary());
    lib->handle_ = handle;
    void *sym = dlsym(handle, "PxGetRtns");
    if (sym == nullptr) {
        if (error != nullptr) *error = path + " has no PxGetRtns";
        return nullptr;  // the destructor closes the library
    }
    const auto getRtns = reinterpret_cast<PxGetRtnsFn>(sym);
    getRtns(lib->api_.table, PX_RTN_COUNT);
    lib->api_.FromTable();
    return lib;
}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void *LoadedLibrary::Symbol(const char *name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return dlsym(handle_, name);
}

const char *BuiltLibraryPath() { return PXTIFF_LIBRARY_PATH; }

}  // namespace pxhost
