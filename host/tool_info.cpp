// `pxtiff info`: what the filter sees in each file, as text or as one JSON
// document. Beside what a host is told, the tool looks into the stream block
// (it links the filter's code) for the byte order, the first directory and
// the status of each directory, and reads every directory itself for its
// resolution and, with -v, every tag.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decode/codecs.h"
#include "decode/decoder.h"
#include "host/json_writer.h"
#include "host/tool.h"
#include "host/tool_stream.h"
#include "host/tiff_tags.h"
#include "interface/stream_block.h"
#include "tiff/image_desc.h"
#include "tiff/status.h"
#include "tiff/tile_tags.h"

namespace pxtool {

namespace {

// One image as Look gathers it: the layout numbers come from the filter's description once the
// section has started, while dir and resolution come from the tool's own read. A fresh one is made
// for each image, so nothing carries over from the image before.
struct ImageFacts {
    uint32_t number = 0;
    uint32_t ifd = 0;
    uint32_t width = 0, height = 0;
    unsigned bitsPerPixel = 0, bitsPerSample = 0, samples = 0;
    uint16_t photometric = 0, compression = 0;
    // Set back to 0 for a tiled image whose geometry could be worked out, because the filter's
    // strip count then counts tiles.
    uint32_t strips = 0;
    // A tiled image: its tiles and their size (tiles 0 for a strip image).
    uint32_t tiles = 0, tileWidth = 0, tileLength = 0;
    bool refused = false;     // OutAbort at the section start
    int16_t status = 0;       // why it was refused, or why its first row fails
    bool noDecoder = false;   // the first row fails because the compression has no decoder
    Directory dir;            // the tool's own read (every value only with -v)
    Resolution resolution;
};

// The layout tags that tell why a picture looks as it does, as stored (with
// TIFF's defaults for those left out); `stored` names the ones the
// directory holds.
struct Layout {
    uint32_t planar = 1, fillOrder = 1;
    // Left empty when the directory has no ExtraSamples, whereas LayoutOf puts a single 1 into
    // sampleFormat when that tag gives nothing.
    std::vector<uint32_t> extraSamples, sampleFormat;
    uint32_t subH = 0, subV = 0;  // YCbCrSubSampling; 0 when it does not apply
    std::vector<uint16_t> stored;
};

// Reads the layout from the tool's own copy of the directory, not from the filter, so it also
// works for an image the filter refused. A tag whose values are missing or empty counts as left
// out and keeps its default.
Layout LayoutOf(const Directory &dir, uint16_t photometric) {
    Layout l;
    // Besides fetching the values, this notes the tag in `stored`, so asking for a tag is what
    // marks it as present. The pointer leads into dir and is never to an empty vector, which is
    // why the callers may take element 0 unchecked.
    auto values = [&](uint16_t tag) -> const std::vector<double> * {
        const TagEntry *e = dir.Find(tag);
        if (e == nullptr || e->valuesMissing || e->numbers.empty()) return nullptr;
        l.stored.push_back(tag);
        return &e->numbers;
    };
    if (const auto *v = values(284)) l.planar = static_cast<uint32_t>((*v)[0]);
    if (const auto *v = values(266)) l.fillOrder = static_cast<uint32_t>((*v)[0]);
    if (const auto *v = values(338))
        for (double x : *v) l.extraSamples.push_back(static_cast<uint32_t>(x));
    if (const auto *v = values(339))
        for (double x : *v) l.sampleFormat.push_back(static_cast<uint32_t>(x));
    // The default is one entry however many samples a pixel has. It is not added to `stored`, so
    // the text form leaves it out while the JSON form shows [1].
    if (l.sampleFormat.empty()) l.sampleFormat.push_back(1);
    const auto *sub = values(530);
    // Photometric 6 is YCbCr, where TIFF's default is 2 x 2. A stored tag is taken whatever the
    // photometric, and if it holds one value only, say 4, the result is 4 x 2.
    if (photometric == 6 || sub != nullptr) {
        l.subH = sub != nullptr ? static_cast<uint32_t>((*sub)[0]) : 2;
        l.subV = sub != nullptr && sub->size() > 1 ? static_cast<uint32_t>((*sub)[1]) : 2;
    }
    return l;
}

const char *PlanarText(uint32_t v) { return v == 1 ? "contiguous" : v == 2 ? "separate planes" : "unknown"; }
const char *ExtraText(uint32_t v) {
    return v == 0 ? "unspecified" : v == 1 ? "associated alpha" : v == 2 ? "unassociated alpha" : "unknown";
}
const char *FormatText(uint32_t v) {
    return v == 1 ? "unsigned" : v == 2 ? "signed" : v == 3 ? "floating point" : v == 4 ? "undefined" : "unknown";
}

// Filled in stages while Look runs, and the printer sees each stage: path, problem and header
// fields before File, the running image count at each Image, and the end fields only at End.
struct FileFacts {
    std::string path;
    bool opened = false;
    std::string problem;      // why it did not open
    std::string fileType;
    uint16_t byteOrder = 0, version = 0;
    uint32_t firstIfd = 0, base = 0;
    uint32_t images = 0;      // shown so far
    // Why the list ended early: "loop", "images" (too many) or "directory"
    // (one past the end of the file); the sentence in endMessage.
    std::string endKind, endMessage;
    // Set when the file does not open, when a directory cannot be read, or when a next directory
    // lies outside the file. A loop, the image limit and a refused image leave it false, so they
    // do not change the exit code.
    bool failed = false;
};

// The first row of an image the filter accepted: a status from it names
// what the section start could not see, above all a compression without a
// decoder (which the filter reports as status 1 on the first row, once the
// directory itself has converted and passed its checks). Returns the break
// that ended the image when that row was its last (2 or 3: the filter has
// moved on to the next image itself), else 0.
int32_t ProbeFirstRow(ToolStream &stream, ImageFacts *image) {
    pxhost::RecordingHost &host = stream.host();
    // Only the row break is answered with 1, which is what keeps this Read to a single row. The
    // callback captures nothing, so it may stay set on the host after this function returns.
    host.breakResult = [](int32_t code) { return code == PX_BREAK_ROW ? 1 : 0; };
    host.events.clear();
    const int16_t status = host.Read();
    int32_t endBreak = 0;
    // The events were cleared before Read, so a break found here belongs to this row and not to
    // the section start.
    for (const pxhost::Event &e : host.events)
        if (e.kind == pxhost::Event::kBreak && (e.code == PX_BREAK_LAST_IMAGE || e.code == PX_BREAK_NEXT_IMAGE))
            endBreak = e.code;
    host.events.clear();
    // A failing status outweighs a break that was seen: the 0 returned makes Look move on by way
    // of SkipToNextImage.
    if (status != 0) {
        image->status = status;
        image->noDecoder = status == pxtiff::kCannotConvert;
        return 0;
    }
    return endBreak;
}

// What each command-line form does with the facts, as they come: a file's
// header, then its images one by one, then how its list ended. Nothing is
// kept from one image to the next, so a file of many large directories
// costs no more memory than one.
class Printer {
public:
    virtual ~Printer() = default;
    // Called once for every path, also for one that did not open. In that case neither Image nor
    // End follows.
    virtual void File(const FileFacts &f) = 0;
    virtual void Image(const FileFacts &f, const ImageFacts &i) = 0;
    virtual void End(const FileFacts &f) = 0;
};

// Walks one file and hands the facts to the printer as they are found. For each image the order is
// fixed: take the section's offset, read the directory with the tool's own code, start the
// section, read one row, print, then step on. The returned facts serve the caller for the exit
// code.
FileFacts Look(const std::string &path, const InfoOptions &options, Printer &printer) {
    FileFacts f;
    f.path = path;
    ToolStream stream;
    if (!stream.Open(path, options.wrapped, &f.problem)) {
        f.failed = true;
        printer.File(f);
        return f;
    }
    f.opened = true;
    StreamBlock *sb = stream.block();
    f.fileType = OpenInfoText(stream.host().openInfo);
    f.byteOrder = sb->byteOrder;
    f.version = stream.header().version;
    f.firstIfd = sb->firstIfd;
    f.base = sb->baseOffset;
    printer.File(f);

    // Offsets already listed. With a chain 8, 200, 8 the third insert fails, so two images are
    // shown and the list ends as a loop.
    std::set<uint32_t> shown;
    std::string lostNext;  // a next directory out of the file, named when the list ends
    for (;;) {
        const uint32_t ifd = stream.SectionIfd();
        if (!shown.insert(ifd).second) {
            f.endKind = "loop";
            f.endMessage = "directory at " + std::to_string(ifd) +
                           " comes back: the next-directory offsets form a loop; no further images";
            break;
        }
        // Tested before the count goes up, so exactly kMaxImages images are listed and the next
        // one ends the list. The loop test comes first, so a directory that returns at this point
        // is reported as a loop.
        if (f.images >= kMaxImages) {
            f.endKind = "images";
            f.endMessage = "more than " + std::to_string(kMaxImages) + " images; the rest are not listed";
            break;
        }
        ImageFacts image;
        std::string problem;
        // Comes before StartSection, so a directory that is cut off by the end of the file ends
        // the list here and the filter is not started on it. All values are loaded only for -v.
        if (!stream.ReadDirectoryAt(ifd, options.verbose ? Values::kAll : Values::kSummary, &image.dir,
                                    &problem)) {
            f.endKind = "directory";
            f.endMessage = problem;
            f.failed = true;
            break;
        }
        // Keeps the first lost offset found and carries on, since other directories may still be
        // pending. It is reported only when the list runs out; a loop, the limit or an unreadable
        // directory gives its own reason instead.
        if (lostNext.empty()) lostNext = stream.LostNext(image.dir);
        // Counted up first, so numbering starts at 1.
        image.number = ++f.images;
        image.ifd = ifd;
        image.resolution = ResolutionOf(image.dir);
        // Must come before the reads of sb->desc below, because starting the section is what makes
        // the description that of this image.
        const SectionSeen seen = stream.StartSection();
        const pxtiff::ImageDesc &d = sb->desc;
        image.width = d.ImageWidth();
        image.height = d.ImageLength();
        image.samples = d.SamplesPerPixel();
        image.bitsPerSample = d.BitsPerSample();
        // Without a bitmap header, as when the section is aborted early, the depth is worked out
        // instead: 3 samples of 8 bits give 24.
        image.bitsPerPixel = seen.headerSeen ? seen.source.header.bitsPerPixel : image.samples * image.bitsPerSample;
        image.photometric = d.Photometric();
        image.compression = d.Compression();
        image.strips = d.stripCount;
        pxtiff::TileGeometry tiles;
        // When the geometry cannot be worked out, the image keeps the plain count under strips and
        // tiles stays 0.
        if (pxtiff::IsTiled(d) && pxtiff::GetTileGeometry(d, &tiles)) {
            image.strips = 0;  // the tables hold tiles
            image.tiles = tiles.tiles;
            image.tileWidth = tiles.tileWidth;
            image.tileLength = tiles.tileLength;
        }
        if (seen.aborted) {
            image.refused = true;
            // Asked straight after the section start, while the description still holds the status
            // of this image.
            image.status = stream.RefusalStatus(ifd);
        }
        // Only an accepted image is probed. A refused one leaves endBreak at 0 and is left by
        // SkipToNextImage below.
        const int32_t endBreak = !seen.aborted && seen.headerSeen ? ProbeFirstRow(stream, &image) : 0;
        printer.Image(f, image);
        // The filter has already made the next directory its section. Calling SkipToNextImage here
        // as well would take another one off the stack, and an image would go unlisted; an image
        // of a single row is such a case.
        if (endBreak == PX_BREAK_NEXT_IMAGE) continue;
        // The order of the two tests matters: SkipToNextImage changes the filter's state, so it is
        // not called once the filter has said that this was the last image.
        if (endBreak == PX_BREAK_LAST_IMAGE || !stream.SkipToNextImage()) {
            if (!lostNext.empty()) {
                f.endKind = "directory";
                f.endMessage = lostNext;
                f.failed = true;
            }
            break;
        }
    }
    printer.End(f);
    return f;
}

// The byte order mark is one letter twice, 0x4D for M and 0x49 for I, so its value reads the same
// in either byte order.
const char *OrderText(uint16_t order) {
    return order == 0x4D4D ? "MM (big-endian)" : order == 0x4949 ? "II (little-endian)" : "unknown";
}

// Anything other than 1 and 3 is called inch, which is TIFF's default unit, so an odd value in the
// file also ends up there.
const char *UnitText(uint16_t unit) { return unit == 1 ? "none" : unit == 3 ? "centimetre" : "inch"; }

// The %g format keeps six significant digits and drops trailing zeros: 72 gives "72" and
// 118.110236 gives "118.11".
std::string Num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Tag, name, type and count in one string. A tag and a type that both lack a name still give a
// full label, for example "65000 (unknown) type 77 3".
std::string TagLabel(const TagEntry &e) {
    const char *name = TagName(e.tag);
    const char *type = TypeName(e.type);
    return std::to_string(e.tag) + " " + (name ? name : "(unknown)") + " " +
           (type ? type : "type " + std::to_string(e.type)) + " " + std::to_string(e.count);
}

// Writes the facts as indented lines on standard output. Whatever makes the file count as failed
// goes to standard error instead.
class TextPrinter : public Printer {
public:
    explicit TextPrinter(const InfoOptions &options) : options_(options) {}

    void File(const FileFacts &f) override {
        if (!f.opened) {
            std::fprintf(stderr, "pxtiff: %s: %s\n", f.path.c_str(), f.problem.c_str());
            return;
        }
        std::printf("%s: file type \"%s\", byte order %s, first directory at %u", f.path.c_str(), f.fileType.c_str(),
                    OrderText(f.byteOrder), f.firstIfd);
        if (f.base != 0) std::printf(", TIFF data at byte %u of the file", f.base);
        std::printf("\n");
    }

    void Image(const FileFacts &, const ImageFacts &i) override {
        // The depth is given as a total and as its parts, for example 24 bits per pixel (3 x 8
        // bits). This line stays open until the strips or tiles and the resolution have been
        // added.
        std::printf("  image %u (directory at %u): %u x %u, %u bit%s per pixel (%u x %u bits), %u sample%s, "
                    "photometric %u (%s), compression %u (%s), ",
                    i.number, i.ifd, i.width, i.height, i.bitsPerPixel, i.bitsPerPixel == 1 ? "" : "s", i.samples,
                    i.bitsPerSample, i.samples, i.samples == 1 ? "" : "s", i.photometric,
                    PhotometricName(i.photometric), i.compression, CompressionName(i.compression));
        if (i.tiles != 0)
            std::printf("%u tile%s of %u x %u", i.tiles, i.tiles == 1 ? "" : "s", i.tileWidth, i.tileLength);
        else
            std::printf("%u strip%s", i.strips, i.strips == 1 ? "" : "s");
        if (i.resolution.present)
            std::printf(", %s x %s pixels per %s", Num(i.resolution.x).c_str(), Num(i.resolution.y).c_str(),
                        i.resolution.unit == 1 ? "unit (no unit)" : UnitText(i.resolution.unit));
        std::printf("\n");
        // The layout tags the directory stores (the defaults go unsaid).
        const Layout l = LayoutOf(i.dir, i.photometric);
        std::string layout;
        auto add = [&](const std::string &part) { layout += (layout.empty() ? "" : ", ") + part; };
        // Tells a stored value from a default one, which look alike in Layout: planar is 1 in both
        // cases.
        auto has = [&](uint16_t tag) { return std::find(l.stored.begin(), l.stored.end(), tag) != l.stored.end(); };
        if (has(284)) add("PlanarConfiguration " + std::to_string(l.planar) + " (" + PlanarText(l.planar) + ")");
        if (has(266)) add("FillOrder " + std::to_string(l.fillOrder));
        if (has(338)) {
            std::string extra = "ExtraSamples";
            for (uint32_t v : l.extraSamples) extra += " " + std::to_string(v) + " (" + ExtraText(v) + ")";
            add(extra);
        }
        if (has(339)) {
            std::string format = "SampleFormat";
            for (uint32_t v : l.sampleFormat) format += " " + std::to_string(v) + " (" + FormatText(v) + ")";
            add(format);
        }
        // Tests the value and not the stored tag, so unlike the tags above a photometric 6 image
        // without the tag still shows its default 2 x 2.
        if (l.subH != 0) add("YCbCrSubSampling " + std::to_string(l.subH) + " x " + std::to_string(l.subV));
        if (!layout.empty()) std::printf("    layout: %s\n", layout.c_str());
        // The cases run from the most specific to the general, as all three may carry a nonzero
        // status: a refusal, a missing decoder, then any other failure of the first row.
        if (i.refused) {
            std::printf("    refused: %s\n", StatusText(i.status).c_str());
        } else if (i.noDecoder) {
            std::printf("    no decoder for compression %u (%s): its rows cannot be read (%s)\n", i.compression,
                        CompressionName(i.compression), StatusText(i.status).c_str());
        } else if (i.status != 0) {
            std::printf("    the first row fails: %s\n", StatusText(i.status).c_str());
        }
        if (options_.verbose) {
            std::printf("    tags of the directory at %u (%zu), next directory at %u:\n", i.ifd, i.dir.entries.size(),
                        i.dir.next);
            for (const TagEntry &e : i.dir.entries)
                std::printf("      %s: %s\n", TagLabel(e).c_str(), FormatValues(e).c_str());
        }
    }

    void End(const FileFacts &f) override {
        // Of the ways a list can end early, only "directory" counts as a failure, so only that one
        // is sent to standard error.
        if (f.endKind == "directory")
            std::fprintf(stderr, "pxtiff: %s: %s\n", f.path.c_str(), f.endMessage.c_str());
        else if (!f.endKind.empty())
            std::printf("  %s\n", f.endMessage.c_str());
        std::fflush(stdout);
    }

private:
    const InfoOptions &options_;
};

// Writes a whole value, so the caller must have written its key just before. The same holds for
// CodeJson.
void StatusJson(JsonWriter &j, int32_t status) {
    j.BeginObject().Key("code").Int(status).Key("message").String(pxtiff::StatusMessage(status)).EndObject();
}

void CodeJson(JsonWriter &j, uint32_t code, const char *name) {
    j.BeginObject().Key("code").Int(code).Key("name").String(name).EndObject();
}

// One element of the "tags" array. Unknown names are written as null, so the keys stay the same
// whether or not the tag is known.
void TagJson(JsonWriter &j, const TagEntry &e) {
    const char *name = TagName(e.tag);
    const char *type = TypeName(e.type);
    j.BeginObject().Key("tag").Int(e.tag).Key("name");
    if (name) j.String(name); else j.Null();
    j.Key("type").Int(e.type).Key("typeName");
    if (type) j.String(type); else j.Null();
    j.Key("count").Int(e.count);
    j.Key("values");
    // Null marks values that could not be had, which an empty array would not tell apart from a
    // tag without values.
    if (e.valuesMissing) {
        j.Null();
    } else if (e.type == 2) {
        // Type 2 is ASCII, which TIFF ends with a NUL. Only trailing NULs are dropped, so "abc"
        // with two of them becomes "abc" while a NUL between two strings stays.
        std::string text = e.text;
        while (!text.empty() && text.back() == '\0') text.pop_back();
        j.String(text);
    } else {
        j.BeginArray();
        for (double v : e.numbers) j.Number(v);
        j.EndArray();
    }
    // Written only when fewer numbers are held than the tag counts, such as 10 numbers for a count
    // of 500. A reader should take a missing key as false.
    if (e.count > e.numbers.size() && e.type != 2 && !e.valuesMissing) j.Key("valuesCut").Bool(true);
    j.Key("text").String(FormatValues(e));
    j.EndObject();
}

// One document for the run: {"files": [...], "failed": ...}, written out
// file by file (and image by image) as the facts come.
class JsonPrinter : public Printer {
public:
    // Opens the outer object and the "files" array, which stay open across all files until Finish
    // closes them.
    explicit JsonPrinter(const InfoOptions &options) : options_(options) {
        j_.BeginObject().Key("files").BeginArray();
    }

    // For a file that opened, this leaves its object and the "images" array open: Image adds the
    // elements and End closes both. A file that did not open gets a complete object here.
    void File(const FileFacts &f) override {
        j_.BeginObject().Key("path").String(f.path);
        if (!f.opened) {
            j_.Key("ok").Bool(false).Key("error").String(f.problem).EndObject();
            // The cause also goes to standard error, as without --json.
            std::fprintf(stderr, "pxtiff: %s: %s\n", f.path.c_str(), f.problem.c_str());
            Flush();
            return;
        }
        j_.Key("fileType").String(f.fileType);
        j_.Key("byteOrder").String(f.byteOrder == 0x4D4D ? "MM" : f.byteOrder == 0x4949 ? "II" : "unknown");
        j_.Key("version").Int(f.version);
        j_.Key("firstDirectory").Int(f.firstIfd);
        j_.Key("dataOffset").Int(f.base);
        j_.Key("images").BeginArray();
    }

    void Image(const FileFacts &, const ImageFacts &i) override {
        j_.BeginObject();
        j_.Key("number").Int(i.number).Key("directory").Int(i.ifd);
        j_.Key("width").Int(i.width).Key("height").Int(i.height);
        j_.Key("bitsPerPixel").Int(i.bitsPerPixel).Key("bitsPerSample").Int(i.bitsPerSample);
        j_.Key("samplesPerPixel").Int(i.samples);
        j_.Key("photometric");
        CodeJson(j_, i.photometric, PhotometricName(i.photometric));
        j_.Key("compression");
        CodeJson(j_, i.compression, CompressionName(i.compression));
        j_.Key("strips").Int(i.strips);
        const Layout l = LayoutOf(i.dir, i.photometric);
        // Written for each image, defaults included, where the text form shows only stored values.
        j_.Key("planarConfiguration").Int(l.planar).Key("fillOrder").Int(l.fillOrder);
        j_.Key("extraSamples").BeginArray();
        for (uint32_t v : l.extraSamples) j_.Int(v);
        j_.EndArray().Key("sampleFormat").BeginArray();
        for (uint32_t v : l.sampleFormat) j_.Int(v);
        j_.EndArray().Key("ycbcrSubSampling");
        if (l.subH != 0) {
            j_.BeginArray().Int(l.subH).Int(l.subV).EndArray();
        } else {
            j_.Null();
        }
        j_.Key("tiles");
        if (i.tiles != 0)
            j_.BeginObject().Key("count").Int(i.tiles).Key("width").Int(i.tileWidth).Key("length").Int(i.tileLength)
                .EndObject();
        else
            j_.Null();
        j_.Key("resolution");
        if (i.resolution.present) {
            j_.BeginObject().Key("x").Number(i.resolution.x).Key("y").Number(i.resolution.y);
            j_.Key("unit").String(UnitText(i.resolution.unit)).EndObject();
        } else {
            j_.Null();
        }
        j_.Key("refused").Bool(i.refused);
        // Also true for a refused image, whose first row was never tried. It is false only when
        // the probe found the compression to have no decoder.
        j_.Key("decoder").Bool(!i.noDecoder);
        j_.Key("status");
        StatusJson(j_, i.status);
        if (options_.verbose) {
            j_.Key("nextDirectory").Int(i.dir.next);
            j_.Key("tags").BeginArray();
            // Tags come in the order in which the tool's read holds them. Their values were loaded
            // in full because Look asks for all of them under the same option.
            for (const TagEntry &e : i.dir.entries) TagJson(j_, e);
            j_.EndArray();
        }
        j_.EndObject();
        Flush();
    }

    // Must follow File for the same path, since it closes what File opened.
    void End(const FileFacts &f) override {
        // File has already closed the object of a file that did not open, so closing again would
        // unbalance the document.
        if (!f.opened) return;
        j_.EndArray().Key("end");
        // Null means that the list ran to its natural end; the key itself is written either way.
        if (f.endKind.empty()) {
            j_.Null();
        } else {
            j_.BeginObject().Key("kind").String(f.endKind).Key("message").String(f.endMessage).EndObject();
        }
        j_.Key("ok").Bool(!f.failed).EndObject();
        if (f.endKind == "directory") std::fprintf(stderr, "pxtiff: %s: %s\n", f.path.c_str(), f.endMessage.c_str());
        Flush();
    }

    // To be called once, after the last file. Without it the array and the outer object stay open
    // and the output is not valid JSON.
    void Finish(bool failed) {
        j_.EndArray().Key("failed").Bool(failed).EndObject();
        Flush();
    }

private:
    // Takes the text gathered so far out of the writer and prints it. The nesting is still open at
    // most calls, so one piece alone is not a document, only all of them in a row.
    void Flush() {
        std::fputs(j_.Take().c_str(), stdout);
        std::fflush(stdout);
    }
    // Held by reference, as in TextPrinter, so the options must outlive the printer.
    const InfoOptions &options_;
    JsonWriter j_;
};

}  // namespace

// Runs Look over the paths one after another with a single printer. A file that fails sets the
// exit code but does not stop the rest.
int Info(const std::vector<std::string> &paths, const InfoOptions &options) {
    int result = kExitOk;
    TextPrinter text(options);
    JsonPrinter *json = nullptr;
    std::unique_ptr<JsonPrinter> jsonPrinter;
    if (options.json) {
        jsonPrinter = std::make_unique<JsonPrinter>(options);
        json = jsonPrinter.get();
    }
    // The cast gives both arms the abstract base type, so the reference binds to the chosen
    // printer itself.
    Printer &printer = json != nullptr ? static_cast<Printer &>(*json) : text;
    for (const std::string &path : paths)
        if (Look(path, options, printer).failed) result = kExitFailed;
    // Runs for an empty list of paths too, which gives an empty "files" array and "failed" false.
    if (json != nullptr) json->Finish(result != kExitOk);
    return result;
}

// Lists the filter's own decoder table in table order, so the list follows what is built in. It
// opens no file and returns kExitOk in both forms.
int ListCompressions(const InfoOptions &options) {
    uint32_t count = 0;
    const pxtiff::DecoderRow *rows = pxtiff::DecoderTable(&count);
    if (options.json) {
        JsonWriter j;
        j.BeginObject().Key("compressions").BeginArray();
        for (uint32_t i = 0; i < count; ++i) {
            // A row need not have a codec entry: the result is then null, written as null here and
            // left out of the text form below.
            const pxtiff::CodecEntry *codec = pxtiff::FindCodec(rows[i].compression);
            j.BeginObject().Key("code").Int(rows[i].compression).Key("name").String(CompressionName(rows[i].compression));
            j.Key("library");
            if (codec != nullptr) {
                j.String(codec->library);
            } else {
                j.Null();
            }
            j.EndObject();
        }
        j.EndArray().EndObject();
        std::fputs(j.Take().c_str(), stdout);
        return kExitOk;
    }
    std::printf("compressions this build reads:\n");
    for (uint32_t i = 0; i < count; ++i) {
        const pxtiff::CodecEntry *codec = pxtiff::FindCodec(rows[i].compression);
        std::printf("  %5u %s", rows[i].compression, CompressionName(rows[i].compression));
        if (codec != nullptr) std::printf(" (%s)", codec->library);
        std::printf("\n");
    }
    return kExitOk;
}

}  // namespace pxtool
