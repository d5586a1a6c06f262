// The row conversion stage: delivery plan, tables and row conversion.
//
// A converted row goes through two steps, each chosen once per image:
//  1. Unpack: every sample the picture uses (colour, and alpha when it is
//     composed) is read from its plane and brought to 8 bits through a table
//     of 2^bits entries made for its role: grey (min is black; 16-bit grey
//     keeps the high byte, as libtiff draws it), intensity (RGB, CMYK and
//     alpha: v x 255 / (2^n - 1) rounded, which for 16 bits is (v + 128) /
//     257), or palette index (as stored). The result is a work row of
//     `channels` bytes per pixel.
//  2. Colour: the work row becomes the delivered row: grey, palette indices
//     packed at the delivered depth, RGB, or RGB from YCbCr, CMYK or CIELab,
//     with alpha composed over white.
// Contiguous YCbCr is converted straight from its block rows instead.
// Each step runs a loop per channel or per pixel with no test of the layout
// inside it, and every read stays inside the unit the row path gave (a short
// unit is first copied into a zero-padded one).
#include "decode/row_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pxtiff.h"
#include "tiff/file_access.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

constexpr uint16_t kMaxChannels = 5;  // CMYK plus alpha
constexpr uint32_t kPadSlack = 4;     // past a padded unit: the packed reader's look-ahead

enum Role : uint8_t { kRoleGrey = 0, kRoleIntensity = 1, kRoleIndex = 2 };

// The block behind convertState, laid out as: this header, then the tables
// and work areas at the offsets it names.
struct ConvertState {
    RowPlan plan;
    uint16_t channels;                  // bytes per pixel of the work row
    bool direct;                        // the colour step reads the unit itself
    uint16_t channelSample[kMaxChannels];
    uint8_t channelRole[kMaxChannels];
    uint32_t mapOffset[3];              // per role: 2^bits bytes, 0 when unused
    uint32_t workOffset;                // width x channels bytes
    uint32_t padOffset;                 // planes x (unitBytes + kPadSlack) zero-padded bytes
    // YCbCr: luma and chroma contributions in 16.16 fixed point.
    int32_t yTab[256], crR[256], cbB[256], crG[256], cbG[256];
    // CIELab: f(Y) from L*, the a* and b* offsets of f(X) and f(Z), and the
    // display's gamma curve over its light output.
    float labFy[256], labY[256], labA[256], labB[256];
    float labWhite[3];
    uint8_t gammaTab[1501];
};

uint16_t ShortAt(const TagRecord &rec, uint32_t i, uint16_t fallback) {
    if (!rec.present || i >= rec.count || rec.type != kTypeShort) return fallback;
    if (!rec.inHandle) return i < 2 ? LoadU16(rec.value + 2 * i) : fallback;
    if (rec.values == nullptr) return fallback;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(rec.values));
    if (p == nullptr) return fallback;
    uint16_t v = LoadU16(p + 2ull * i);
    GlobalUnlock(rec.values);
    return v;
}

// Rational i of a RATIONAL record as a number, or the fallback.
double RationalAt(const TagRecord &rec, uint32_t i, double fallback) {
    if (!rec.present || i >= rec.count || rec.type != kTypeRational || !rec.inHandle || rec.values == nullptr)
        return fallback;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(rec.values));
    if (p == nullptr) return fallback;
    uint32_t num = LoadU32(p + 8ull * i), den = LoadU32(p + 8ull * i + 4);
    GlobalUnlock(rec.values);
    return den == 0 ? fallback : double(num) / double(den);
}

// The kind flags and band height the filter has always sent for an image
// shown as stored.
uint16_t StoredKindFlags(uint16_t photometric, uint16_t compression, uint16_t bitsPerPixel) {
    const uint16_t greyOrBilevel = bitsPerPixel > 1 ? PX_KIND_GREY : PX_KIND_BILEVEL;
    switch (photometric) {
    case 0: return static_cast<uint16_t>(greyOrBilevel | PX_KIND_ZERO_IS_WHITE);
    case 1:
        return static_cast<uint16_t>(greyOrBilevel |
                                     ((compression >= 2 && compression <= 4) ? PX_KIND_ZERO_IS_WHITE : 0));
    case 2:
    case 5:
    case 6: return PX_KIND_RGB;
    case 3: return PX_KIND_PALETTE;
    default: return 0;
    }
}

bool ShownAsStoredDepth(uint16_t bits) { return bits == 1 || bits == 4 || bits == 6 || bits == 8; }

}  // namespace

Status PlanDelivery(const ImageDesc *desc, RowPlan *plan) {
    RowPlan p{};
    const uint16_t width = desc->ImageWidth();
    const uint16_t length = desc->ImageLength();
    const uint16_t compression = desc->Compression();
    const uint16_t spp = desc->SamplesPerPixel();
    const uint16_t bits = desc->BitsPerSample();
    const TagRecord &planarRec = desc->Rec(kPosPlanarConfiguration);
    const uint16_t planar = planarRec.present ? planarRec.ShortValue() : 1;
    // JPEG's YCbCr pixels stored together come from the JPEG library as RGB
    // at full size (it converts and upsamples them, whatever
    // YCbCrSubSampling says), so they are planned as the RGB they decode to.
    const uint16_t photometric =
        compression == 7 && desc->Photometric() == 6 && planar != 2 ? uint16_t{2} : desc->Photometric();
    if (width == 0 || spp == 0) return kBadImageWidth;
    if (length == 0) return kBadImageLength;

    uint16_t rps = desc->RowsPerStrip();
    if (rps == 0 || rps > length) rps = length;
    p.rowsPerStrip = rps;
    p.width = width;
    p.bits = bits;
    p.samples = spp;
    p.bigEndian = desc->byteOrder == kOrderMM;
    p.minIsWhite = photometric == 0;

    // Every sample of a pixel must have the same depth (a table with fewer
    // values than samples gives its first to all).
    // The table is read whole under one lock; one that cannot be locked
    // refuses the image rather than taking the first depth for all.
    const TagRecord &bitsRec = desc->Rec(kPosBitsPerSample);
    if (bitsRec.present && bitsRec.inHandle && bitsRec.type == kTypeShort && spp > 1 && bitsRec.count > 1) {
        const uint8_t *values = bitsRec.values ? static_cast<const uint8_t *>(GlobalLock(bitsRec.values)) : nullptr;
        if (values == nullptr) return kNoLock;
        bool mixed = false;
        for (uint32_t i = 1; i < spp && i < bitsRec.count; ++i) mixed = mixed || LoadU16(values + 2ull * i) != bits;
        GlobalUnlock(bitsRec.values);
        if (mixed) return kMixedBitsPerSample;
    } else {
        for (uint32_t i = 1; i < spp && i < bitsRec.count; ++i)
            if (ShortAt(bitsRec, i, bits) != bits) return kMixedBitsPerSample;
    }

    // What the filter has always shown keeps its header and rows: the depths
    // 1, 4, 6 and 8 of bilevel, grey, palette and RGB, one sample per colour
    // (RGB with one 8-bit extra sample as stored), in one plane.
    // Depths beyond 16 bits are refused before the colour model, as always.
    if (bits == 0 || bits > 16) return kBadBitsPerSample;
    uint16_t colour = 0;
    switch (photometric) {
    case 0: case 1: case 3: colour = 1; p.model = photometric == 3 ? ColourModel::kPalette : ColourModel::kGrey; break;
    case 2: colour = 3; p.model = ColourModel::kRgb; break;
    case 5: colour = 4; p.model = ColourModel::kCmyk; break;
    case 6: colour = 3; p.model = ColourModel::kYCbCr; break;
    case 8: colour = 3; p.model = ColourModel::kLab; break;
    default: return kBadPhotometric;
    }
    p.colourSamples = colour;
    const bool oneUnit = planar != 2 || spp == 1;
    if (ShownAsStoredDepth(bits) && photometric <= 3 && oneUnit &&
        (spp == colour || (photometric == 2 && bits == 8 && spp == 4))) {
        p.converts = false;
        p.form = DeliveredForm::kAsStored;
        p.bitsPerPixel = static_cast<uint16_t>(uint32_t{spp} * bits);
        p.kindFlags = StoredKindFlags(photometric, compression, p.bitsPerPixel);
        p.bandHeight = (compression >= 1 && compression <= 4) ? 1 : rps;
        uint64_t rowBytes = (uint64_t{spp} * bits * width + 7) / 8;
        if (rowBytes > 0xFFFF) return kBadImageWidth;
        p.rowBytes = static_cast<uint16_t>(rowBytes);
        p.planes = 1;
        p.unitRows = 1;
        p.unitBytes = p.rowBytes;
        p.stripsPerPlane = static_cast<uint16_t>((uint32_t{length} + rps - 1) / rps);
        *plan = p;
        return kOk;
    }

    // Integer samples only; signed ones are drawn from their bits, as unsigned.
    const TagRecord format = GetTag(desc, kPosSampleFormat);
    if (!TagReadable(format, kPosSampleFormat)) return kCannotConvert;
    for (uint32_t i = 0; i < spp; ++i) {
        uint16_t f = ShortAt(format, std::min<uint32_t>(i, format.count ? format.count - 1 : 0), 1);
        if (f != 1 && f != 2 && f != 4) return kBadBitsPerSample;
    }
    if (planar != 1 && planar != 2) return kBadPlanarConfiguration;
    if (spp < colour) return kSamplesDoNotAddUp;

    switch (p.model) {
    case ColourModel::kPalette: if (bits > 8) return kDepthNotConverted; break;
    case ColourModel::kCmyk: if (bits != 8 && bits != 16) return kDepthNotConverted; break;
    case ColourModel::kYCbCr:
    case ColourModel::kLab: if (bits != 8) return kDepthNotConverted; break;
    default: break;
    }
    if (p.model == ColourModel::kCmyk) {
        const TagRecord inks = GetTag(desc, kPosInkSet);
        if (!TagReadable(inks, kPosInkSet)) return kCannotConvert;
        if (inks.present && inks.count > 0 && inks.ShortValue() != 1) return kBadInkSet;
    }

    // Extra samples: the first one is alpha when ExtraSamples calls it
    // associated (1) or unassociated (2); any other is dropped. libtiff's
    // RGBA interface composes alpha for grey and RGB only, and so does the
    // filter.
    const uint16_t extras = static_cast<uint16_t>(spp - colour);
    const TagRecord extraRec = GetTag(desc, kPosExtraSamples);
    if (!TagReadable(extraRec, kPosExtraSamples)) {
        if (extras > 0) return kCannotConvert;
    } else if (extraRec.present && extraRec.count > extras) {
        return kSamplesDoNotAddUp;
    }
    if (p.model == ColourModel::kYCbCr && spp != 3) return kSamplesDoNotAddUp;
    p.alpha = AlphaKind::kNone;
    if (extras > 0 && extraRec.present && extraRec.count > 0 &&
        (p.model == ColourModel::kGrey || p.model == ColourModel::kRgb)) {
        uint16_t kind = ShortAt(extraRec, 0, 0);
        if (kind == 1) p.alpha = AlphaKind::kAssociated;
        if (kind == 2) p.alpha = AlphaKind::kUnassociated;
        p.alphaSample = colour;
    }

    p.subH = 1;
    p.subV = 1;
    if (p.model == ColourModel::kYCbCr) {
        const TagRecord &sub = desc->Rec(kPosYCbCrSubSampling);
        // TIFF's default is 2 across and 2 down.
        p.subH = ShortAt(sub, 0, 2);
        p.subV = ShortAt(sub, 1, 2);
        auto allowed = [](uint16_t v) { return v == 1 || v == 2 || v == 4; };
        if (!allowed(p.subH) || !allowed(p.subV) || p.subV > p.subH) return kBadSubsampling;
        if (planar == 2 && (p.subH != 1 || p.subV != 1)) return kSubsampledPlanes;
    }

    p.converts = true;
    p.planes = planar == 2 ? spp : 1;
    const bool blocks = p.model == ColourModel::kYCbCr && planar != 2;
    p.unitRows = blocks ? p.subV : 1;
    uint64_t unitBytes;
    if (blocks) {
        unitBytes = (uint64_t{width} + p.subH - 1) / p.subH * (uint64_t{p.subH} * p.subV + 2);
    } else if (p.planes > 1) {
        unitBytes = (uint64_t{width} * bits + 7) / 8;
    } else {
        unitBytes = (uint64_t{width} * spp * bits + 7) / 8;
    }
    if (unitBytes > 0xFFFF) return kBadImageWidth;
    p.unitBytes = static_cast<uint32_t>(unitBytes);
    p.stripsPerPlane = static_cast<uint16_t>((uint32_t{length} + rps - 1) / rps);
    if (p.planes > 1) {
        // Separate planes follow one another in the strip table, so a plane's
        // strips are found by counting. A RowsPerStrip that makes each plane
        // one strip (absent, 0, or the image's height or more) while the
        // table holds more is taken from the table: each plane has
        // count / planes strips of the same height.
        const uint32_t count = desc->Rec(kPosStripOffsets).count;
        const uint32_t perPlane = count / p.planes;
        if (rps == length && count % p.planes == 0 && perPlane > 1 && perPlane <= length) {
            rps = static_cast<uint16_t>((uint32_t{length} + perPlane - 1) / perPlane);
            p.rowsPerStrip = rps;
            p.stripsPerPlane = static_cast<uint16_t>((uint32_t{length} + rps - 1) / rps);
        }
    }
    if (blocks && rps < length && rps % p.subV != 0) return kStripNotWholeBlocks;

    uint64_t rowBytes = 0;
    switch (p.model) {
    case ColourModel::kGrey:
        p.form = DeliveredForm::kGrey8;
        p.bitsPerPixel = 8;
        p.kindFlags = PX_KIND_GREY;
        rowBytes = width;
        break;
    case ColourModel::kPalette:
        p.form = DeliveredForm::kPalette;
        p.indexBits = (bits == 1 || bits == 4 || bits == 6 || bits == 8) ? bits : bits == 2 ? 4 : 8;
        p.bitsPerPixel = p.indexBits;
        p.kindFlags = PX_KIND_PALETTE;
        p.paletteFromPlan = true;
        p.paletteColours = static_cast<uint16_t>(1u << p.indexBits);
        p.paletteStored = static_cast<uint16_t>(1u << bits);
        rowBytes = (uint64_t{width} * p.indexBits + 7) / 8;
        break;
    default:
        if (p.model == ColourModel::kRgb && bits == 8 && spp == 4) {
            // Separate planes of 8-bit RGB with one extra sample: the same
            // 32-bit rows as when the samples are stored together.
            p.form = DeliveredForm::kRgbx32;
            p.alpha = AlphaKind::kNone;
            p.bitsPerPixel = 32;
            rowBytes = uint64_t{width} * 4;
        } else {
            p.form = DeliveredForm::kRgb24;
            p.bitsPerPixel = 24;
            rowBytes = uint64_t{width} * 3;
        }
        p.kindFlags = PX_KIND_RGB;
        break;
    }
    if (rowBytes > 0xFFFF) return kBadImageWidth;
    p.rowBytes = static_cast<uint16_t>(rowBytes);
    // The band is the rows decoded at a time: one unit for rows read one at
    // a time, else a strip, counted in whole units.
    if (compression >= 1 && compression <= 4) {
        p.bandHeight = p.unitRows;
    } else {
        uint32_t band = (uint32_t{rps} + p.unitRows - 1) / p.unitRows * p.unitRows;
        p.bandHeight = static_cast<uint16_t>(std::min<uint32_t>(band, 0xFFFF));
    }
    *plan = p;
    return kOk;
}

uint16_t PlanesUsed(const RowPlan &plan) {
    if (plan.planes <= 1) return plan.planes;
    uint16_t used = plan.form == DeliveredForm::kRgbx32 ? 4 : plan.colourSamples;
    if (plan.alpha != AlphaKind::kNone) used = std::max<uint16_t>(used, static_cast<uint16_t>(plan.alphaSample + 1));
    return std::min(used, plan.planes);
}

bool GetRowPlan(const ImageDesc *desc, RowPlan *plan) {
    if (desc->convertState == nullptr) return false;
    const void *base = GlobalLock(desc->convertState);
    if (base == nullptr) return false;
    *plan = static_cast<const ConvertState *>(base)->plan;
    GlobalUnlock(desc->convertState);
    return true;
}

uint32_t StripUnitCount(const RowPlan &plan, uint32_t rows) {
    const uint32_t unit = plan.unitRows ? plan.unitRows : 1;
    return (rows + unit - 1) / unit;
}

uint64_t StripDecodedBytes(const RowPlan &plan, uint32_t rows) {
    return uint64_t{StripUnitCount(plan, rows)} * plan.unitBytes;
}

void DeliveredPaletteColour(const ImageDesc *desc, const RowPlan &plan, uint16_t i, uint8_t rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    const TagRecord &map = desc->Rec(kPosColorMap);
    if (!map.present || i >= plan.paletteStored) return;
    const uint32_t n = plan.paletteStored;
    for (uint32_t c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(ShortAt(map, c * n + i, 0) >> 8);
}

namespace {

uint32_t Align8(uint32_t v) { return (v + 7u) & ~7u; }

void BuildMap(uint8_t *map, Role role, uint16_t bits, bool minIsWhite) {
    const uint32_t entries = 1u << bits;
    const uint32_t max = entries - 1;
    for (uint32_t v = 0; v < entries; ++v) {
        uint32_t m;
        if (role == kRoleIndex) {
            m = v & 0xFF;
        } else if (role == kRoleGrey && bits == 16) {
            m = v >> 8;
        } else if (bits == 16) {
            m = (v + 128) / 257;
        } else {
            m = (v * 255 + max / 2) / max;
        }
        if (role == kRoleGrey && minIsWhite) m = 255 - m;
        map[v] = static_cast<uint8_t>(m);
    }
}

// YCbCr to RGB as libtiff's RGBA interface does it: ReferenceBlackWhite maps
// the codes onto Y 0..255 and chroma -127..127, then the luma coefficients.
void BuildYCbCr(ConvertState *st, const ImageDesc *desc) {
    const TagRecord &coef = desc->Rec(kPosYCbCrCoefficients);
    const TagRecord &ref = desc->Rec(kPosReferenceBlackWhite);
    const double lr = RationalAt(coef, 0, 0.299), lg = RationalAt(coef, 1, 0.587), lb = RationalAt(coef, 2, 0.114);
    const double rb[6] = {RationalAt(ref, 0, 0),   RationalAt(ref, 1, 255), RationalAt(ref, 2, 128),
                          RationalAt(ref, 3, 255), RationalAt(ref, 4, 128), RationalAt(ref, 5, 255)};
    const double crR = 2 - 2 * lr, cbB = 2 - 2 * lb;
    const double crG = lg != 0 ? -lr * crR / lg : 0, cbG = lg != 0 ? -lb * cbB / lg : 0;
    auto code = [](int c, double black, double white, double range) {
        double d = white - black;
        return (c - black) * range / (d != 0 ? d : 1);
    };
    // A contribution in 16.16 fixed point, held within +-2^28 (4096 levels,
    // far past what a clamped result can tell apart), so that tables from
    // hostile ReferenceBlackWhite or YCbCrCoefficients values cannot make the
    // sum of three overflow.
    auto fixed = [](double v) {
        constexpr double kLimit = 268435456.0;
        v *= 65536.0;
        if (!(v == v)) v = 0;
        v = std::min(kLimit, std::max(-kLimit, v));
        return static_cast<int32_t>(std::llround(v));
    };
    for (int i = 0; i < 256; ++i) {
        const double y = code(i, rb[0], rb[1], 255);
        const double cb = code(i, rb[2], rb[3], 127);
        const double cr = code(i, rb[4], rb[5], 127);
        st->yTab[i] = fixed(y) + 32768;
        st->cbB[i] = fixed(cbB * cb);
        st->crR[i] = fixed(crR * cr);
        st->cbG[i] = fixed(cbG * cb);
        st->crG[i] = fixed(crG * cr);
    }
}

// CIELab to RGB as libtiff's RGBA interface does it: CIE L*a*b* to XYZ under
// the image's WhitePoint (D50 when it has none), then an sRGB-primaries
// display with 2.4 gamma guns.
void BuildLab(ConvertState *st, const ImageDesc *desc) {
    float white[3] = {96.4250f, 100.0f, 82.4680f};
    const TagRecord point = GetTag(desc, kPosWhitePoint);
    const double wx = RationalAt(point, 0, 0), wy = RationalAt(point, 1, 0);
    if (wx > 0 && wy > 0 && wx + wy < 1) {
        white[0] = static_cast<float>(wx / wy * 100.0);
        white[2] = static_cast<float>((1.0 - wx - wy) / wy * 100.0);
    }
    std::memcpy(st->labWhite, white, sizeof white);
    for (int i = 0; i < 256; ++i) {
        const float L = float(i) * 100.0f / 255.0f;
        float y, fy;
        if (L < 8.856f) {
            y = L * white[1] / 903.292f;
            fy = 7.787f * (y / white[1]) + 16.0f / 116.0f;
        } else {
            fy = (L + 16.0f) / 116.0f;
            y = white[1] * fy * fy * fy;
        }
        st->labFy[i] = fy;
        st->labY[i] = y;
        const int s = static_cast<int8_t>(static_cast<uint8_t>(i));
        st->labA[i] = float(s) / 500.0f;
        st->labB[i] = float(s) / 200.0f;
    }
    const int range = 1500;
    for (int i = 0; i <= range; ++i) {
        const double v = double(i) / range;
        st->gammaTab[i] = static_cast<uint8_t>(std::min<long>(255, std::lround(255.0 * std::pow(v, 1.0 / 2.4))));
    }
}

}  // namespace

Status OpenRowConvert(ImageDesc *desc, const RowPlan &plan) {
    if (desc->convertState != nullptr) {
        GlobalFree(desc->convertState);
        desc->convertState = nullptr;
    }
    if (!plan.converts) return kOk;

    ConvertState head{};
    head.plan = plan;
    // The work row holds the samples the picture uses.
    uint16_t n = 0;
    auto add = [&](uint16_t sample, Role role) {
        head.channelSample[n] = sample;
        head.channelRole[n] = role;
        ++n;
    };
    switch (plan.model) {
    case ColourModel::kGrey: add(0, kRoleGrey); break;
    case ColourModel::kPalette: add(0, kRoleIndex); break;
    case ColourModel::kCmyk: for (uint16_t s = 0; s < 4; ++s) add(s, kRoleIntensity); break;
    case ColourModel::kRgb:
        for (uint16_t s = 0; s < (plan.form == DeliveredForm::kRgbx32 ? 4 : 3); ++s) add(s, kRoleIntensity);
        break;
    case ColourModel::kYCbCr:
    case ColourModel::kLab: for (uint16_t s = 0; s < 3; ++s) add(s, kRoleIndex); break;
    }
    if (plan.alpha != AlphaKind::kNone) add(plan.alphaSample, kRoleIntensity);
    head.channels = n;
    // In place: 8-bit samples in one plane, each channel the sample of its
    // own index, every map the identity, and a colour step that takes the
    // unit's stride (alpha, CMYK, CIELab).
    bool inPlace = plan.bits == 8 && plan.planes == 1 && !(plan.model == ColourModel::kGrey && plan.minIsWhite);
    for (uint16_t c = 0; c < n; ++c) inPlace = inPlace && head.channelSample[c] == c;
    head.direct = inPlace && (plan.alpha != AlphaKind::kNone || plan.model == ColourModel::kCmyk ||
                              plan.model == ColourModel::kLab);

    uint32_t at = Align8(sizeof(ConvertState));
    const uint32_t mapBytes = 1u << plan.bits;
    for (uint16_t c = 0; c < n; ++c) {
        if (head.mapOffset[head.channelRole[c]] == 0) {
            head.mapOffset[head.channelRole[c]] = at;
            at += Align8(mapBytes);
        }
    }
    head.workOffset = at;
    at += Align8(uint32_t{plan.width} * n);
    head.padOffset = at;
    const uint64_t total = uint64_t{at} + uint64_t{plan.planes} * (plan.unitBytes + kPadSlack);
    if (total > 0x7FFFFFFF) return kNoMemory;

    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(total));
    uint8_t *base = h ? static_cast<uint8_t *>(GlobalLock(h)) : nullptr;
    if (base == nullptr) {
        if (h) GlobalFree(h);
        return kNoMemory;
    }
    std::memset(base, 0, static_cast<size_t>(total));
    ConvertState *st = reinterpret_cast<ConvertState *>(base);
    *st = head;
    for (uint8_t role = 0; role < 3; ++role)
        if (st->mapOffset[role]) BuildMap(base + st->mapOffset[role], Role(role), plan.bits, plan.minIsWhite);
    if (plan.model == ColourModel::kYCbCr) BuildYCbCr(st, desc);
    if (plan.model == ColourModel::kLab) BuildLab(st, desc);
    GlobalUnlock(h);
    desc->convertState = h;
    return kOk;
}

namespace {

// Sample i of a packed row of `bits`-bit samples (most significant bit first).
inline uint32_t PackedSample(const uint8_t *row, uint32_t i, uint16_t bits) {
    const uint64_t bit = uint64_t{i} * bits;
    const uint8_t *p = row + (bit >> 3);
    // Up to 16 bits starting at any bit: three bytes hold them.
    const uint32_t window = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (window >> (24 - (bit & 7) - bits)) & ((1u << bits) - 1);
}

// One channel of the work row: sample `first` + x * stride of the unit, for
// x below width, through the channel's map.
void UnpackChannel(const uint8_t *unit, uint16_t bits, bool bigEndian, uint32_t first, uint32_t stride,
                   uint32_t width, const uint8_t *map, uint8_t *work, uint32_t channels) {
    if (bits == 8) {
        const uint8_t *s = unit + first;
        for (uint32_t x = 0; x < width; ++x) work[x * channels] = map[s[x * stride]];
    } else if (bits == 16 && bigEndian) {
        const uint8_t *s = unit + 2 * first;
        for (uint32_t x = 0; x < width; ++x, s += 2 * stride) work[x * channels] = map[(s[0] << 8) | s[1]];
    } else if (bits == 16) {
        const uint8_t *s = unit + 2 * first;
        for (uint32_t x = 0; x < width; ++x, s += 2 * stride) work[x * channels] = map[(s[1] << 8) | s[0]];
    } else {
        for (uint32_t x = 0; x < width; ++x) work[x * channels] = map[PackedSample(unit, first + x * stride, bits)];
    }
}

inline uint8_t OverWhiteAssociated(uint32_t c, uint32_t a) { return static_cast<uint8_t>(std::min(255u, c + 255 - a)); }
inline uint8_t OverWhiteUnassociated(uint32_t c, uint32_t a) {
    return static_cast<uint8_t>((c * a + 127) / 255 + 255 - a);
}

template <uint32_t Colours>
void ComposeRow(const uint8_t *work, uint32_t n, uint32_t width, AlphaKind alpha, uint8_t *out) {
    if (alpha == AlphaKind::kAssociated) {
        for (uint32_t x = 0; x < width; ++x, work += n, out += Colours)
            for (uint32_t c = 0; c < Colours; ++c) out[c] = OverWhiteAssociated(work[c], work[Colours]);
    } else {
        for (uint32_t x = 0; x < width; ++x, work += n, out += Colours)
            for (uint32_t c = 0; c < Colours; ++c) out[c] = OverWhiteUnassociated(work[c], work[Colours]);
    }
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void YCbCrPixel(const ConvertState *st, uint32_t y, uint32_t cb, uint32_t cr, uint8_t *out) {
    const int32_t l = st->yTab[y];
    out[0] = Clamp255((l + st->crR[cr]) >> 16);
    out[1] = Clamp255((l + st->cbG[cb] + st->crG[cr]) >> 16);
    out[2] = Clamp255((l + st->cbB[cb]) >> 16);
}

void YCbCrBlocks(const ConvertState *st, const uint8_t *unit, uint16_t rowInUnit, uint8_t *out) {
    const uint32_t h = st->plan.subH, v = st->plan.subV, width = st->plan.width;
    const uint32_t blockBytes = h * v + 2;
    const uint32_t blocks = (width + h - 1) / h;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t *blk = unit + b * blockBytes;
        const uint32_t cb = blk[h * v], cr = blk[h * v + 1];
        const uint8_t *luma = blk + rowInUnit * h;
        const uint32_t x0 = b * h;
        const uint32_t n = std::min(h, width - x0);
        for (uint32_t i = 0; i < n; ++i) YCbCrPixel(st, luma[i], cb, cr, out + 3 * (x0 + i));
    }
}

void LabRow(const ConvertState *st, const uint8_t *work, uint32_t n, uint32_t width, uint8_t *out) {
    // XYZ to the display's RGB light output, then its gamma curve.
    static const float m[3][3] = {{3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f},
                                  {0.0556f, -0.2040f, 1.0570f}};
    const float *w = st->labWhite;
    auto f = [](float t, float white) {
        return t < 0.206893f ? white * (t - 16.0f / 116.0f) / 7.787f : white * t * t * t;
    };
    for (uint32_t x = 0; x < width; ++x, work += n, out += 3) {
        const float fy = st->labFy[work[0]];
        const float X = f(st->labA[work[1]] + fy, w[0]);
        const float Y = st->labY[work[0]];
        const float Z = f(fy - st->labB[work[2]], w[2]);
        for (int c = 0; c < 3; ++c) {
            float lum = m[c][0] * X + m[c][1] * Y + m[c][2] * Z;
            // Light output runs from the black residual 1 to the white 100
            // (a hostile WhitePoint can make it huge, infinite or not a
            // number: it is held to that range before it becomes an index).
            lum = lum >= 1.0f ? std::min(lum, 100.0f) : 1.0f;
            int i = static_cast<int>((lum - 1.0f) / (99.0f / 1500.0f));
            i = std::min(i, 1500);
            out[c] = st->gammaTab[i];
        }
    }
}

void CmykRow(const uint8_t *work, uint32_t n, uint32_t width, uint8_t *out) {
    for (uint32_t x = 0; x < width; ++x, work += n, out += 3) {
        const uint32_t k = 255u - work[3];
        out[0] = static_cast<uint8_t>(k * (255u - work[0]) / 255u);
        out[1] = static_cast<uint8_t>(k * (255u - work[1]) / 255u);
        out[2] = static_cast<uint8_t>(k * (255u - work[2]) / 255u);
    }
}

void PackIndices(const uint8_t *work, uint32_t width, uint16_t bits, uint8_t *out, uint32_t outBytes) {
    if (bits == 8) {
        std::memcpy(out, work, width);
        return;
    }
    std::memset(out, 0, outBytes);
    for (uint32_t x = 0; x < width; ++x) {
        const uint64_t bit = uint64_t{x} * bits;
        // bits is 1, 4 or 6: a sample spans at most two bytes.
        const uint32_t shifted = uint32_t{work[x]} << (16 - bits - (bit & 7));
        out[bit >> 3] |= static_cast<uint8_t>(shifted >> 8);
        if ((bit >> 3) + 1 < outBytes) out[(bit >> 3) + 1] |= static_cast<uint8_t>(shifted);
    }
}

}  // namespace

Status ConvertRow(ImageDesc *desc, const uint8_t *const *planeUnits, const uint32_t *planeBytes,
                    uint16_t planeCount, uint16_t rowInUnit, uint8_t *out, uint32_t outBytes) {
    if (desc->convertState == nullptr) return kNoMemory;
    uint8_t *base = static_cast<uint8_t *>(GlobalLock(desc->convertState));
    if (base == nullptr) return kNoMemory;
    const ConvertState *st = reinterpret_cast<const ConvertState *>(base);
    const RowPlan &plan = st->plan;
    if (planeCount < PlanesUsed(plan) || planeCount > plan.planes || outBytes < plan.rowBytes ||
        rowInUnit >= plan.unitRows) {
        GlobalUnlock(desc->convertState);
        return kCannotConvert;
    }
    const uint32_t width = plan.width;
    const uint32_t slot = plan.unitBytes + kPadSlack;

    // The unit of a plane, or a zero-padded copy of it when the strip holds
    // less than the unit plus the packed reader's look-ahead.
    const uint32_t want = plan.unitBytes + ((plan.bits == 8 || plan.bits == 16) ? 0u : 2u);
    auto unitOf = [&](uint16_t plane) -> const uint8_t * {
        const uint8_t *p = planeUnits[plane];
        const uint32_t have = p != nullptr ? planeBytes[plane] : 0;
        if (have >= want) return p;
        uint8_t *copy = base + st->padOffset + uint64_t{plane} * slot;
        std::memset(copy, 0, slot);
        if (have > 0) std::memcpy(copy, p, std::min(have, plan.unitBytes));
        return copy;
    };

    if (plan.model == ColourModel::kYCbCr && plan.planes == 1) {
        YCbCrBlocks(st, unitOf(0), rowInUnit, out);
        GlobalUnlock(desc->convertState);
        return kOk;
    }

    // 8-bit samples stored together whose maps change nothing are read in
    // place by the colour step (st->direct); every other layout is unpacked
    // into the work row first.
    const uint8_t *work = base + st->workOffset;
    uint32_t n = st->channels;
    if (st->direct) {
        work = unitOf(0);
        n = plan.samples;
    } else {
        for (uint32_t c = 0; c < n; ++c) {
            const uint16_t sample = st->channelSample[c];
            const bool separate = plan.planes > 1;
            const uint8_t *unit = unitOf(separate ? sample : 0);
            UnpackChannel(unit, plan.bits, plan.bigEndian, separate ? 0 : sample, separate ? 1 : plan.samples, width,
                          base + st->mapOffset[st->channelRole[c]], base + st->workOffset + c, n);
        }
    }

    switch (plan.form) {
    case DeliveredForm::kGrey8:
        if (plan.alpha == AlphaKind::kNone) std::memcpy(out, work, width);
        else ComposeRow<1>(work, n, width, plan.alpha, out);
        break;
    case DeliveredForm::kPalette: PackIndices(work, width, plan.indexBits, out, plan.rowBytes); break;
    case DeliveredForm::kRgbx32: std::memcpy(out, work, size_t{width} * 4); break;
    default:
        switch (plan.model) {
        case ColourModel::kCmyk: CmykRow(work, n, width, out); break;
        case ColourModel::kLab: LabRow(st, work, n, width, out); break;
        case ColourModel::kYCbCr:
            for (uint32_t x = 0; x < width; ++x) YCbCrPixel(st, work[3 * x], work[3 * x + 1], work[3 * x + 2], out + 3 * x);
            break;
        default:
            if (plan.alpha == AlphaKind::kNone) std::memcpy(out, work, size_t{width} * 3);
            else ComposeRow<3>(work, n, width, plan.alpha, out);
            break;
        }
        break;
    }
    GlobalUnlock(desc->convertState);
    return kOk;
}

}  // namespace pxtiff
