// The row conversion stage: turns the decoded samples of an image (after the
// decoder and the predictor) into the row the bitmap header announces. Every
// layout and colour model is settled here, once per image, so the decoders
// never see one: separate planes, depths other than 1, 4, 6 and 8, YCbCr with
// its subsampling, CMYK, CIELab, and extra samples composed over white.
//
// Two steps:
//  - PlanDelivery decides, from a loaded description, the form the host gets
//    (bits per pixel, kind flags, band height, row size, palette) and what the
//    row path must hand over, or refuses the image with the status naming the
//    cause. Images the filter has always shown as stored get `converts` false
//    and exactly the header they always had: their rows bypass this stage.
//  - OpenRowConvert builds the image's tables and work row (one moveable
//    block, `convertState` of the description); ConvertRow then makes each
//    delivered row. ReleaseImageDesc frees the block.
//
// How the row path uses it (decode/converted_rows.cpp, for an image whose
// plan `converts`):
//  - Acceptance. The directory checks (CheckImageDesc) take the plan's
//    status, RowsPerStrip and rowBytes (a plane's stored unit; see
//    tiff/check_image_desc.h). PrepareStripBuffers then calls PlanDelivery
//    and OpenRowConvert, and allocates rowBuf of plan.rowBytes
//    (deliveredRowBytes of the description). Predictor 2 is undone on each
//    plane's rows with one sample per pixel (8- and 16-bit samples).
//  - Stored units. Each plane is read in units of `unitRows` image rows and
//    `unitBytes` bytes: one stored row (unitRows 1), or for subsampled YCbCr
//    one block row (unitRows = vertical subsampling; a block row holds
//    ceil(width / h) blocks of h x v luma samples, then Cb and Cr). A strip
//    of n rows decodes to StripUnitCount(plan, n) units, that is
//    StripDecodedBytes(plan, n) bytes per plane, and strip buffers are sized
//    from that, not from rowBytes.
//  - Planes. With PlanarConfiguration 2 (`planes` > 1) plane p of the rows
//    of strip s (s counted within the plane) is strip p x stripsPerPlane + s
//    of StripOffsets / StripByteCounts. Each plane is decoded (and the
//    predictor undone) on its own; only the first PlanesUsed(plan) planes
//    are read at all.
//  - Per row y: unit u = (y mod rowsPerStrip) / unitRows of strip
//    y / rowsPerStrip, rowInUnit = (y mod rowsPerStrip) mod unitRows.
//    ConvertRow gets one pointer per plane used at the start of unit u of
//    that plane, the bytes readable from each pointer (what the decoded strip
//    holds from there; fewer than unitBytes is fine, the rest counts as
//    zeros), and rowInUnit. It writes plan.rowBytes bytes: the row for the
//    host.
//  - Uncompressed strips: unit u of plane p lies at StripOffsets[strip of p]
//    + u x unitBytes. FillOrder 2 is undone on the stored bytes before this
//    stage; 16-bit samples arrive in the file's byte order (desc->byteOrder).
//  - Header and palette: plan.bitsPerPixel, plan.kindFlags, plan.bandHeight;
//    the palette with DeliveredPaletteColour for i below plan.paletteColours
//    (only when plan.paletteFromPlan; otherwise as for a stored image).
//  - The save area is not touched: a restored position needs only the row
//    number, since every unit is converted from the decoded strip alone.
#ifndef PXTIFF_DECODE_ROW_CONVERT_H
#define PXTIFF_DECODE_ROW_CONVERT_H

#include <cstdint>

#include "tiff/image_desc.h"
#include "tiff/status.h"

namespace pxtiff {

enum class ColourModel : uint16_t { kGrey, kPalette, kRgb, kYCbCr, kCmyk, kLab };
enum class AlphaKind : uint16_t { kNone, kAssociated, kUnassociated };
// What a converted row holds: 8-bit grey (min is black), palette indices,
// 24-bit RGB, or 8-bit RGB plus its one extra sample as stored (32 bits).
enum class DeliveredForm : uint16_t { kAsStored, kGrey8, kPalette, kRgb24, kRgbx32 };

struct RowPlan {
    bool converts;           // false: the rows are delivered as stored
    DeliveredForm form;
    // The header and palette the host gets.
    uint16_t bitsPerPixel;
    uint16_t kindFlags;
    uint16_t bandHeight;
    uint16_t rowBytes;        // bytes of a delivered row
    bool paletteFromPlan;     // the palette is sent from DeliveredPaletteColour
    uint16_t paletteColours;  // colours sent when paletteFromPlan
    uint16_t paletteStored;   // colours the ColorMap gives (2^index bits); the others are black
    // What the row path hands over.
    uint16_t planes;          // 1, or SamplesPerPixel for separate planes
    uint16_t unitRows;        // image rows per stored unit
    uint32_t unitBytes;       // bytes of one stored unit of one plane
    uint16_t rowsPerStrip;    // RowsPerStrip as settled (1 to ImageLength)
    uint16_t stripsPerPlane;
    // The stored layout.
    ColourModel model;
    AlphaKind alpha;
    uint16_t width;
    uint16_t bits;            // of every sample
    uint16_t samples;         // SamplesPerPixel
    uint16_t colourSamples;   // 1, 3 or 4
    uint16_t alphaSample;     // index of the alpha sample (when alpha is not kNone)
    uint16_t subH, subV;      // YCbCr subsampling (1 otherwise)
    uint16_t indexBits;       // palette: depth of a delivered index
    bool minIsWhite;          // grey with PhotometricInterpretation 0
    bool bigEndian;           // 16-bit samples in "MM" order
};

// Decides the delivery of a loaded description. Reads only tag values (and
// the byte order); it does not need the checks to have settled anything, so
// it also serves a description they refused. Statuses: 0; 9 (a colour model
// the filter does not draw); 12 (a depth outside 1 to 16, or samples that
// are not integers); 1 (a tag the image needs holds values that cannot be
// read); 16 (a row or unit of 65536 bytes or more); 40 to 47 (see status.h).
Status PlanDelivery(const ImageDesc *desc, RowPlan *plan);

// Units a strip of `rows` image rows decodes to, and their bytes per plane.
uint32_t StripUnitCount(const RowPlan &plan, uint32_t rows);
uint64_t StripDecodedBytes(const RowPlan &plan, uint32_t rows);

// Colour i of the palette the plan announces: the ColorMap's high bytes for
// indices it holds, black for the rest.
void DeliveredPaletteColour(const ImageDesc *desc, const RowPlan &plan, uint16_t i, uint8_t rgb[3]);

// Builds the tables and the work row of a converting plan into
// desc->convertState (replacing a block held there). 0, or 1001 when the
// block cannot be made; nothing is made for a plan that does not convert.
Status OpenRowConvert(ImageDesc *desc, const RowPlan &plan);

// The planes a converted row reads: the first PlanesUsed(plan) of plan.planes
// (colour, then the alpha that is composed; at most kMaxPlanesUsed). The
// planes past them (dropped extra samples) need not be decoded at all.
constexpr uint16_t kMaxPlanesUsed = 5;
uint16_t PlanesUsed(const RowPlan &plan);

// The plan an image's convertState was opened with; false (and *plan
// untouched) when the image has none or it cannot be locked.
bool GetRowPlan(const ImageDesc *desc, RowPlan *plan);

// One delivered row from the stored unit of each plane (see the comment at
// the top). `out` receives plan.rowBytes bytes. 0; 1 when planeCount is
// below PlanesUsed(plan) or above plan.planes, outBytes is below
// plan.rowBytes or rowInUnit not below plan.unitRows; 1001 when the state is
// missing or cannot be locked.
Status ConvertRow(ImageDesc *desc, const uint8_t *const *planeUnits, const uint32_t *planeBytes,
                    uint16_t planeCount, uint16_t rowInUnit, uint8_t *out, uint32_t outBytes);

}  // namespace pxtiff

#endif
