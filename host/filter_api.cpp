// The filter's routines as a host finds them: every typed routine comes from
// the table PxGetRtns filled, never from the linker. The library is opened
// with dlopen, or with LoadLibrary on Windows (pxtiff.dll).
#include "host/filter_api.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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

namespace {

#if defined(_WIN32)
// A path as this build knows it (a Unix path under Wine, where the root is
// drive Z:) or a Windows path; forward slashes become backslashes.
std::string WindowsPath(const std::string &path) {
    std::string p = path;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char &c : p)
        if (c == '/') c = '\\';
    return p;
}

void *OpenModule(const std::string &path, std::string *why) {
    // No error boxes for a module that cannot be found or loaded.
    const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(WindowsPath(path).c_str());
    const DWORD error = GetLastError();
    SetErrorMode(old);
    if (module == nullptr) *why = "error " + std::to_string(error);
    return reinterpret_cast<void *>(module);
}
void *FindSymbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseModule(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *OpenModule(const std::string &path, std::string *why) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *error = dlerror();
        *why = error != nullptr ? error : "unknown error";
    }
    return handle;
}
void *FindSymbol(void *handle, const char *name) { return dlsym(handle, name); }
void CloseModule(void *handle) { dlclose(handle); }
#endif

}  // namespace

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string &path, std::string *error) {
    std::string why;
    void *handle = OpenModule(path, &why);
    if (handle == nullptr) {
        if (error != nullptr) *error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    std::unique_ptr<LoadedLibrary> lib(new LoadedLibrary());
    lib->handle_ = handle;
    void *sym = FindSymbol(handle, "PxGetRtns");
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
    if (handle_ != nullptr) CloseModule(handle_);
}

void *LoadedLibrary::Symbol(const char *name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return FindSymbol(handle_, name);
}

const char *BuiltLibraryPath() { return PXTIFF_LIBRARY_PATH; }

std::string ModuleFolder() {
#if defined(_WIN32)
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n < MAX_PATH ? n : 0);
    const size_t cut = folder.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
#else
    return std::string();
#endif
}

}  // namespace pxhost
