// muxora probe: runs the source's parser into a packer that only counts
// (and lists the frames), and prints what the stream holds, as text or as
// JSON.
#include <cstdio>
#include <string>

#include "commands.h"
#include "core/stage_table.h"
#include "detect.h"
#include "input_feed.h"
#include "source_frames.h"
#include "tool_common.h"

namespace muxora::tool {

namespace {

// "a\"b" with the escapes of RFC 8259.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* FrameTypeName(uint32_t type) {
    // Indexed by frame type, so the order has to match the FRAME_ constants; a type above
    // FRAME_PRIVATE is shown as unknown instead of reading past the table.
    constexpr const char* kNames[] = {"unknown", "I", "P", "B", "audio", "private"};
    return type <= FRAME_PRIVATE ? kNames[type] : kNames[0];
}

// Fields left at zero mean that there is no date. This is a plausibility test only: 31 February
// would pass.
bool HasDate(const FrameInfo& f) { return f.month >= 1 && f.month <= 12 && f.day != 0; }

// "2024-02-29 23:59:58.999", written into `text` (no allocation: frames are
// listed on the library's reader thread too).
struct DateText {
    explicit DateText(const FrameInfo& f) {
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", f.year, f.month, f.day, f.hour,
                      f.minute, f.second, f.millisecond);
    }
    // A normal date takes 23 characters and the terminator. The rest is room for field values out
    // of range, and snprintf cuts off whatever exceeds it.
    char text[48];
};

// The text is copied into the returned string before the temporary DateText goes away.
std::string DateOf(const FrameInfo& f) { return DateText(f).text; }

// What the frame list needs: the options, and whether the dates the parser
// gives are its own reading clock (no absolute time in the stream).
struct ListContext {
    // Not owned: RunProbe keeps the options, and this context, alive until the source has stopped.
    const ProbeOptions* options;
    bool readingDates;
};

// Lists a frame on standard output.
void ListFrame(const void* user, uint64_t index, uint32_t type, uint32_t length, const FrameInfo& f) {
    // The pointer is the context RunProbe gave to the CountingPacker along with this function; the
    // two have to be changed together.
    const ListContext& context = *static_cast<const ListContext*>(user);
    const ProbeOptions& options = *context.options;
    const unsigned long long n = index;
    const DateText date(f);
    // A date that is merely the parser's reading clock is treated as absent, so it is not shown as
    // the time of recording.
    const bool dated = HasDate(f) && !context.readingDates;
    if (options.json) {
        // The comma goes in front of each entry but the one with index 0, so none trails the last.
        // The quotes around the time are separate arguments, which lets a missing date appear as a
        // bare null. RunProbe prints the brackets around the list.
        std::printf("%s\n    {\"index\": %llu, \"type\": \"%s\", \"size\": %u, \"timeStamp\": %u, "
                    "\"frameNumber\": %u, \"time\": %s%s%s}",
                    n == 0 ? "" : ",", n, FrameTypeName(type), length, f.timeStamp, f.frameNumber,
                    dated ? "\"" : "", dated ? date.text : "null", dated ? "\"" : "");
        return;
    }
    std::printf("frame %llu: %s, %u bytes, time stamp %u ms, frame number %u%s%s\n", n, FrameTypeName(type),
                length, f.timeStamp, f.frameNumber, dated ? ", at " : "", dated ? date.text : "");
}

void PrintHeader(const MediaInfoHeader& h, bool json) {
    if (json) {
        // Ends with a comma because more members follow in the object that RunProbe has opened.
        std::printf("  \"header\": {\"systemFormat\": %u, \"systemFormatName\": %s, \"videoCodec\": %u, "
                    "\"videoCodecName\": %s, \"audioCodec\": %u, \"audioCodecName\": %s, "
                    "\"audioChannels\": %u, \"audioBitsPerSample\": %u, \"audioSampleRate\": %u, "
                    "\"audioBitRate\": %u},\n",
                    h.systemFormat, Json(FormatName(h.systemFormat)).c_str(), h.videoCodec,
                    Json(VideoCodecName(h.videoCodec)).c_str(), h.audioCodec,
                    Json(AudioCodecName(h.audioCodec)).c_str(), h.audioChannels, h.audioBitsPerSample,
                    h.audioSampleRate, h.audioBitRate);
        return;
    }
    std::printf("source header: systemFormat %u (%s), videoCodec 0x%04X (%s), audioCodec 0x%04X (%s)",
                h.systemFormat, FormatName(h.systemFormat), h.videoCodec, VideoCodecName(h.videoCodec),
                h.audioCodec, AudioCodecName(h.audioCodec));
    // The text form leaves out the audio details when there is no audio codec; the JSON form
    // prints them in any case, so its members stay the same.
    if (h.audioCodec != AC_NONE) {
        std::printf(", %u channel(s), %u bits, %u Hz, %u bit/s", h.audioChannels,
                    h.audioBitsPerSample, h.audioSampleRate, h.audioBitRate);
    }
    std::printf("\n");
}

void PrintCounts(const CountingPacker& c, const FramesBeforeKey& dropped, const std::string& note,
                 bool readingDates) {
    // The %llu conversions need unsigned long long, and uint64_t is a different type on some
    // platforms.
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("frames: I %llu, P %llu, B %llu, audio %llu, private %llu (%llu bytes)\n", n(c.counts[FRAME_I]),
                n(c.counts[FRAME_P]), n(c.counts[FRAME_B]), n(c.counts[FRAME_AUDIO]),
                n(c.counts[FRAME_PRIVATE]), n(c.bytes));
    if (dropped.total() != 0) std::printf("left out before the first I frame: %s\n", FramesByType(dropped).c_str());
    if (c.haveAny) std::printf("time stamps: first %u ms, last %u ms\n", c.firstTime, c.lastTime);
    if (c.haveVideo) {
        const FrameInfo& f = c.firstVideo;
        std::printf("picture: %ux%u%s, interval %.1f ms\n", f.width, f.height, f.interlaced ? " interlaced" : "",
                    static_cast<double>(f.frameInterval));
        const bool dated = HasDate(f) && !readingDates;
        std::printf("first frame at: %s\n",
                    dated ? DateOf(f).c_str() : "no absolute time in the stream");
    }
    // The note is shown here only when no frame was found, whereas the JSON form carries it
    // whenever there is one.
    if (!c.haveAny && !note.empty()) std::printf("note: %s\n", note.c_str());
}

// Finishes the object that RunProbe began, closing brace included, so it must run once and after
// everything else in the object. Values that are missing are written as null, so a reader finds
// the same members each time.
void PrintCountsJson(const CountingPacker& c, const FramesBeforeKey& dropped, const std::string& note,
                     const std::string& error, bool readingDates) {
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("  \"counts\": {\"i\": %llu, \"p\": %llu, \"b\": %llu, \"audio\": %llu, \"private\": %llu, "
                "\"bytes\": %llu},\n",
                n(c.counts[FRAME_I]), n(c.counts[FRAME_P]), n(c.counts[FRAME_B]), n(c.counts[FRAME_AUDIO]),
                n(c.counts[FRAME_PRIVATE]), n(c.bytes));
    const uint64_t* d = dropped.byType;
    std::printf("  \"leftOutBeforeFirstI\": {\"p\": %llu, \"b\": %llu, \"audio\": %llu, \"private\": %llu, "
                "\"unknown\": %llu},\n",
                n(d[FRAME_P]), n(d[FRAME_B]), n(d[FRAME_AUDIO]), n(d[FRAME_PRIVATE]), n(d[0]));
    if (c.haveAny) {
        std::printf("  \"timeStamps\": {\"first\": %u, \"last\": %u},\n", c.firstTime, c.lastTime);
    } else {
        std::printf("  \"timeStamps\": null,\n");
    }
    if (c.haveVideo) {
        const FrameInfo& f = c.firstVideo;
        std::printf("  \"picture\": {\"width\": %u, \"height\": %u, \"interlaced\": %s, \"intervalMs\": %.1f},\n",
                    f.width, f.height, f.interlaced ? "true" : "false", static_cast<double>(f.frameInterval));
        const bool dated = HasDate(f) && !readingDates;
        // The temporary string from Json lives until printf returns, so its c_str() stays valid
        // here.
        std::printf("  \"firstFrameTime\": %s,\n", dated ? Json(DateOf(f)).c_str() : "null");
    } else {
        std::printf("  \"picture\": null,\n  \"firstFrameTime\": null,\n");
    }
    std::printf("  \"note\": %s,\n  \"error\": %s\n}\n", note.empty() ? "null" : Json(note).c_str(),
                error.empty() ? "null" : Json(error).c_str());
}

}  // namespace

// Opens the input and detects its format, prints what the header says, then runs the parser into a
// CountingPacker and prints the totals. The JSON object is written piece by piece along the way,
// so the order of the print calls is the order of its members.
int RunProbe(const ProbeOptions& o, const StageTable& stages) {
    InputReader in;
    Detection d;
    std::string failure;
    const std::string name = o.input == "-" ? "standard input" : o.input;
    // A probe that ends before the frames still answers --json with one
    // object, its error member saying why.
    auto failEarly = [&](const std::string& message) {
        // Prints a whole object of its own, so it can serve only until the opening brace further
        // down has been printed. The format is null when detection did not get as far as naming
        // one.
        if (o.json) {
            std::printf("{\n  \"input\": %s,\n  \"format\": %s,\n  \"error\": %s\n}\n", Json(name).c_str(),
                        d.format.empty() ? "null" : Json(d.format).c_str(), Json(message).c_str());
            std::fflush(stdout);
        }
        return Fail(message);
    };
    if (!OpenAndDetect(stages.probes, o.input, o.from, &in, &d, &failure)) return failEarly(failure);
    SourceRun source;
    if (!source.Make(stages, d)) {
        return failEarly(name + ": no parser for " + d.format + ": " + ResultText(MUXORA_E_SUPPORT));
    }
    if (o.json) {
        std::printf("{\n  \"input\": %s,\n  \"format\": %s,\n  \"leadingHeader\": %s,\n", Json(name).c_str(),
                    Json(d.format).c_str(), d.leadingHeader ? "true" : "false");
    } else {
        std::printf("input: %s\nformat: %s\n40-byte header at the start: %s\n", name.c_str(), d.format.c_str(),
                    d.leadingHeader ? "yes" : "no");
    }
    PrintHeader(d.header, o.json);
    // Opened before the source starts, because ListFrame writes the entries while the parser runs.
    if (o.json && o.frames) std::printf("  \"frames\": [");
    // Declared ahead of the counter, which keeps its address. Without a source entry the dates are
    // taken as the stream's own.
    const ListContext context = {&o, d.source != nullptr && d.source->readingDates};
    // Without --frames the counter gets no callback and just adds up.
    CountingPacker counter(o.frames ? ListFrame : nullptr, &context);
    uint32_t rc = source.Start(d, o.input, SF_PS, &counter);
    // In file mode the library reads the named file itself and this thread waits for it; otherwise
    // the feeder reads from the reader opened above and hands the pieces to the parser.
    if (rc == MUXORA_OK && d.fileMode) {
        rc = source.WaitRead();
    } else if (rc == MUXORA_OK) {
        StreamFeeder feeder(in, d.source, SourceRun::Input, &source);
        // The callback after each piece has nothing to do and returns MUXORA_OK, so it does not
        // end the feed.
        rc = feeder.Run(kPieceBytes, [] { return MUXORA_OK; });
    }
    // Stops the source even after a failure and before any total is read. Its code counts only
    // when nothing failed earlier, so the first error is the one reported.
    const uint32_t stopped = source.Stop();
    if (rc == MUXORA_OK) rc = stopped;
    std::string error;
    if (rc != MUXORA_OK) error = "cannot read " + name + ": " + ResultText(rc);
    // The first cause found is kept: the parser's code, then a read error, then a file that
    // shrank, and last the lack of any frame. The shrink check applies only where this tool did
    // the reading.
    if (error.empty()) error = in.failure();
    if (error.empty() && !d.fileMode) error = in.ShrinkMessage();
    if (error.empty() && !counter.haveAny) error = name + ": no frame found";
    // With no frames the list closes on the same line as "[]"; otherwise the bracket goes on a
    // line of its own below the last entry.
    if (o.json && o.frames) std::printf("%s],\n", counter.frames() == 0 ? "" : "\n  ");
    const FramesBeforeKey dropped = source.DroppedBeforeKey();
    if (o.json) {
        PrintCountsJson(counter, dropped, d.note, error, context.readingDates);
    } else {
        PrintCounts(counter, dropped, d.note, context.readingDates);
    }
    std::fflush(stdout);
    // The totals are printed before the outcome is decided, so an input that failed midway still
    // shows what was found up to then.
    return error.empty() ? 0 : Fail(error);
}

}  // namespace muxora::tool
