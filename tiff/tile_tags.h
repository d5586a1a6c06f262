// Tiled images: the four tile tags (TileWidth, TileLength, TileOffsets,
// TileByteCounts), the geometry they give, and the checks that they fit
// together. The tile records are read nowhere but here.
//
// An image is tiled when it has TileWidth or TileLength. Its tiles are
// TileWidth x TileLength pixels, left to right and top to bottom; tiles at
// the right and bottom edges reach past the image and are cropped. Some old
// writers put the tables of such an image under the strip tags: without
// TileOffsets (TileByteCounts), StripOffsets (StripByteCounts) are the tables.
#ifndef PXTIFF_TIFF_TILE_TAGS_H
#define PXTIFF_TIFF_TILE_TAGS_H

#include <cstdint>

#include "tiff/image_desc.h"
#include "tiff/status.h"

namespace pxtiff {

// The record at one of the tile positions (kPosTileWidth ... kPosTileByteCounts).
TagRecord TileTag(const ImageDesc &desc, uint16_t position);

// TileWidth or TileLength present.
bool IsTiled(const ImageDesc &desc);

// The tables of the tiles: TileOffsets (TileByteCounts), or the strip tag in
// their place when the tile tag is absent.
TagRecord TileOffsetsTable(const ImageDesc &desc);
TagRecord TileByteCountsTable(const ImageDesc &desc);
// Value i of a LONG table; 0 past its values or when it cannot be read.
uint32_t TileTableValue(const TagRecord &table, uint32_t i);
// The largest of the first n values (0 when there are none).
uint32_t TileTableMax(const TagRecord &table, uint32_t n);

struct TileGeometry {
    uint32_t tileWidth;    // pixels, 1 to 65535
    uint32_t tileLength;   // rows, 1 to 65535
    uint32_t tilesAcross;  // tiles in a band
    uint32_t bands;        // bands (tile rows) of the image
    // Separate planes (PlanarConfiguration 2, more than one sample): each
    // sample has tiles of its own, all of plane 0 first, then plane 1 ...
    uint32_t planes;         // 1, or SamplesPerPixel for separate planes
    uint32_t bitsPerPixel;   // of one plane's pixel
    uint64_t tileRowBytes;   // bytes of one row of a tile (of one plane)
    uint64_t tileBytes;      // tileLength x tileRowBytes: what a tile decodes to
    uint32_t tilesPerPlane;  // tilesAcross x bands
    uint32_t tiles;          // tilesPerPlane x planes: the tables' values
};
// False when the image is not tiled or its sizes give no tiles (a size of 0,
// above 65535, or no image size); the checks refuse such an image.
bool GetTileGeometry(const ImageDesc &desc, TileGeometry *geometry);
// Rows of band b: TileLength, the last band only what is left of the image.
uint32_t TileBandRows(const TileGeometry &geometry, const ImageDesc &desc, uint32_t band);

// Part of CheckImageDesc for a tiled image: the sizes, the layout the tile
// walk reads and the tables (with separate planes, the tiles of every
// plane). 0, 62 (the tags do not fit together), 64 (fax-coded tiles) or 16
// (a tile row of one plane of 65536 bytes or more). Sets stripCount to the low 16 bits of the offsets' count.
Status CheckTileTags(ImageDesc *desc);

}  // namespace pxtiff

#endif
