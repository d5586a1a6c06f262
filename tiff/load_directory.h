// Loading one TIFF directory into the description: entries read in file
// order, kept tags converted to their wanted types, other tags dropped, the
// next directory found, and the result checked (check_image_desc.h).
#ifndef PXTIFF_TIFF_LOAD_DIRECTORY_H
#define PXTIFF_TIFF_LOAD_DIRECTORY_H

#include <cstdint>

#include "interface/stream_block.h"
#include "tiff/file_access.h"
#include "tiff/image_desc.h"

namespace pxtiff {

int16_t LoadDirectory(StreamBlock *sb, uint32_t offset, uint16_t byteOrder, ImageDesc *desc);
int16_t LoadTagValues(StreamBlock *sb, uint16_t byteOrder, const DirEntry *entry, TagRecord *record);
int16_t StoreTag(TagRecord *record, ImageDesc *desc);
int16_t ConvertTagValues(TagRecord *record, uint16_t wantedType);
int16_t GlobalAllocLock(uint32_t bytes, HGLOBAL *handle, void **pointer);
void GlobalUnlockFree(HGLOBAL handle);

}  // namespace pxtiff

#endif
