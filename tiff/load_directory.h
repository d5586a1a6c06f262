// Loading one TIFF directory into the description: entries read in file
// order, kept tags converted to their wanted types, other tags dropped, the
// next directory found, and the result checked (check_image_desc.h).
#ifndef PXTIFF_TIFF_LOAD_DIRECTORY_H
#define PXTIFF_TIFF_LOAD_DIRECTORY_H

#include <cstdint>

#include "tiff/file_access.h"
#include "tiff/image_desc.h"

namespace pxtiff {

// Loads the directory at `offset` into `desc` (reset first) and checks it.
// *nextIfd gets the directory that follows it, or 0 when the chain ends (or
// leads out of the file).
Status LoadDirectory(const FileReader &reader, uint32_t offset, uint16_t byteOrder, ImageDesc *desc,
                     uint32_t *nextIfd);
Status LoadTagValues(const FileReader &reader, uint16_t byteOrder, const DirEntry *entry, TagRecord *record);
Status StoreTag(TagRecord *record, ImageDesc *desc);
Status ConvertTagValues(TagRecord *record, uint16_t wantedType);
Status GlobalAllocLock(uint32_t bytes, HGLOBAL *handle, void **pointer);
void GlobalUnlockFree(HGLOBAL handle);

}  // namespace pxtiff

#endif
