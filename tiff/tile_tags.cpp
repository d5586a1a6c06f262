/*
 * Works out how a tiled image is cut up and finds the tables that locate its tiles. Geometry comes
 * first: CheckTileTags has GetTileGeometry compute the number of tiles, then measures the offset
 * and byte count tables against it. The table readers take a record the table selectors return and
 * lock its global memory only for the length of one call. Nothing is cached, so each call works
 * from the records as they stand in the descriptor.
 */
#include "tiff/tile_tags.h"

#include <algorithm>

#include "tiff/file_access.h"

namespace pxtiff {

TagRecord TileTag(const ImageDesc &desc, uint16_t position) {
    if (position < kPosTileWidth || position > kPosTileByteCounts) return TagRecord{};
    return GetTag(&desc, position);
}

bool IsTiled(const ImageDesc &desc) {
    return TileTag(desc, kPosTileWidth).present || TileTag(desc, kPosTileLength).present;
}

TagRecord TileOffsetsTable(const ImageDesc &desc) {
    const TagRecord tiles = TileTag(desc, kPosTileOffsets);
    // The fallback is decided for each table separately, so offsets can come from the tile tag
    // while byte counts come from the strip tag.
    return tiles.present ? tiles : desc.records[kPosStripOffsets];
}

TagRecord TileByteCountsTable(const ImageDesc &desc) {
    const TagRecord tiles = TileTag(desc, kPosTileByteCounts);
    return tiles.present ? tiles : desc.records[kPosStripByteCounts];
}

uint32_t TileTableValue(const TagRecord &table, uint32_t i) {
    if (!table.present || table.type != kTypeLong || i >= table.count) return 0;
    // Without a handle the record itself holds the value, so the index plays no further part.
    if (!table.inHandle) return table.LongValue();
    if (table.values == nullptr) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(table.values));
    if (p == nullptr) return 0;
    // The index is widened before the multiplication; in 32 bits, index 0x40000000 times 4 would
    // wrap to 0 and read the first value.
    const uint32_t v = LoadU32(p + uint64_t{i} * 4);
    GlobalUnlock(table.values);
    return v;
}

uint32_t TileTableMax(const TagRecord &table, uint32_t n) {
    if (!table.present || table.type != kTypeLong) return 0;
    // Callers may ask for more values than the table has; the excess is ignored.
    n = std::min(n, table.count);
    if (n == 0) return 0;
    if (!table.inHandle) return table.LongValue();
    if (table.values == nullptr) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(table.values));
    if (p == nullptr) return 0;
    uint32_t best = 0;
    for (uint32_t i = 0; i < n; ++i) best = std::max(best, LoadU32(p + uint64_t{i} * 4));
    GlobalUnlock(table.values);
    return best;
}

namespace {

// A tile size: its only value, as a LONG; 0 when absent, empty or not LONG.
uint32_t SizeValue(const TagRecord &rec) {
    if (!rec.present || rec.count == 0 || rec.type != kTypeLong) return 0;
    return rec.LongValue();
}

}  // namespace

bool GetTileGeometry(const ImageDesc &desc, TileGeometry *g) {
    *g = TileGeometry{};
    if (!IsTiled(desc)) return false;
    const uint32_t tw = SizeValue(TileTag(desc, kPosTileWidth));
    const uint32_t tl = SizeValue(TileTag(desc, kPosTileLength));
    const uint32_t width = desc.ImageWidth(), length = desc.ImageLength();
    if (tw == 0 || tl == 0 || tw > 0xFFFFu || tl > 0xFFFFu || width == 0 || length == 0) return false;
    g->tileWidth = tw;
    g->tileLength = tl;
    // Rounds up so a partial tile counts: width 1000 with tiles of 256 gives 1255 / 256 = 4
    // across.
    g->tilesAcross = (width + tw - 1) / tw;
    g->bands = (length + tl - 1) / tl;
    g->tilesPerPlane = g->tilesAcross * g->bands;  // at most 65535 x 65535
    const TagRecord &planar = desc.records[kPosPlanarConfiguration];
    const uint32_t spp = desc.SamplesPerPixel();
    g->planes = planar.present && planar.ShortValue() == 2 && spp > 1 ? spp : 1;
    // The tables have 32-bit counts: more tiles than that cannot be listed.
    const uint64_t tiles = uint64_t{g->tilesPerPlane} * g->planes;
    // By now most fields are filled in, so the geometry is usable only after a true return.
    if (tiles > 0xFFFFFFFFu) return false;
    g->tiles = static_cast<uint32_t>(tiles);
    // Three 8-bit samples make 24 bits when interleaved, but 8 in separate planes.
    g->bitsPerPixel = (g->planes > 1 ? 1 : spp) * desc.BitsPerSample();
    // Each row is padded to a whole byte: 20 pixels of 1 bit take 3 bytes.
    g->tileRowBytes = (uint64_t{tw} * g->bitsPerPixel + 7) / 8;
    g->tileBytes = g->tileRowBytes * tl;
    return true;
}

uint32_t TileBandRows(const TileGeometry &g, const ImageDesc &desc, uint32_t band) {
    const uint64_t start = uint64_t{band} * g.tileLength;
    const uint32_t length = desc.ImageLength();
    // With 600 rows and tiles of 256, band 2 starts at 512 and has 88 rows; band 3 would start at
    // 768 and gets 0.
    if (start >= length) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(g.tileLength, length - start));
}

Status CheckTileTags(ImageDesc *desc) {
    TileGeometry g;
    if (!GetTileGeometry(*desc, &g)) return kBadTileTags;
    // Fax rows decode one after another into a row of the image's width.
    const uint16_t compression = desc->Compression();
    if (compression >= 2 && compression <= 4) return kTiledFax;

    const TagRecord offsets = TileOffsetsTable(*desc);
    // Surplus entries are accepted; only a table too short for the tiles is refused.
    if (!offsets.present || offsets.type != kTypeLong || offsets.count < g.tiles) return kBadTileTags;
    // Stored tiles are read by their size alone; every other tile needs its
    // byte count.
    if (compression != 1) {
        const TagRecord counts = TileByteCountsTable(*desc);
        if (!counts.present || counts.type != kTypeLong || counts.count < g.tiles) return kBadTileTags;
    }
    // A tile row is decoded as one row: it must fit the 16-bit row size.
    if (g.tileRowBytes == 0 || g.tileRowBytes > 0xFFFF) return kBadImageWidth;
    // The descriptor is changed only here, after every check has passed.
    desc->stripCount = static_cast<uint16_t>(offsets.count);
    return kOk;
}

}  // namespace pxtiff
