# find_package(pxtiff) gives the imported target pxtiff::pxtiff: the shared
# library with include/pxtiff.h.
include("${CMAKE_CURRENT_LIST_DIR}/pxtiffTargets.cmake")
