// Mp4Parser: our own files read back frame for frame, merged samples, and
// broken files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "formats/mp4/mp4_packer.h"
#include "formats/mp4/mp4_parser.h"
#include "formats/mp4/mp4_test_support.h"

namespace muxora::testing {
namespace {

// Ends in a slash so that a box name can be appended directly, as in kStbl + "stsz". The path
// names no track; where Patch32 takes it, nth chooses between them, 0 being the video track of our
// own files and 1 the audio track.
const char kStbl[] = "moov/trak/mdia/minf/stbl/";

// Packs frames (stamps 40 ms apart in presentation order) into a file.
void PackFile(const std::string& path, uint32_t videoCodec, const std::vector<TestFrame>& frames,
              uint32_t audioCodec = 0) {
    Mp4Packer packer;
    Bytes header = MakeMediaInfo(SF_PS, videoCodec, audioCodec);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    ASSERT_EQ(FeedFrames(packer, frames), MUXORA_OK);
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
}

// Takes bare units, without start codes, and writes 00 00 00 01 in front of each. A fixture may
// separate its units with three-byte codes; splitting it and joining it again here gives the form
// the parser's output is compared with.
Bytes WithFourByteStartCodes(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// What a key frame looks like after the trip: the parameter sets of avcC,
// then the units behind the frame's leading delimiter and parameter sets;
// other frames keep all their units. Every unit behind a four-byte code.
Bytes ExpectedFrame(const TestFrame& frame, const std::vector<Bytes>& parameterSets) {
    std::vector<Bytes> units = NalUnits(frame.data);
    // Pictures that are not key frames get no parameter sets added, so the expectation is the same
    // units with their start codes made uniform.
    if (frame.type != FRAME_I) return WithFourByteStartCodes(units);
    std::vector<Bytes> out = parameterSets;
    size_t first = 0;
    while (first < units.size()) {
        // The low five bits of the first byte are the H.264 unit type: 7 is an SPS, 8 a PPS, 9 an
        // access unit delimiter. The loop ends at the first other type, so for units 9, 7, 8, 6, 5
        // it drops three and keeps 6 and 5. A parameter set behind that point would stay in the
        // frame.
        uint32_t type = units[first][0] & 0x1F;
        if (type != 7 && type != 8 && type != 9) break;
        ++first;
    }
    out.insert(out.end(), units.begin() + static_cast<long>(first), units.end());
    return WithFourByteStartCodes(out);
}

// Reads the sets from the first frame alone, so it fits fixtures whose sets do not change later.
// Going through the units once per type puts each SPS before each PPS, whatever their order in the
// frame. Repeated sets are not filtered out, and an empty frame list makes at(0) throw.
std::vector<Bytes> ParameterSets(const std::vector<TestFrame>& frames) {
    std::vector<Bytes> sets;
    for (uint32_t wanted : {7u, 8u}) {
        for (const Bytes& u : NalUnits(frames.at(0).data)) {
            if ((u[0] & 0x1Fu) == wanted) sets.push_back(u);
        }
    }
    return sets;
}

TEST(Mp4Parser, H264ComesBackFrameForFrame) {
    for (const char* fixture : {"x264_4slice", "h264_nob", "h264_b"}) {
        SCOPED_TRACE(fixture);
        std::vector<TestFrame> frames = H264Fixture(fixture);
        std::string path = TempPath(std::string(fixture) + "_trip.mp4");
        PackFile(path, VC_H264, frames);
        RecordingPacker sink;
        uint32_t percentResult = 0;
        ASSERT_EQ(ParseMp4File(path, &sink, &percentResult), MUXORA_OK);
        EXPECT_EQ(percentResult, MUXORA_OK);
        // An ASSERT, because the loop below indexes both vectors with the same i and would read
        // past the shorter one.
        ASSERT_EQ(sink.frames.size(), frames.size());
        std::vector<Bytes> sets = ParameterSets(frames);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(sink.frames[i].info.frameType, frames[i].type) << "frame " << i;
            EXPECT_EQ(sink.frames[i].data, ExpectedFrame(frames[i], sets)) << "frame " << i;
            EXPECT_EQ(sink.frames[i].info.interlaced, 0u);
        }
        // With stamps 40 ms apart in presentation order, the frame at index 5 has stamp 5 * 40 =
        // 200 where file order and presentation order agree. The checks in this block rest on
        // that, and h264_b is kept out of them.
        if (std::string(fixture) != "h264_b") {
            // The stamp is each sample's presentation time: 0, 40, ...
            EXPECT_EQ(sink.frames[0].info.timeStamp, 0u);
            EXPECT_EQ(sink.frames[5].info.timeStamp, 200u);
            EXPECT_FLOAT_EQ(sink.frames[0].info.frameInterval, 40.0f);
            EXPECT_EQ(sink.frames[0].info.width, 176u);
            EXPECT_EQ(sink.frames[0].info.height, 144u);
        }
        unlink(path.c_str());
    }
}

// Every parameter set of avcC goes in front of every key frame.
TEST(Mp4Parser, AllParameterSetsPrecedeKeyFrames) {
    // The unit types follow from the low five bits: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), 0x65
    // gives 5 (IDR slice) and 0x41 gives 1 (other slice). The two PPS differ in content, so both
    // have to be kept.
    const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40, 0x5A, 0x12};
    const Bytes pps0 = {0x68, 0xCE, 0x38, 0x80};
    const Bytes pps1 = {0x68, 0x53, 0xE3, 0x88};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
    const Bytes slice = {0x41, 0x9A, 0x02, 0x04, 0x55};
    std::vector<TestFrame> frames = {
        {WithFourByteStartCodes({sps, pps0, idr}), FRAME_I, 0},
        {WithFourByteStartCodes({slice}), FRAME_P, 1},
        {WithFourByteStartCodes({sps, pps1, idr}), FRAME_I, 2},
    };
    std::string path = TempPath("sets.mp4");
    PackFile(path, VC_H264, frames);
    RecordingPacker sink;
    ASSERT_EQ(ParseMp4File(path, &sink), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), 3u);
    // pps1 first turns up in the third frame, yet it is expected in front of the first one too:
    // the sets belong to the file as a whole, not to the frame that brought them. The SPS was sent
    // twice with the same bytes and is expected once.
    EXPECT_EQ(sink.frames[0].data, WithFourByteStartCodes({sps, pps0, pps1, idr}));
    EXPECT_EQ(sink.frames[1].data, WithFourByteStartCodes({slice}));
    EXPECT_EQ(sink.frames[2].data, WithFourByteStartCodes({sps, pps0, pps1, idr}));
    unlink(path.c_str());
}

TEST(Mp4Parser, Mpeg4ComesBackFrameForFrame) {
    std::vector<TestFrame> frames = SplitMpeg4Frames(ReadFileBytes(Mp4DataPath("mpeg4.m4v")));
    std::string path = TempPath("mpeg4_trip.mp4");
    PackFile(path, VC_MPEG4, frames);
    RecordingPacker sink;
    // The codec is passed on here because the tests that leave this argument out read H.264.
    // MPEG-4 frames are compared byte for byte with what went in: no start codes are rewritten and
    // nothing is put in front of key frames.
    ASSERT_EQ(ParseMp4File(path, &sink, nullptr, VC_MPEG4), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(sink.frames[i].info.frameType, frames[i].type) << "frame " << i;
        EXPECT_EQ(sink.frames[i].data, frames[i].data) << "frame " << i;
    }
    unlink(path.c_str());
}

// Builds the expected result of a merge: the bytes of the second sample follow those of the first
// with nothing between, each part keeping its own start code.
Bytes Join(const Bytes& first, const Bytes& second) {
    Bytes out = first;
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// A sample of zero duration joins the sample behind it only when that one
// goes on with the same picture (a later slice); whole pictures of one
// stamp stay apart, also at the end.
TEST(Mp4Parser, ZeroDurationSamplesMergeOnlyWithTheRestOfTheirPicture) {
    const Bytes a = {0xFF, 0xD8, 0x0A, 0xFF, 0xD9}, b = {0xFF, 0xD8, 0x0B, 0xFF, 0xD9};
    const Bytes c = {0xFF, 0xD8, 0x0C, 0xFF, 0xD9};
    // IDR slice with first_mb_in_slice 0 (ue "1"), a slice of the same
    // picture at macroblock 5 (ue "00110"), the next picture's slice.
    const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
    const Bytes rest = {0, 0, 0, 1, 0x41, 0x30, 0x84, 0x22};
    const Bytes next = {0, 0, 0, 1, 0x41, 0x9A, 0x84, 0x23};
    struct Case {
        const char* what;
        uint32_t videoCodec;
        std::vector<TestFrame> in;
        // One stamp per input sample; the distance to the following stamp makes the duration.
        // Stamps 0, 0, 40, 40, 80 give durations 0, 40, 0, 40 for the first four, so a zero
        // duration occurs twice in the middle. In the second case, 0, 40, 40, the zero duration
        // belongs to the sample just before the last.
        std::vector<uint32_t> stamps;
        std::vector<Bytes> frames;  // what comes out
        // One value per output frame, not per input sample. The H.264 case expects 1 for the
        // merged picture and also for `next`, which came from a single sample; the Motion JPEG
        // cases expect 0 throughout, because nothing is merged there.
        std::vector<uint32_t> interlaced;
    } cases[] = {
        {"pictures of one stamp", VC_MJPEG,
         {{a, FRAME_I, 0}, {b, FRAME_I, 0}, {c, FRAME_I, 0}, {a, FRAME_I, 0}, {b, FRAME_I, 0}},
         {0, 0, 40, 40, 80}, {a, b, c, a, b}, {0, 0, 0, 0, 0}},
        {"one stamp at the end", VC_MJPEG, {{a, FRAME_I, 0}, {b, FRAME_I, 0}, {c, FRAME_I, 0}},
         {0, 40, 40}, {a, b, c}, {0, 0, 0}},
        {"a later slice of the picture", VC_H264,
         {{idr, FRAME_I, 0}, {rest, FRAME_P, 0}, {next, FRAME_P, 0}}, {0, 0, 40},
         {Join(idr, rest), next}, {1, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string path = TempPath("merge.mp4");
        Mp4Packer packer;
        Bytes header = MakeMediaInfo(SF_PS, k.videoCodec);
        ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
        ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
        for (size_t i = 0; i < k.in.size(); ++i) {
            // Frames are fed by hand so that the stamps can repeat. The third field of TestFrame
            // is not used in this loop; the time comes from k.stamps.
            FrameInfo info = VideoInfo(k.in[i].type, k.stamps[i]);
            const Bytes& d = k.in[i].data;
            ASSERT_EQ(packer.InputFrame(d.data(), static_cast<uint32_t>(d.size()), &info), MUXORA_OK);
        }
        ASSERT_EQ(packer.Stop(), MUXORA_OK);
        RecordingPacker sink;
        ASSERT_EQ(ParseMp4File(path, &sink, nullptr, k.videoCodec), MUXORA_OK);
        ASSERT_EQ(sink.frames.size(), k.frames.size());
        for (size_t i = 0; i < k.frames.size(); ++i) {
            EXPECT_EQ(sink.frames[i].data, k.frames[i]) << i;
            EXPECT_EQ(sink.frames[i].info.interlaced, k.interlaced[i]) << i;
            // Numbers start at 1 and count the frames handed on, not the samples read: the three
            // H.264 samples come out as frames 1 and 2.
            EXPECT_EQ(sink.frames[i].info.frameNumber, i + 1) << i;
        }
        if (k.videoCodec == VC_H264) {
            // The merged picture is made of a FRAME_I sample and a FRAME_P sample and has to keep
            // the type of the first; otherwise a key frame would be lost.
            EXPECT_EQ(sink.frames[0].info.frameType, FRAME_I);
        }
        unlink(path.c_str());
    }
}

// A small file of ours to break: H.264 with a G.711 track.
Bytes SmallFile() {
    std::string path = TempPath("small.mp4");
    std::vector<TestFrame> frames = H264Fixture("h264_nob");
    frames.resize(4);
    Mp4Packer packer;
    Bytes header = MakeMediaInfo(SF_PS, VC_H264, AC_G711U);
    // Bytes 16 to 19 of the media info header hold the audio sample rate, little-endian.
    PutU32LE(&header[16], 8000);
    // Return codes are not looked at here, and ASSERT macros could not be used in a function that
    // returns a value. A failure in packing shows up in RefusesBrokenFiles, whose first case
    // expects this file to parse without error.
    packer.SetMediaInfo(header.data(), 0);
    packer.OpenTargetFile(path.c_str());
    FeedFrames(packer, frames);
    // One byte is one G.711 sample, so 320 bytes at 8000 Hz last 40 ms.
    Bytes pcm(320, 0x55);
    FrameInfo audio = AudioInfo(0);
    packer.InputFrame(pcm.data(), 320, &audio);
    packer.Stop();
    Bytes file = ReadFileBytes(path);
    unlink(path.c_str());
    return file;
}

// Overwrites a big-endian word in place, so no box changes its size and the offsets elsewhere stay
// valid. bodyOffset counts from behind the 8-byte box header and includes the version and flags
// word. For stsd, offset 12 skips version and flags (4), entry count (4) and entry size (4) and
// lands on the coding name of the first entry.
void Patch32(Bytes* file, const std::string& path, size_t bodyOffset, uint32_t value, int nth = 0) {
    std::vector<BoxSpan> chain = BoxChain(*file, path, nth);
    ASSERT_FALSE(chain.empty()) << path;
    PutU32BE(file->data() + chain.back().start + 8 + bodyOffset, value);
}

// The first trak stays as it is and `copies` clones of it follow directly behind, each with its
// handler type replaced. SmallFile has two tracks, so one copy makes three and four copies make
// six.
Bytes Duplicated(const Bytes& file, int copies, uint32_t handler) {
    Bytes trak = FindBox(file, "moov/trak");
    Bytes more = trak;
    for (int i = 0; i < copies; ++i) {
        Bytes copy = trak;
        std::vector<BoxSpan> hdlr = BoxChain(copy, "trak/mdia/hdlr");
        // Offset 16 from the start of hdlr is the handler type: 8 bytes of box header, 4 of
        // version and flags, 4 of a predefined field. Patch32 reaches the same word as body offset
        // 8, since it adds the header itself.
        PutU32BE(copy.data() + hdlr.back().start + 16, handler);
        more.insert(more.end(), copy.begin(), copy.end());
    }
    Bytes out = file;
    ReplaceBox(&out, "moov/trak", more);
    return out;
}

TEST(Mp4Parser, RefusesBrokenFiles) {
    const Bytes good = SmallFile();
    struct Case {
        const char* what;
        Bytes file;
        uint32_t expected;
        // Null means that the case checks the return codes alone and leaves the text open.
        const char* problem = nullptr;  // what DescribeFile names, where it names it
    };
    std::vector<Case> cases;
    cases.push_back({"our file", good, MUXORA_OK});
    {
        // The good file is copied to the end of the buffer and so begins at 0x200000 + 16, just
        // beyond the range searched. It is complete, so its position is the sole reason for the
        // refusal.
        Bytes f(0x200000 + 16 + good.size(), 0x11);
        std::copy(good.begin(), good.end(), f.end() - static_cast<long>(good.size()));
        cases.push_back({"ftyp behind 2 MiB", f, MUXORA_E_FILE, "no file type box in its first 2 MiB"});
    }
    {
        Bytes f(good.begin(), good.begin() + 20);
        // The size word 0x00300000 claims 3 MiB for the moov, while the box gets 0x1000 bytes in
        // all before the file ends.
        Bytes moov = {0x00, 0x30, 0x00, 0x00, 'm', 'o', 'o', 'v'};
        moov.resize(0x1000, 0);
        f.insert(f.end(), moov.begin(), moov.end());
        cases.push_back({"moov past the end of the file", f, MUXORA_E_FILE,
                         "its moov box runs past the end of the file: the file was cut short"});
    }
    {
        Bytes f = good;
        Patch32(&f, "moov/trak/mdia/hdlr", 8, FourCc("text"));
        cases.push_back({"text track", f, MUXORA_E_FILE});
    }
    {
        Bytes f = good;
        // Turns the video track into a hint track and leaves the audio track alone: the file still
        // has a track that could be read, but no pictures.
        Patch32(&f, "moov/trak/mdia/hdlr", 8, FourCc("hint"), 0);
        cases.push_back({"no video track", f, MUXORA_E_FILE, "it has no video track"});
    }
    {
        Bytes f = good;
        // Body offset 12 of stsc is the samples-per-chunk field of its first entry, behind version
        // and flags, entry count and first chunk. With 0 there, no sample can be assigned to a
        // chunk.
        Patch32(&f, std::string(kStbl) + "stsc", 12, 0);
        cases.push_back({"stsc of 0 samples a chunk", f, MUXORA_E_FILE});
    }
    {
        Bytes f = good;
        // In a version-0 mdhd the time scale follows version and flags and two 32-bit times, hence
        // offset 12. Every tick count is divided by it, so 0 has to be refused before any time is
        // worked out.
        Patch32(&f, "moov/trak/mdia/mdhd", 12, 0);
        cases.push_back({"time scale 0", f, MUXORA_E_FILE});
    }
    {
        Bytes f = good;
        std::vector<BoxSpan> tkhd = BoxChain(f, "moov/trak/tkhd");
        // Written straight to the size word, which Patch32 cannot reach because it starts behind
        // the header. A size of 4 is less than the 8-byte header itself; a walk that stepped on by
        // it would land inside the same box.
        PutU32BE(f.data() + tkhd.back().start, 4);
        cases.push_back({"box size below 8", f, MUXORA_E_FILE});
    }
    {
        Bytes f = good;
        // The sample count of stsz is raised to 1000 while its table still has entries for four
        // pictures, so trusting the count would mean reading beyond the box.
        Patch32(&f, std::string(kStbl) + "stsz", 8, 1000);
        cases.push_back({"more samples than the size table", f, MUXORA_E_FILE});
    }
    {
        Bytes f = good;
        Patch32(&f, std::string(kStbl) + "stco", 4, 1000);
        cases.push_back({"chunk count past its box", f, MUXORA_E_FILE});
    }
    {
        std::vector<BoxSpan> moov = BoxChain(good, "moov");
        // Cuts the file just in front of the moov, which leaves what a packer that was never
        // stopped would leave. The code differs from the other cases: MUXORA_E_PRECONDITION marks
        // a file that was not finished, MUXORA_E_FILE one that is damaged.
        cases.push_back({"no moov", Bytes(good.begin(), good.begin() + static_cast<long>(moov[0].start)),
                         MUXORA_E_PRECONDITION, "no moov box: the file was not finished"});
    }
    {
        // A video coding no packer takes is refused, not handed on.
        Bytes f = good;
        Patch32(&f, std::string(kStbl) + "stsd", 12, FourCc("hvc1"));
        cases.push_back({"HEVC video", f, MUXORA_E_SUPPORT});
    }
    // The copy makes three tracks, which is within the limit of four, so the refusal comes from
    // the second video track and not from the count.
    cases.push_back({"two video tracks", Duplicated(good, 1, FourCc("vide")), MUXORA_E_SUPPORT,
                     "it has a second video track"});
    // The copies are hint tracks, so that neither a second video track nor anything about their
    // coding can be the reason; the number of tracks alone is.
    cases.push_back({"five tracks", Duplicated(good, 4, FourCc("hint")), MUXORA_E_PRECONDITION,
                     "it has more than 4 tracks"});
    cases.push_back({"garbage", Pattern(5000, 7), MUXORA_E_FILE});
    for (const Case& c : cases) {
        std::string path = TempPath("broken.mp4");
        WriteWholeFile(path, c.file);
        RecordingPacker sink;
        EXPECT_EQ(ParseMp4File(path, &sink), c.expected) << c.what;
        MediaInfoHeader header{};
        Mp4Parser::Examination seen;
        // A full parse and the description have to agree on the code for every case, so a caller
        // can ask DescribeFile first and rely on the same verdict.
        EXPECT_EQ(Mp4Parser::DescribeFile(path.c_str(), &header, &seen), c.expected) << c.what;
        if (c.problem != nullptr) {
            EXPECT_STREQ(seen.problem, c.problem) << c.what;
        }
        unlink(path.c_str());
    }
    Mp4Parser parser;
    parser.Init();
    EXPECT_EQ(parser.OpenSourceFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.OpenSourceFile("/nonexistent/file.mp4"), MUXORA_E_FILE);
    Mp4Parser uninitialised;
    std::string path = TempPath("good.mp4");
    WriteWholeFile(path, good);
    // The file is a good one, so MUXORA_E_PRECONDITION can only come from the missing Init.
    EXPECT_EQ(uninitialised.OpenSourceFile(path.c_str()), MUXORA_E_PRECONDITION);
    unlink(path.c_str());
}

// A time scale of 1 with a sample of 2^32-1 ticks gives a frame interval
// of about 4.3e12 ms, far outside what a 32-bit count holds; MP4 to MP4
// must still give a file with every frame.
TEST(Mp4Parser, HugeSampleDurationIntoMp4Packer) {
    Bytes f = SmallFile();
    // Offset 12 is the time scale in mdhd and, in the line after it, the sample duration of the
    // first stts entry. 0xFFFFFFFF ticks of one second are 4294967295 * 1000 ms, about 4.29e12,
    // which is why the check below asks for more than 4.0e12.
    Patch32(&f, "moov/trak/mdia/mdhd", 12, 1);
    Patch32(&f, std::string(kStbl) + "stts", 12, 0xFFFFFFFFu);
    std::string source = TempPath("huge_delta.mp4"), target = TempPath("huge_delta_out.mp4");
    WriteWholeFile(source, f);
    RecordingPacker read;
    ASSERT_EQ(ParseMp4File(source, &read), MUXORA_OK);
    ASSERT_FALSE(read.frames.empty());
    EXPECT_GT(read.frames[0].info.frameInterval, 4.0e12f);
    Mp4Packer packer;
    Bytes header = MakeMediaInfo(SF_MP4, VC_H264);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    ASSERT_EQ(packer.OpenTargetFile(target.c_str()), MUXORA_OK);
    // The packer is opened and running before the parser starts, because the parser hands frames
    // over as soon as it runs.
    ASSERT_EQ(packer.Start(STAGE_RUNNING), MUXORA_OK);
    Mp4Parser parser;
    ASSERT_EQ(parser.Init(), MUXORA_OK);
    parser.SetMediaInfo(header.data(), SF_MP4);
    parser.SetTargetPacker(&packer);
    ASSERT_EQ(parser.OpenSourceFile(source.c_str()), MUXORA_OK);
    parser.Start(STAGE_RUNNING);
    uint32_t percent = 0;
    // The parser works on by itself after Start, so its progress is polled. The loop also ends on
    // the first answer other than MUXORA_OK and after 20000 rounds of 1 ms, about 20 seconds or
    // more; both show up as a percent below 100 in the check that follows.
    for (int i = 0; i < 20000 && parser.GetPercent(&percent) == MUXORA_OK && percent < 100; ++i) {
        ThreadSleepMs(1);
    }
    EXPECT_EQ(percent, 100u);
    // The source is stopped before the target, so that no frame is still on its way when the
    // packer closes its file.
    parser.Stop();
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
    RecordingPacker again;
    EXPECT_EQ(ParseMp4File(target, &again), MUXORA_OK);
    size_t video = 0;
    // Adds 1 for every frame that is not audio. Only the pictures of the two files are compared.
    for (const RecordedFrame& r : read.frames) video += r.info.frameType != FRAME_AUDIO;
    size_t back = 0;
    for (const RecordedFrame& r : again.frames) back += r.info.frameType != FRAME_AUDIO;
    EXPECT_EQ(back, video);
    unlink(source.c_str());
    unlink(target.c_str());
}

TEST(Mp4Parser, ReadsOtherWritersBoxes) {
    const Bytes good = SmallFile();
    RecordingPacker reference;
    std::string path = TempPath("other.mp4");
    WriteWholeFile(path, good);
    ASSERT_EQ(ParseMp4File(path, &reference), MUXORA_OK);
    // co64 in place of stco, a version-1 mdhd, and no stss (all sync).
    std::vector<uint32_t> offsets = Words(FindBoxBody(good, std::string(kStbl) + "stco"), 8);
    // Sixteen bytes for size, type, version and flags, and entry count, then 8 per offset. The
    // values are the ones from stco, merely widened to 64 bits, so the samples must be found in
    // the same places.
    Bytes co64(16 + 8 * offsets.size(), 0);
    PutU32BE(co64.data(), static_cast<uint32_t>(co64.size()));
    PutU32BE(co64.data() + 4, FourCc("co64"));
    PutU32BE(co64.data() + 12, static_cast<uint32_t>(offsets.size()));
    for (size_t i = 0; i < offsets.size(); ++i) PutU64BE(co64.data() + 16 + 8 * i, offsets[i]);
    // A version-1 mdhd takes 8 + 4 + 16 + 4 + 8 + 4 = 44 bytes. The time scale has to be the one
    // the sample durations were written in, because the stamps are compared with the reference
    // below. The duration 0x3840 is 14400 ticks, which at 90000 per second is 160 ms, four
    // pictures of 40 ms.
    Bytes mdhd = {0, 0, 0, 44, 'm', 'd', 'h', 'd', 1, 0, 0, 0};
    mdhd.insert(mdhd.end(), 16, 0);                         // 64-bit times
    mdhd.insert(mdhd.end(), {0, 1, 0x5F, 0x90});            // 90000
    mdhd.insert(mdhd.end(), {0, 0, 0, 0, 0, 0, 0x38, 0x40}); // 64-bit duration
    mdhd.insert(mdhd.end(), {0, 0, 0, 0});
    Bytes f = good;
    // The new boxes are larger than the old ones. The chunk offsets hold because the moov of our
    // files lies behind the samples, so its growth does not move them.
    ASSERT_TRUE(ReplaceBox(&f, std::string(kStbl) + "stco", co64));
    ASSERT_TRUE(ReplaceBox(&f, "moov/trak/mdia/mdhd", mdhd));
    WriteWholeFile(path, f);
    RecordingPacker sink;
    ASSERT_EQ(ParseMp4File(path, &sink), MUXORA_OK);
    ASSERT_EQ(sink.frames.size(), reference.frames.size());
    for (size_t i = 0; i < sink.frames.size(); ++i) {
        EXPECT_EQ(sink.frames[i].data, reference.frames[i].data);
        EXPECT_EQ(sink.frames[i].info.timeStamp, reference.frames[i].info.timeStamp);
    }
    // Replacing with empty bytes removes the box. f still has the co64 and the new mdhd, so this
    // run tests the three differences together. Without stss every sample counts as a sync sample.
    ASSERT_TRUE(ReplaceBox(&f, std::string(kStbl) + "stss", Bytes{}));
    WriteWholeFile(path, f);
    RecordingPacker allKey;
    ASSERT_EQ(ParseMp4File(path, &allKey), MUXORA_OK);
    ASSERT_EQ(allKey.frames.size(), reference.frames.size());
    for (const RecordedFrame& frame : allKey.frames) {
        if (frame.info.frameType == FRAME_AUDIO) continue;
        EXPECT_EQ(frame.info.frameType, FRAME_I);
        // Byte 4 is the first one behind the four-byte start code, the header of the first unit.
        // Being treated as key frames, even pictures packed as FRAME_P get the parameter sets in
        // front.
        EXPECT_EQ(frame.data[4] & 0x1F, 7) << "SPS in front";
    }
    unlink(path.c_str());
}

// A sample past the end of the file (a damaged chunk offset, a file cut
// short), and one larger than the frame buffer, is left out, told once,
// and the run goes on without it.
TEST(Mp4Parser, ABrokenSampleIsReported) {
    struct Case {
        const char* what;
        const char* box;
        // In stco the entries begin at body offset 8, in stsz at 12, since stsz has a common
        // sample size in front of its count. The third entry is two words further: 16 and 20. A
        // chunk here holds a single picture, so the third chunk offset moves the third picture
        // alone.
        size_t field;  // body offset of the third sample's entry
        uint32_t value;
        uint32_t expected;
    } cases[] = {
        {"third sample past the end of the file", "stco", 8 + 4 * 2, 0x7FFFFFF0, MUXORA_E_FILE},
        {"third sample larger than the frame buffer", "stsz", 12 + 4 * 2, 0x00300000, MUXORA_E_OVERFLOW},
    };
    RecordingPacker whole;
    {
        const std::string path = TempPath("whole.mp4");
        WriteWholeFile(path, SmallFile());
        ASSERT_EQ(ParseMp4File(path, &whole), MUXORA_OK);
        unlink(path.c_str());
    }
    std::vector<RecordedFrame> wholeVideo;
    // An undamaged run gives the yardstick: the same pictures, from which the broken file should
    // lack just the third.
    for (const RecordedFrame& r : whole.frames) {
        if (r.info.frameType != FRAME_AUDIO) wholeVideo.push_back(r);
    }
    ASSERT_GT(wholeVideo.size(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = SmallFile();
        std::vector<BoxSpan> chain = BoxChain(f, std::string(kStbl) + c.box);
        ASSERT_FALSE(chain.empty());
        PutU32BE(f.data() + chain.back().start + 8 + c.field, c.value);
        if (c.expected == MUXORA_E_OVERFLOW) {
            // A free box behind the moov, so that the large sample lies
            // inside the file.
            Bytes free(4 << 20, 0);
            // The box is 4 MiB, header included, and the damaged size is 0x00300000, 3 MiB, so the
            // sample ends inside the file wherever it begins. Otherwise the end-of-file check
            // could answer in place of the buffer check.
            PutU32BE(free.data(), static_cast<uint32_t>(free.size()));
            PutU32BE(free.data() + 4, FourCc("free"));
            f.insert(f.end(), free.begin(), free.end());
        }
        const std::string path = TempPath("broken.mp4");
        WriteWholeFile(path, f);
        Mp4Parser parser;
        ASSERT_EQ(parser.Init(), MUXORA_OK);
        const Bytes header = MakeMediaInfo(SF_MP4, VC_H264);
        parser.SetMediaInfo(header.data(), SF_PS);
        RecordingPacker sink;
        parser.SetTargetPacker(&sink);
        sink.state = STAGE_RUNNING;
        ASSERT_EQ(parser.OpenSourceFile(path.c_str()), MUXORA_OK);
        parser.Start(STAGE_RUNNING);
        // Poll to 100 %, past an answer that does not end the run.
        std::vector<uint32_t> answers;
        uint32_t percent = 0;
        // Unlike a loop that gives up on the first error, this one keeps polling and collects the
        // answers, because the error has to be reported while the run goes on to 100 %.
        for (int i = 0; i < 30000 && percent < 100; ++i) {
            const uint32_t answer = parser.GetPercent(&percent);
            if (answer != MUXORA_OK) answers.push_back(answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(percent, 100u);
        // The comparison with a one-element vector checks two things: the right code, and that
        // later polls do not repeat it. Stop then has to return the same code once more as the
        // result of the whole run.
        EXPECT_EQ(answers, std::vector<uint32_t>{c.expected});
        EXPECT_EQ(parser.Stop(), c.expected);
        std::vector<RecordedFrame> video;
        for (const RecordedFrame& r : sink.frames) {
            if (r.info.frameType != FRAME_AUDIO) video.push_back(r);
        }
        // Every other picture, as it was, with its own time.
        ASSERT_EQ(video.size(), wholeVideo.size() - 1);
        for (size_t i = 0; i < video.size(); ++i) {
            // Skips index 2 of the undamaged list: pictures 0 and 1 match directly, picture 2 is
            // compared with number 3. Comparing the stamps as well shows that the following
            // picture did not move up into the gap.
            const RecordedFrame& expected = wholeVideo[i < 2 ? i : i + 1];
            EXPECT_EQ(video[i].data, expected.data) << i;
            EXPECT_EQ(video[i].info.timeStamp, expected.info.timeStamp) << i;
        }
        unlink(path.c_str());
    }
}

// The audio track goes on between the pictures in decode time order, G.711
// in runs of the samples that lie together, with their decode times.
TEST(Mp4Parser, AudioTrackInterleavedByDecodeTime) {
    std::string path = TempPath("audio.mp4");
    std::vector<TestFrame> frames = H264Fixture("h264_nob");
    frames.resize(4);
    Mp4Packer packer;
    Bytes header = MakeMediaInfo(SF_PS, VC_H264, AC_G711U);
    PutU32LE(&header[16], 8000);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 4; ++i) {
        FrameInfo video = VideoInfo(frames[i].type, 40 * i);
        ASSERT_EQ(packer.InputFrame(frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()),
                                    &video),
                  MUXORA_OK);
        // Each block has its own fill byte, so a block that was swapped, merged or split would not
        // compare equal. 320 bytes at 8000 Hz fill exactly the 40 ms up to the next picture.
        sent.push_back(Bytes(320, static_cast<uint8_t>(0x10 + i)));
        FrameInfo audio = AudioInfo(40 * i);
        ASSERT_EQ(packer.InputFrame(sent.back().data(), 320, &audio), MUXORA_OK);
    }
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
    RecordingPacker sink;
    ASSERT_EQ(ParseMp4File(path, &sink), MUXORA_OK);
    std::vector<uint32_t> types;
    std::vector<Bytes> audio;
    std::vector<uint32_t> stamps;
    for (const RecordedFrame& f : sink.frames) {
        types.push_back(f.info.frameType);
        if (f.info.frameType != FRAME_AUDIO) continue;
        audio.push_back(f.data);
        stamps.push_back(f.info.timeStamp);
        // Audio frames have this fixed value in place of a running number; the counting from 1
        // applies to pictures.
        EXPECT_EQ(f.info.frameNumber, 0xFFFFFFFFu);
    }
    // Picture and audio share each decode time, 0, 40, 80 and 120, and on such a tie the picture
    // comes first.
    EXPECT_EQ(types, (std::vector<uint32_t>{FRAME_I, FRAME_AUDIO, FRAME_P, FRAME_AUDIO, FRAME_P,
                                            FRAME_AUDIO, FRAME_P, FRAME_AUDIO}));
    EXPECT_EQ(audio, sent);
    EXPECT_EQ(stamps, (std::vector<uint32_t>{0, 40, 80, 120}));
    unlink(path.c_str());
}

// A file of four pictures with an audio frame after each, packed by us.
Bytes PackWithAudio(uint32_t audioCodec, uint32_t sampleRate, const std::vector<Bytes>& audio,
                    const std::vector<uint32_t>& audioStamps) {
    std::string path = TempPath("with_audio.mp4");
    std::vector<TestFrame> frames = H264Fixture("h264_nob");
    frames.resize(4);
    Mp4Packer packer;
    Bytes header = MakeMediaInfo(SF_PS, VC_H264, audioCodec);
    PutU32LE(&header[16], sampleRate);
    EXPECT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
    EXPECT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    for (uint32_t i = 0; i < 4; ++i) {
        FrameInfo video = VideoInfo(frames[i].type, 40 * i);
        EXPECT_EQ(packer.InputFrame(frames[i].data.data(), static_cast<uint32_t>(frames[i].data.size()), &video),
                  MUXORA_OK);
        FrameInfo info = AudioInfo(audioStamps[i], 0.0f);
        EXPECT_EQ(packer.InputFrame(audio[i].data(), static_cast<uint32_t>(audio[i].size()), &info), MUXORA_OK);
    }
    EXPECT_EQ(packer.Stop(), MUXORA_OK);
    Bytes file = ReadFileBytes(path);
    unlink(path.c_str());
    return file;
}

std::vector<RecordedFrame> AudioOf(const std::vector<RecordedFrame>& frames) {
    std::vector<RecordedFrame> audio;
    for (const RecordedFrame& f : frames) {
        if (f.info.frameType == FRAME_AUDIO) audio.push_back(f);
    }
    return audio;
}

// The audio frames our parser reads from the file's bytes; the last
// percent answer goes to `percentResult`.
std::vector<RecordedFrame> ParsedAudio(const Bytes& file, uint32_t* percentResult = nullptr,
                                       size_t* videoFrames = nullptr) {
    const std::string path = TempPath("parsed_audio.mp4");
    WriteWholeFile(path, file);
    RecordingPacker sink;
    EXPECT_EQ(ParseMp4File(path, &sink, percentResult), MUXORA_OK);
    unlink(path.c_str());
    std::vector<RecordedFrame> audio = AudioOf(sink.frames);
    if (videoFrames != nullptr) *videoFrames = sink.frames.size() - audio.size();
    return audio;
}

// G.711 samples are a byte each; runs are merged only where they lie one
// behind the other in the file, never across the picture between them.
TEST(Mp4Parser, G711RunsEndWhereThePictureBetweenBegins) {
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 4; ++i) sent.push_back(Bytes(160, static_cast<uint8_t>(0x20 + i)));
    // 160 bytes at 8000 Hz last 20 ms, so the stamps 0, 20, 40, 60 leave no gap in time. The four
    // blocks could be one run by their times; what separates them is the picture between each two
    // in the file.
    std::vector<RecordedFrame> audio = ParsedAudio(PackWithAudio(AC_G711A, 8000, sent, {0, 20, 40, 60}));
    ASSERT_EQ(audio.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(audio[i].data, sent[i]) << i;
        EXPECT_EQ(audio[i].info.timeStamp, 20 * i) << i;
        EXPECT_FLOAT_EQ(audio[i].info.frameInterval, 20.0f) << i;  // 160 samples at 8000 Hz
    }
}

// Audio is timed by its own track's time scale: AAC frames of 1024 samples
// at 48 kHz are 21.33 ms apart.
TEST(Mp4Parser, AudioStampsFollowTheTracksTimeScale) {
    std::vector<Bytes> sent(4, Bytes(200, 0x21));
    std::vector<RecordedFrame> audio = ParsedAudio(PackWithAudio(AC_AAC, 48000, sent, {0, 21, 42, 64}));
    ASSERT_EQ(audio.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // Whole milliseconds, rounded down, worked out from the start of the track: 21.33, 42.67
        // and 64.0 give 21, 42 and 64. Adding up a rounded 21 would give 63 for the last one.
        EXPECT_EQ(audio[i].info.timeStamp, i * 1024 * 1000 / 48000) << i;
        // The tolerance of 1 ms accepts 21.33 as well as an interval in whole milliseconds.
        EXPECT_NEAR(audio[i].info.frameInterval, 1024 * 1000.0 / 48000, 1.0) << i;
    }
}

// An audio sample larger than the audio buffer is left out and told, as
// a picture larger than the frame buffer is; everything else goes on.
TEST(Mp4Parser, AnAudioSampleLargerThanTheBufferIsLeftOutAndTold) {
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 4; ++i) sent.push_back(Bytes(200, static_cast<uint8_t>(0x30 + i)));
    // AAC frames of 1024 samples at 8000 Hz last 128 ms, hence the steps between the stamps.
    Bytes file = PackWithAudio(AC_AAC, 8000, sent, {0, 128, 256, 384});
    // The audio track's first sample grows past the buffer; bytes enough
    // follow in a free box, so that only the size check stands in the way.
    Patch32(&file, std::string(kStbl) + "stsz", 12, Mp4Parser::kAudioBufferSize + 1, 1);
    // The size word is 0x00012000, 73728 bytes, and the resize below brings the box to just that
    // length, header included.
    Bytes free = {0, 0x01, 0x20, 0x00, 'f', 'r', 'e', 'e'};
    free.resize(0x12000, 0x77);
    file.insert(file.end(), free.begin(), free.end());
    uint32_t percentResult = MUXORA_OK;
    size_t video = 0;
    std::vector<RecordedFrame> audio = ParsedAudio(file, &percentResult, &video);
    ASSERT_EQ(audio.size(), 3u);
    // The first block is gone and the others move up by one, with their bytes intact: the wrong
    // size must not shift where the later samples are read.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(audio[i].data, sent[i + 1]) << i;
    EXPECT_EQ(video, 4u);
    EXPECT_EQ(percentResult, MUXORA_E_OVERFLOW);
}

TEST(Mp4Parser, SurvivesDamagedBoxes) {
    const Bytes good = SmallFile();
    std::vector<BoxSpan> moov = BoxChain(good, "moov");
    // The seed is fixed and the unsigned multiplication wraps in a defined way, so each run of the
    // test makes the same damage and a failing round can be repeated.
    uint32_t x = 12345;
    for (int round = 0; round < 100; ++round) {
        Bytes f = good;
        for (int flips = 0; flips < 4; ++flips) {
            x = x * 1103515245u + 12345u;
            // The position falls into the body of the moov, from behind its 8-byte header to its
            // last byte. The header stays whole, so the parser does find the box and gets to the
            // damaged content.
            size_t at = moov[0].start + 8 + (x >> 8) % (moov[0].size - 8);
            f[at] = static_cast<uint8_t>(x >> 3);
        }
        std::string path = TempPath("damaged.mp4");
        WriteWholeFile(path, f);
        RecordingPacker sink;
        uint32_t rc = ParseMp4File(path, &sink);
        // Which answer is right depends on the bytes hit, so every code for a refused file will
        // do, as will success. The test is about the parser coming back at all, with one of the
        // known codes.
        EXPECT_TRUE(rc == MUXORA_OK || rc == MUXORA_E_FILE || rc == MUXORA_E_PRECONDITION ||
                    rc == MUXORA_E_SUPPORT || rc == MUXORA_E_RESOURCE)
            << std::hex << rc;
        unlink(path.c_str());
    }
}

// A device header (VC_DEVICE) meets a file without our compressor mark:
// the packer learns that the video is H.264.
TEST(Mp4Parser, ForeignH264CorrectsADeviceHeader) {
    Bytes good = SmallFile();
    Bytes foreign = good;
    std::vector<BoxSpan> stsd = BoxChain(foreign, std::string(kStbl) + "stsd");
    // 16 skips the box header, version and flags, and entry count of stsd, up to the first sample
    // entry; 50 is where the compressor name field begins within a video sample entry. One changed
    // byte is enough for the mark not to match.
    foreign[stsd.back().start + 16 + 50] = 'X';  // compressor name
    struct Case {
        const char* what;
        const Bytes* file;
        int updates;
    } cases[] = {{"our file", &good, 0}, {"foreign file", &foreign, 1}};
    for (const Case& c : cases) {
        std::string path = TempPath("device.mp4");
        WriteWholeFile(path, *c.file);
        RecordingPacker sink;
        ASSERT_EQ(ParseMp4File(path, &sink, nullptr, VC_DEVICE), MUXORA_OK) << c.what;
        // Our own file must leave the header alone, while the foreign one is to correct it exactly
        // once.
        EXPECT_EQ(sink.calls.updates, c.updates) << c.what;
        if (c.updates) {
            // Offset 10 of the header is the video codec, two bytes, little-endian.
            EXPECT_EQ(GetU16LE(sink.header + 10), VC_H264) << c.what;
        }
        unlink(path.c_str());
    }
}

TEST(Mp4Parser, DescribesAFileFromItsMoov) {
    struct Case {
        const char* what;
        uint32_t videoCodec, audioCodec;
    } cases[] = {
        {"H.264 with G.711 A-law", VC_H264, AC_G711A},
        {"MPEG-4 with AAC", VC_MPEG4, AC_AAC},
        {"Motion JPEG alone", VC_MJPEG, AC_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = TempPath("describe.mp4");
        Mp4Packer packer;
        Bytes header = MakeMediaInfo(SF_PS, c.videoCodec, c.audioCodec);
        // Byte 14 is the number of audio channels and the word at 16 the sample rate. They are set
        // in the Motion JPEG case too, where no audio is sent and neither is checked.
        header[14] = 2;
        PutU32LE(&header[16], 16000);
        ASSERT_EQ(packer.SetMediaInfo(header.data(), 0), MUXORA_OK);
        ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
        const Bytes frames[] = {
            WithFourByteStartCodes({{0x65, 0x88, 0x84, 0x00}}),
            {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20},
            {0xFF, 0xD8, 0xFF, 0xD9},
        };
        // Picks a minimal key frame for the codec: a lone IDR slice, an MPEG-4 picture behind its
        // start code, or an empty JPEG. The slice comes without SPS or PPS, and the description
        // still has to name H.264.
        const Bytes& frame = frames[c.videoCodec == VC_H264 ? 0 : c.videoCodec == VC_MPEG4 ? 1 : 2];
        FrameInfo video = VideoInfo(FRAME_I, 0);
        ASSERT_EQ(packer.InputFrame(frame.data(), static_cast<uint32_t>(frame.size()), &video), MUXORA_OK);
        if (c.audioCodec != AC_NONE) {
            Bytes audio(64, 0x21);
            FrameInfo info = AudioInfo(0);
            ASSERT_EQ(packer.InputFrame(audio.data(), 64, &info), MUXORA_OK);
        }
        ASSERT_EQ(packer.Stop(), MUXORA_OK);
        MediaInfoHeader described{};
        ASSERT_EQ(Mp4Parser::DescribeFile(path.c_str(), &described), MUXORA_OK);
        EXPECT_EQ(described.systemFormat, SF_MP4);
        EXPECT_EQ(described.videoCodec, c.videoCodec);
        EXPECT_EQ(described.audioCodec, c.audioCodec);
        if (c.audioCodec != AC_NONE) {
            EXPECT_EQ(described.audioChannels, 2u);
            EXPECT_EQ(described.audioSampleRate, 16000u);
        }
        unlink(path.c_str());
    }
    MediaInfoHeader none{};
    EXPECT_EQ(Mp4Parser::DescribeFile("/nonexistent/file.mp4", &none), MUXORA_E_FILE);
}

TEST(Mp4Parser, PercentAndStreamMode) {
    Mp4Parser parser;
    ASSERT_EQ(parser.Init(), MUXORA_OK);
    uint32_t percent = 7;
    // The null check comes first: a parser that is not running answers MUXORA_E_PARA here and
    // MUXORA_E_STOP to the same call with a valid pointer.
    EXPECT_EQ(parser.GetPercent(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_STOP);
    parser.Start(STAGE_RUNNING);
    // Running but without an opened source file there is nothing to measure progress against,
    // which is a different answer from being stopped.
    EXPECT_EQ(parser.GetPercent(&percent), MUXORA_E_PRECONDITION);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(parser.InputData(INPUT_STREAM, bytes, 4), MUXORA_OK);
    RecordingPacker sink;
    EXPECT_EQ(parser.SetTargetPacker(&sink), MUXORA_OK);
    EXPECT_EQ(parser.SetTargetPacker(nullptr), MUXORA_E_PARA);
}

// What DescribeFile tells beside the header: the sample entries of
// codings no packer takes (the video one refuses the file, an audio one is
// left out), and the samples the table places past the end of the file.
TEST(Mp4Parser, DescribeFileNamesForeignCodingsAndSamplesPastTheEnd) {
    const Bytes good = SmallFile();
    struct Case {
        const char* what;
        Bytes file;
        uint32_t expected;
        // The four-character code found in the file, or 0 when the coding is one the packers take
        // or the track was not affected.
        uint32_t video, audio;  // the foreign sample entries told
        uint64_t pastEnd;
    };
    std::vector<Case> cases;
    cases.push_back({"our file", good, MUXORA_OK, 0, 0, 0});
    for (const uint32_t entry : {FourCc("hvc1"), FourCc("vp09")}) {
        Bytes f = good;
        // The file is refused, but the examination still has to give the entry's code, so that a
        // caller can say which coding was in the way.
        Patch32(&f, std::string(kStbl) + "stsd", 12, entry);
        cases.push_back({"foreign video", f, MUXORA_E_SUPPORT, entry, 0, 0});
    }
    {
        Bytes f = good;
        // With nth 1 the patch goes to the audio track. Foreign audio does not refuse the file:
        // the result is MUXORA_OK and the header shows AC_NONE.
        Patch32(&f, std::string(kStbl) + "stsd", 12, FourCc("Opus"), 1);
        cases.push_back({"Opus audio", f, MUXORA_OK, 0, FourCc("Opus"), 0});
    }
    {
        // As a file cut short in its mdat, with its moov in front, would
        // be: the first video chunk (one sample) placed at the end of the file.
        Bytes f = good;
        // Offset 8 is the first chunk offset. The file size is the first position behind the last
        // byte, so the chunk's one sample lies wholly outside and is counted, yet the file is
        // still described with MUXORA_OK.
        Patch32(&f, std::string(kStbl) + "stco", 8, static_cast<uint32_t>(good.size()));
        cases.push_back({"video chunk past the end", f, MUXORA_OK, 0, 0, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("examined.mp4");
        WriteWholeFile(path, c.file);
        MediaInfoHeader header{};
        Mp4Parser::Examination seen;
        EXPECT_EQ(Mp4Parser::DescribeFile(path.c_str(), &header, &seen), c.expected);
        EXPECT_EQ(seen.unknownVideoEntry, c.video);
        EXPECT_EQ(seen.unknownAudioEntry, c.audio);
        EXPECT_EQ(seen.samplesPastEnd, c.pastEnd);
        // The header is looked at only for files that are accepted; for a refused one just the
        // examination is checked.
        if (c.expected == MUXORA_OK) {
            EXPECT_EQ(header.videoCodec, VC_H264);
            EXPECT_EQ(header.audioCodec, c.audio != 0 ? AC_NONE : AC_G711U);
        }
        unlink(path.c_str());
    }
}

}  // namespace
}  // namespace muxora::testing
