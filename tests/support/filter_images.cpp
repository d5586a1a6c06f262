// FilterImages (differential.h): every image of a file as a host sees it,
// through the filter library this build made (libpxtiff.so, or pxtiff.dll
// under Wine). Built with or without libtiff.
#include <memory>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "tests/support/differential.h"

namespace pxtest {
namespace {

// The shared library, opened once for the whole test program.
const pxhost::FilterApi *SharedApi(std::string *error) {
    static std::string openError;
    static std::unique_ptr<pxhost::LoadedLibrary> library =
        pxhost::LoadedLibrary::Open(pxhost::BuiltLibraryPath(), &openError);
    if (!library) {
        *error = openError;
        return nullptr;
    }
    return &library->api();
}

}  // namespace

std::vector<pxhost::RecordingHost::Image> FilterImages(const std::vector<uint8_t> &bytes, uint16_t fileType) {
    std::string error;
    const pxhost::FilterApi *api = SharedApi(&error);
    if (!api) {
        ADD_FAILURE() << "cannot load " << pxhost::BuiltLibraryPath() << ": " << error;
        return {};
    }
    pxhost::MemoryFile file(bytes);
    pxhost::RecordingHost host(*api);
    if (host.Open(file.host(), fileType) != 0) return {};
    std::vector<pxhost::RecordingHost::Image> images = host.ReadAll();
    host.Close();
    return images;
}

}  // namespace pxtest
