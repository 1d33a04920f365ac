/*
 * Prepares streams, looks into MP4 bytes and drives the code under test for the MP4 tests. Raw
 * streams are cut at start codes into frames that carry a type and a presentation index, and
 * MakePeerFrames turns those indices into millisecond stamps and adds audio. Boxes are found by
 * slash-separated paths, either copied out or located as spans, which ReplaceBox needs to correct
 * the sizes of the enclosing boxes. The drivers run a parser directly or a whole transform through
 * the public interface, polling until it reports 100 percent, an error or a deadline passes.
 */
#include "formats/mp4/mp4_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/byte_io.h"
#include "formats/mp4/mp4_parser.h"

namespace muxora::testing {

void WriteWholeFile(const std::string& path, const Bytes& bytes) {
    // The stream is flushed and closed when it goes out of scope, so a caller can open the path as
    // soon as this returns.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Mp4DataPath(const std::string& name) {
    return std::string(MUXORA_TEST_DATA_DIR) + "/mp4/" + name;
}

namespace {

// Start codes of either length: (position of the code, length of the code).
std::vector<std::pair<size_t, size_t>> StartCodes(const Bytes& s) {
    std::vector<std::pair<size_t, size_t>> codes;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // A zero in front belongs to the code and not to the unit before it. In 00 00 00 01 67
            // the match is at 1 and (0, 4) is recorded, so the unit starts at 4.
            bool four = i > 0 && s[i - 1] == 0;
            codes.emplace_back(four ? i - 1 : i, four ? 4 : 3);
            i += 2;
        }
    }
    return codes;
}

}  // namespace

// A unit runs from behind its start code to the beginning of the next code or the end of the
// frame. Bytes before the first code are dropped.
std::vector<Bytes> NalUnits(const Bytes& frame) {
    std::vector<Bytes> units;
    auto codes = StartCodes(frame);
    for (size_t k = 0; k < codes.size(); ++k) {
        size_t begin = codes[k].first + codes[k].second;
        size_t end = k + 1 < codes.size() ? codes[k + 1].first : frame.size();
        units.emplace_back(frame.begin() + static_cast<long>(begin), frame.begin() + static_cast<long>(end));
    }
    return units;
}

// Keeps types 1 and 5, the slices of non-IDR and IDR pictures. Frames that differ only in
// parameter sets, delimiters or SEI therefore compare equal.
std::vector<Bytes> Slices(const Bytes& frame) {
    std::vector<Bytes> slices;
    for (const Bytes& u : NalUnits(frame)) {
        const uint32_t type = u[0] & 0x1F;
        if (type == 1 || type == 5) slices.push_back(u);
    }
    return slices;
}

std::vector<TestFrame> MjpegFrames(int count) {
    std::vector<TestFrame> frames;
    for (Bytes& picture : MakeMjpegPictures(count)) {
        // The size is read before the push, so the presentation index equals the position of the
        // picture.
        frames.push_back(TestFrame{std::move(picture), FRAME_I, static_cast<uint32_t>(frames.size())});
    }
    return frames;
}

// Returns all pictures in decode order followed by all audio frames; the caller has to interleave
// them. An unknown or absent codec adds no frames.
PeerFrames MakePeerFrames(const PeerCase& c, uint32_t startMs) {
    PeerFrames out;
    std::vector<TestFrame> video;
    if (c.videoCodec == VC_H264) {
        video = H264Fixture(c.fixture);
    } else if (c.videoCodec == VC_MPEG4) {
        video = SplitMpeg4Frames(ReadFileBytes(Mp4DataPath("mpeg4.m4v")));
    } else if (c.videoCodec == VC_MJPEG) {
        video = MjpegFrames(12);
    } else if (c.videoCodec == VC_MPEG2) {
        video = MakeMpeg2Frames(25, 2);
    }
    // 40 ms a picture is 25 pictures a second. With B frames the stamps go up and down, since the
    // index is the presentation order.
    for (const TestFrame& f : video) out.frames.push_back({f.data, f.type, startMs + 40 * f.presentation});
    out.videoFrames = static_cast<uint32_t>(video.size());
    // The length of the video decides how much audio is made; without video it is one second.
    out.seconds = video.empty() ? 1.0 : 0.04 * static_cast<double>(video.size());
    if (c.audioCodec == AC_AAC) {
        std::vector<Bytes> aac = MakeAacFrames(out.seconds, 1);
        for (size_t i = 0; i < aac.size(); ++i) {
            out.frames.push_back({aac[i], FRAME_AUDIO, static_cast<uint32_t>(startMs + i * 128)});
        }
        out.audioSeconds = 0.128 * static_cast<double>(aac.size());  // 1024 samples at 8000 Hz
    } else if (c.audioCodec == AC_MPEG) {
        // Layer III at 22050 Hz, 576 samples a frame, whatever the header says.
        std::vector<Bytes> mp3 = MakeMp3Frames(out.seconds, 22050, 32);
        for (size_t i = 0; i < mp3.size(); ++i) {
            // Multiplying before dividing keeps the rounding from adding up: frame 10 gets 261 ms,
            // while ten times the truncated 26 would give 260.
            out.frames.push_back({mp3[i], FRAME_AUDIO, static_cast<uint32_t>(startMs + i * 576 * 1000 / 22050)});
        }
        out.audioSeconds = 576.0 / 22050 * static_cast<double>(mp3.size());
    } else if (c.audioCodec == AC_G711U || c.audioCodec == AC_G711A) {
        const Bytes pcm = MakeG711(c.audioCodec == AC_G711U ? "mulaw" : "alaw", out.seconds);
        out.audioSeconds = static_cast<double>(pcm.size()) / 8000;
        // G.711 has one byte a sample, so 320 bytes are 40 ms at 8000 Hz. The last piece may be
        // shorter: 8100 bytes make 25 full frames and one of 100.
        for (size_t at = 0, i = 0; at < pcm.size(); at += 320, ++i) {
            const size_t n = std::min<size_t>(320, pcm.size() - at);
            out.frames.push_back({Bytes(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + n)),
                                  FRAME_AUDIO, static_cast<uint32_t>(startMs + i * 40)});
        }
    }
    return out;
}

std::vector<TestFrame> H264Fixture(const std::string& name) {
    // Names that begin with h264_ are passed on as they are; others are looked up next door, so
    // x264_4slice becomes ../mp4/x264_4slice.
    std::string relative = name.rfind("h264_", 0) == 0 ? name : "../mp4/" + name;
    std::vector<TestFrame> frames;
    for (AccessUnit& unit : LoadAccessUnits(relative)) {
        frames.push_back(TestFrame{std::move(unit.bytes), unit.frameType, unit.presentationIndex});
    }
    return frames;
}

// Headers gather in the current frame until a VOP (code 0xB6) arrives, so they belong to the
// picture that follows them. Headers after the last VOP are dropped.
std::vector<TestFrame> SplitMpeg4Frames(const Bytes& stream) {
    std::vector<TestFrame> frames;
    auto codes = StartCodes(stream);
    TestFrame current;
    bool hasVop = false;
    for (size_t k = 0; k < codes.size(); ++k) {
        size_t at = codes[k].first;
        size_t code = at + codes[k].second;
        size_t end = k + 1 < codes.size() ? codes[k + 1].first : stream.size();
        // A VOP is taken to be a single unit: whatever start code comes next closes the frame.
        if (hasVop) {
            frames.push_back(current);
            current = TestFrame{};
            hasVop = false;
        }
        if (stream[code] == 0xB6) {
            hasVop = true;
            // The coding type is the top two bits after the code: 0 is I, 1 is P, 2 is B; 3 is
            // counted as P.
            uint32_t codingType = stream[code + 1] >> 6;
            current.type = codingType == 0 ? FRAME_I : codingType == 2 ? FRAME_B : FRAME_P;
            // The index is the number of frames finished so far, so presentation follows decode
            // order and B pictures are not reordered.
            current.presentation = static_cast<uint32_t>(frames.size());
        }
        current.data.insert(current.data.end(), stream.begin() + static_cast<long>(at),
                            stream.begin() + static_cast<long>(end));
    }
    if (hasVop) frames.push_back(current);
    return frames;
}

std::vector<TestFrame> MakeMpeg2Frames(int count, int bFrames) {
    const std::string path = TempPath("made.m2v");
    // The pictures come in GOPs of 12, so more than 12 of them also exercise the step from one GOP
    // to the next in SplitMpeg2Frames.
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v " + std::to_string(count) +
               " -c:v mpeg2video -g 12 -bf " + std::to_string(bFrames) + " -f mpeg2video '" + path + "'");
    std::vector<TestFrame> frames = SplitMpeg2Frames(ReadFileBytes(path));
    unlink(path.c_str());
    return frames;
}

std::vector<TestFrame> SplitMpeg2Frames(const Bytes& stream) {
    std::vector<TestFrame> frames;
    auto codes = StartCodes(stream);
    TestFrame current;
    bool hasPicture = false;
    uint32_t gopStart = 0;  // frames before the GOP
    for (size_t k = 0; k < codes.size(); ++k) {
        size_t at = codes[k].first;
        size_t code = at + codes[k].second;
        size_t end = k + 1 < codes.size() ? codes[k + 1].first : stream.size();
        const uint8_t id = stream[code];
        // Unlike an MPEG-4 VOP, a picture here spans many start codes, because its extensions and
        // slices have their own. Only the next picture, sequence header or GOP header ends it.
        if (hasPicture && (id == 0x00 || id == 0xB3 || id == 0xB8)) {
            frames.push_back(current);
            current = TestFrame{};
            hasPicture = false;
        }
        // Has to come after the push above, so that the picture just closed is counted in the
        // start of the new GOP.
        if (id == 0xB8) gopStart = static_cast<uint32_t>(frames.size());
        if (id == 0x00 && code + 2 < stream.size()) {
            // ISO/IEC 13818-2, 6.2.3: temporal_reference (10 bits), picture_coding_type (3).
            hasPicture = true;
            const uint32_t temporal = uint32_t{stream[code + 1]} << 2 | stream[code + 2] >> 6;
            const uint32_t codingType = (stream[code + 2] >> 3) & 7u;
            current.type = codingType == 1 ? FRAME_I : codingType == 3 ? FRAME_B : FRAME_P;
            // The temporal reference starts again at 0 in each GOP: reference 2 in a GOP that
            // begins after 12 frames is presentation index 14.
            current.presentation = gopStart + temporal;
        }
        current.data.insert(current.data.end(), stream.begin() + static_cast<long>(at),
                            stream.begin() + static_cast<long>(end));
    }
    if (hasPicture) frames.push_back(current);
    return frames;
}

namespace {

// With a trak in the path, nth picks the track and counting starts again at 0 below it; otherwise
// it picks among the boxes of the last name. For moov/trak/mdia and nth 1 the first trak is passed
// over and the first mdia of the second is returned. Other names on the way take the first match,
// with no return to a later one.
bool Descend(ByteReader range, const std::string& path, int nth, Box* found) {
    size_t slash = path.find('/');
    std::string name = path.substr(0, slash);
    if (name.size() != 4) return false;
    char code[5] = {name[0], name[1], name[2], name[3], 0};
    uint32_t type = FourCc(code);
    BoxWalker walker(range);
    Box box;
    int seen = 0;
    while (walker.Next(&box)) {
        if (box.type != type) continue;
        if (slash == std::string::npos) {
            if (seen++ == nth) { *found = box; return true; }
            continue;
        }
        if (name == "trak" && seen++ != nth) continue;
        return Descend(box.body, path.substr(slash + 1), name == "trak" ? 0 : nth, found);
    }
    return false;
}

}  // namespace

// Returns a copy, which is empty both for a box that is not there and for one without a body.
Bytes FindBoxBody(const Bytes& file, const std::string& path, int nth) {
    Box box;
    if (!Descend(ByteReader(file.data(), file.size()), path, nth, &box)) return {};
    return Bytes(box.body.cursor(), box.body.cursor() + box.body.remaining());
}

Bytes FindBox(const Bytes& file, const std::string& path, int nth) {
    Box box;
    if (!Descend(ByteReader(file.data(), file.size()), path, nth, &box)) return {};
    // Steps back over the size and type, which counts on the short header of 8 bytes.
    const uint8_t* start = box.body.cursor() - 8;
    return Bytes(start, box.body.cursor() + box.body.remaining());
}

// Reads big-endian words from the given offset, such as 8 to pass a box header; one to three bytes
// left at the end are ignored.
std::vector<uint32_t> Words(const Bytes& body, size_t from) {
    std::vector<uint32_t> words;
    for (size_t i = from; i + 4 <= body.size(); i += 4) words.push_back(GetU32BE(&body[i]));
    return words;
}

// Stops at the first frame the packer refuses and returns its code. Frames go in by decode order,
// while the stamps follow the presentation index.
uint32_t FeedFrames(TargetPacker& packer, const std::vector<TestFrame>& frames,
                    uint32_t firstStamp, uint32_t step) {
    for (const TestFrame& f : frames) {
        FrameInfo info = VideoInfo(f.type, firstStamp + step * f.presentation);
        uint32_t rc = packer.InputFrame(f.data.data(), static_cast<uint32_t>(f.data.size()), &info);
        if (rc != MUXORA_OK) return rc;
    }
    return MUXORA_OK;
}

uint32_t ParseMp4File(const std::string& path, RecordingPacker* sink, uint32_t* percentResult,
                      uint32_t videoCodec) {
    Mp4Parser parser;
    EXPECT_EQ(parser.Init(), MUXORA_OK);
    std::vector<uint8_t> header = MakeMediaInfo(SF_MP4, videoCodec);
    parser.SetMediaInfo(header.data(), SF_PS);
    return RunFileParser(parser, path, sink, percentResult);
}

uint32_t RunFileParser(SourceParser& parser, const std::string& path, RecordingPacker* sink,
                       uint32_t* percentResult, std::vector<uint32_t>* percents) {
    parser.SetTargetPacker(sink);
    sink->state = STAGE_RUNNING;
    uint32_t rc = parser.OpenSourceFile(path.c_str());
    // A failed opening is thus reported in percentResult too, and the parser is then neither
    // started nor stopped.
    uint32_t answer = rc;
    if (rc == MUXORA_OK) {
        parser.Start(STAGE_RUNNING);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            uint32_t percent = 0;
            answer = parser.GetPercent(&percent);
            // Only successful answers are recorded, the final 100 included, so a caller can check
            // how progress ran.
            if (percents && answer == MUXORA_OK) percents->push_back(percent);
            if (answer != MUXORA_OK || percent == 100) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "parser did not finish " << path;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Also reached after an error or the deadline, and before the caller gets to look at what
        // the sink recorded.
        parser.Stop();
    }
    if (percentResult) *percentResult = answer;
    return rc;
}

Bytes ConvertFile(const MediaInfoHeader& source, uint32_t target, const std::string& input,
                  const char* output) {
    TransformParams params{&source, MUXORA_HEADER_SIZE, target, 5120};
    MUXORA_HANDLE handle = nullptr;
    EXPECT_EQ(ZTL_MUXORA_Create(&handle, &params), MUXORA_OK);
    // The callback writes into this object, so it has to live until the handle is released below.
    Capture capture;
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(handle, &Capture::Callback, capture.user()),
              MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(handle, input.c_str(), output), MUXORA_OK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint32_t percent = 0;
    uint32_t rc = MUXORA_OK;
    // The loop ends on an error, at 100 percent or after 30 seconds. The checks that follow tell
    // these apart: a timeout leaves rc good but percent below 100.
    while ((rc = ZTL_MUXORA_GetTransPercent(handle, &percent)) == MUXORA_OK && percent < 100 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(rc, MUXORA_OK);
    EXPECT_EQ(percent, 100u);
    EXPECT_EQ(ZTL_MUXORA_Stop(handle), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(handle), MUXORA_OK);
    return capture.Stream();
}

void ConvertStream(const MediaInfoHeader& source, uint32_t target, const Bytes& input,
                   const char* output) {
    TransformParams params{&source, MUXORA_HEADER_SIZE, target, 5120};
    MUXORA_HANDLE handle = nullptr;
    ASSERT_EQ(ZTL_MUXORA_Create(&handle, &params), MUXORA_OK);
    // No input path is given, because the data is pushed in through InputData.
    EXPECT_EQ(ZTL_MUXORA_Start(handle, nullptr, output), MUXORA_OK);
    // Feeds pieces of 64 KB with a shorter last one: 150000 bytes go in as 65536, 65536 and 18928.
    for (size_t at = 0; at < input.size(); at += 65536) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, input.size() - at));
        EXPECT_EQ(ZTL_MUXORA_InputData(handle, INPUT_STREAM, input.data() + at, n), MUXORA_OK);
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(handle), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(handle), MUXORA_OK);
}


}  // namespace muxora::testing

namespace muxora::testing {

// Follows the same rule for nth as Descend, but records the start and size of each box on the way,
// outermost first. If one name is not found, the whole result is empty and not a partial chain.
std::vector<BoxSpan> BoxChain(const Bytes& file, const std::string& path, int nth) {
    std::vector<BoxSpan> chain;
    std::string rest = path;
    size_t from = 0, to = file.size();
    int pick = nth;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        char code[5] = {name[0], name[1], name[2], name[3], 0};
        BoxWalker walker(ByteReader(file.data() + from, to - from));
        Box box;
        int seen = 0;
        bool found = false;
        bool counted = rest.empty() || name == "trak";
        while (walker.Next(&box)) {
            if (box.type != FourCc(code)) continue;
            if (counted && seen++ != pick) continue;
            size_t start = static_cast<size_t>(box.body.cursor() - file.data()) - 8;
            chain.push_back({start, box.body.remaining() + 8});
            // Narrows the search to the body of the box just found, as offsets into the file.
            from = start + 8;
            to = start + 8 + box.body.remaining();
            found = true;
            break;
        }
        if (!found) return {};
        if (name == "trak") pick = 0;
    }
    return chain;
}

// Swaps the last box of the path for the replacement, which must be a complete box with its own
// header. Only the sizes of the enclosing boxes are corrected; chunk offsets stored in the file
// keep their values.
bool ReplaceBox(Bytes* file, const std::string& path, const Bytes& replacement, int nth) {
    std::vector<BoxSpan> chain = BoxChain(*file, path, nth);
    if (chain.empty()) return false;
    BoxSpan target = chain.back();
    // Signed, since the replacement may be the shorter one: 20 bytes in place of 28 give -8, and a
    // parent of 100 becomes 92.
    int64_t delta = static_cast<int64_t>(replacement.size()) - static_cast<int64_t>(target.size);
    file->erase(file->begin() + static_cast<long>(target.start),
                file->begin() + static_cast<long>(target.start + target.size));
    file->insert(file->begin() + static_cast<long>(target.start), replacement.begin(), replacement.end());
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        // The pointer is taken after erase and insert, which may move the buffer. The recorded
        // starts still hold, because the enclosing boxes begin before the replaced bytes.
        uint8_t* size = file->data() + chain[i].start;
        PutU32BE(size, static_cast<uint32_t>(GetU32BE(size) + delta));
    }
    return true;
}

}  // namespace muxora::testing
