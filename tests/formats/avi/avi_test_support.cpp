/*
 * Builds expected bytes for AVI tests, looks up chunks in finished files and runs the real parser
 * over a file. The small byte makers each return a piece, and `Join` lays the pieces end to end.
 * Chunk lookup reads the raw bytes with its own walk instead of the chunk walker under test, so an
 * error there cannot hide itself. A parser run leaves its frames in the caller's recording packer,
 * and the two filters at the end split that recording into picture and audio frames.
 */
#include "formats/avi/avi_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "formats/avi/avi_parser.h"
#include "support/frame_infos.h"

namespace muxora::testing {

// The array reference of length 5 lets only four-character literals compile; the terminating zero
// is left out of the result.
Bytes Code(const char (&code)[5]) { return Bytes(code, code + 4); }

Bytes Le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

namespace {

bool IsList(uint32_t code) { return code == RiffCode("LIST") || code == RiffCode("RIFF"); }

// Walks the chunks between `from` and `to` at one level and calls itself for the next path part.
// Lists are matched by the type after their header, plain chunks by their id and only as the last
// part. The first list entered decides the result: if the rest of the path is not in it, later
// lists of the same type are not tried.
bool Descend(const Bytes& file, size_t from, size_t to, const std::string& path, int nth,
             FoundChunk* out) {
    size_t slash = path.find('/');
    std::string name = path.substr(0, slash);
    bool last = slash == std::string::npos;
    int seen = 0;
    for (size_t at = from; at + 8 <= to;) {
        uint32_t code = GetU32LE(&file[at]);
        uint32_t size = GetU32LE(&file[at + 4]);
        size_t end = at + 8 + size;
        // A chunk reaching past its parent ends the search as not found. The check also keeps the
        // read of the list type below within the range.
        if (end > to) return false;
        std::string id(reinterpret_cast<const char*>(&file[at]), 4);
        if (IsList(code) && size >= 4) {
            std::string type(reinterpret_cast<const char*>(&file[at + 8]), 4);
            if (type == name) {
                // `nth` counts only the last part of the path or `strl`; other lists, such as
                // `hdrl`, are entered at their first appearance. For "hdrl/strl/strf" with `nth`
                // 1, the second `strl` is entered and `nth` drops to 0, so its first `strf` is the
                // answer.
                bool counted = last || name == "strl";
                if (!counted || seen++ == nth) {
                    if (last) {
                        *out = FoundChunk{at, size, true};
                        return true;
                    }
                    return Descend(file, at + 12, end, path.substr(slash + 1), name == "strl" ? 0 : nth, out);
                }
            }
        } else if (id == name && last && seen++ == nth) {
            *out = FoundChunk{at, size, true};
            return true;
        }
        // Chunks start at even distances, so an odd size is followed by one pad byte that the size
        // does not count.
        at = end + (size & 1u);
    }
    return false;
}

}  // namespace

// The search starts behind the 12 bytes of RIFF, size and form type and ends at the RIFF size or
// the end of the file, whichever comes first. A file too short for that head gives `found` false.
FoundChunk FindChunk(const Bytes& file, const std::string& path, int nth) {
    FoundChunk found;
    if (file.size() < 12) return found;
    Descend(file, 12, std::min<size_t>(file.size(), 8 + GetU32LE(&file[4])), path, nth, &found);
    return found;
}

Bytes AviTestHeader(uint32_t videoCodec, uint32_t audioCodec, uint32_t channels,
                    uint32_t sampleRate, uint32_t bitRate) {
    Bytes header = MakeMediaInfo(SF_PS, videoCodec, audioCodec);
    header[14] = static_cast<uint8_t>(channels);
    // This byte follows the codec alone: 16 for `AC_MPEG`, 8 for everything else, including no
    // audio.
    header[15] = audioCodec == AC_MPEG ? 16 : 8;
    PutU32LE(&header[16], sampleRate);
    PutU32LE(&header[20], bitRate);
    return header;
}

FrameInfo AviVideoInfo(uint32_t type, uint32_t timeStamp, float interval, uint32_t width,
                       uint32_t height) {
    return VideoInfo(type, timeStamp, width, height, interval);
}

FrameInfo AviAudioInfo(uint32_t timeStamp) { return AudioInfo(timeStamp); }

uint32_t ParseAviFile(const std::string& path, RecordingPacker* sink, uint32_t* percentResult,
                      uint32_t audioCodec) {
    AviParser parser;
    EXPECT_EQ(parser.Init(), MUXORA_OK);
    std::vector<uint8_t> header = MakeMediaInfo(SF_AVI, VC_H264, audioCodec);
    parser.SetMediaInfo(header.data(), SF_PS);
    parser.SetTargetPacker(sink);
    // Set by hand before the file is opened, because the parser may deliver frames from then on.
    sink->state = STAGE_RUNNING;
    uint32_t rc = parser.OpenSourceFile(path.c_str());
    uint32_t answer = rc;
    if (rc == MUXORA_OK) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            uint32_t percent = 0;
            answer = parser.GetPercent(&percent);
            if (answer != MUXORA_OK || percent == 100) break;
            // The time limit leaves the loop with `break` rather than returning, so the parser is
            // still stopped below.
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "parser did not finish " << path;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        parser.Stop();
    }
    // If the open failed, no percentage was asked for and the caller gets the open result here
    // too.
    if (percentResult) *percentResult = answer;
    return rc;
}

std::vector<RecordedFrame> VideoFrames(const std::vector<RecordedFrame>& frames) {
    std::vector<RecordedFrame> out;
    for (const RecordedFrame& f : frames) {
        if (f.info.frameType != FRAME_AUDIO) out.push_back(f);
    }
    return out;
}

std::vector<RecordedFrame> AudioFrames(const std::vector<RecordedFrame>& frames) {
    std::vector<RecordedFrame> out;
    for (const RecordedFrame& f : frames) {
        if (f.info.frameType == FRAME_AUDIO) out.push_back(f);
    }
    return out;
}

}  // namespace muxora::testing
