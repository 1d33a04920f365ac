// A whole transform driven through the exported functions with the stage
// doubles, and what Create makes of the caller's header and target type.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "api/threaded_stages.h"
#include "core/media_header.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

// One delivery to the callback. The payload is copied into a string, so a later comparison does
// not depend on the OutputData still being valid after the callback has returned.
struct Received {
    uint32_t type;
    std::string bytes;
    MUXORA_USER user;
};
// Shared between Receive and the flow test. It outlives a single test, so the test clears it
// first; the sizes 1 and 2 it expects later count only its own deliveries.
std::vector<Received> g_received;

// Builds the string from pointer and length rather than as a C string, so zero bytes in the
// payload are kept.
void Receive(OutputData* out, MUXORA_USER user) {
    g_received.push_back(
        {out->dataType, std::string(reinterpret_cast<const char*>(out->pData), out->dataLength), user});
}

// The terminating zero is left out, and a text with a zero inside would be cut there.
std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

// One handle goes through three runs: stream to file, file to file, and stream with no file. The
// counters in the doubles add up across the runs, so the later expectations depend on the earlier
// steps and the blocks cannot be reordered on their own.
TEST(TransformFlow, CreateRegisterStartInputStopRestartRelease) {
    // Has to be in place before Create, because that call asks the stage table for the parser and
    // packer.
    ScopedDoubleStages doubles;
    g_received.clear();
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264, AC_G711A);
    const TransformParams params{header.data(), 40, SF_TS, 2048};
    MUXORA_HANDLE h = nullptr;
    ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    // The doubles record the stages Create has just asked for. The test only borrows these
    // pointers: it deletes neither stage and does not touch them after Release.
    ScriptedParser* parser = DoubleStages::lastParser;
    RecordingPacker* packer = DoubleStages::lastPacker;
    ASSERT_NE(parser, nullptr);
    ASSERT_NE(packer, nullptr);
    EXPECT_EQ(DoubleStages::lastSourceFormat, SF_PS);
    EXPECT_EQ(DoubleStages::lastVideoCodec, VC_H264);
    EXPECT_EQ(DoubleStages::lastTargetType, SF_TS);
    EXPECT_EQ(parser->targetType, SF_TS);
    EXPECT_EQ(packer->packSize, 2048u);
    EXPECT_EQ(std::memcmp(parser->header, header.data(), 40), 0);
    EXPECT_EQ(std::memcmp(packer->header, header.data(), 40), 0);
    EXPECT_EQ(parser->packer, packer) << "connected";

    // Registered once, before the first Start. The second run expects the same user value 0x5151
    // without registering again, so Stop and Start must both leave the registration alone.
    ASSERT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(h, Receive, 0x5151), MUXORA_OK);

    // First run: stream mode into a target file.
    ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, "/rec/run1.ts"), MUXORA_OK);
    EXPECT_EQ(packer->targetPath, "/rec/run1.ts");
    EXPECT_EQ(parser->sourcePath, "");
    EXPECT_EQ(parser->state, STAGE_RUNNING);
    EXPECT_EQ(packer->state, STAGE_RUNNING);
    const std::vector<uint8_t> piece = Bytes("pack header and PES of frame one");
    ASSERT_EQ(ZTL_MUXORA_InputData(h, INPUT_STREAM, piece.data(), static_cast<uint32_t>(piece.size())),
              MUXORA_OK);
    ASSERT_EQ(parser->inputs.size(), 1u);
    EXPECT_EQ(parser->inputs[0], piece);
    ASSERT_EQ(packer->frames.size(), 1u);
    EXPECT_EQ(packer->frames[0].data, piece);
    EXPECT_EQ(packer->frames[0].info.frameType, FRAME_I);
    // Output is triggered by hand at the packer. The size of 1 below therefore also shows that
    // InputData on its own brought no callback.
    packer->EmitForTest(piece.data(), static_cast<uint32_t>(piece.size()), OUTPUT_VIDEO);
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].type, OUTPUT_VIDEO);
    EXPECT_EQ(g_received[0].user, 0x5151u);
    EXPECT_EQ(g_received[0].bytes, std::string(piece.begin(), piece.end()));
    ASSERT_EQ(ZTL_MUXORA_ManualSwitch(h, "/rec/run1b.ts"), MUXORA_OK);
    EXPECT_EQ(packer->switchPath, "/rec/run1b.ts");
    ASSERT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK);
    EXPECT_EQ(parser->stops, 1);
    EXPECT_EQ(packer->calls.stop, 1);

    // Second run: other paths, file mode; the stages and registration stay.
    ASSERT_EQ(ZTL_MUXORA_Start(h, "/rec/source.ps", "/rec/run2.ts"), MUXORA_OK);
    // The pointer is compared with the one from Create: a restart must reuse the stages, or parser
    // and packer here would refer to stages no longer in use.
    EXPECT_EQ(DoubleStages::lastParser, parser) << "no new stages";
    EXPECT_EQ(parser->sourcePath, "/rec/source.ps");
    EXPECT_EQ(packer->targetPath, "/rec/run2.ts");
    // Counts both runs so far, one open for each Start that named a target file.
    EXPECT_EQ(packer->calls.open, 2);
    // This run has a source path, so pushed data is refused. The parser still holds only the one
    // input from the first run, which shows that the refusal comes before the parser is reached.
    EXPECT_EQ(ZTL_MUXORA_InputData(h, INPUT_STREAM, piece.data(), 4), MUXORA_E_PRECONDITION);
    EXPECT_EQ(parser->inputs.size(), 1u);
    // Starts at 0, so the 42 can only have been written by the call.
    uint32_t percent = 0;
    EXPECT_EQ(ZTL_MUXORA_GetTransPercent(h, &percent), MUXORA_OK);
    EXPECT_EQ(percent, 42u);
    packer->EmitForTest(piece.data(), 4, OUTPUT_AUDIO);
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[1].type, OUTPUT_AUDIO);
    EXPECT_EQ(g_received[1].user, 0x5151u);
    ASSERT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK);
    // The handle is still alive here, so a second Stop is a matter of state and answers
    // MUXORA_E_PRECONDITION. After Release the same call answers MUXORA_E_HANDLE.
    EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_E_PRECONDITION);

    // A third run without any file; nothing of the second run's paths is left.
    ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, nullptr), MUXORA_OK);
    // Still 2: with a null target path the packer is not opened, so there is no file for
    // ManualSwitch to switch from and it is refused.
    EXPECT_EQ(packer->calls.open, 2);
    EXPECT_EQ(ZTL_MUXORA_ManualSwitch(h, "/rec/x.ts"), MUXORA_E_PRECONDITION);
    // The null source path brings back stream mode, so the call refused in the second run is
    // accepted again.
    EXPECT_EQ(ZTL_MUXORA_InputData(h, INPUT_STREAM, piece.data(), 4), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK) << "release stops a running transform";
    // The value in h is stale by now; the library has to recognise that and answer with a code.
    EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_E_HANDLE);
}

TEST(TransformFlow, ArgumentChecksOfTheOperations) {
    ScopedDoubleStages doubles;
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    MUXORA_HANDLE h = nullptr;
    ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    // Started in stream mode with a target file so that the calls below are allowed in this state.
    // Otherwise MUXORA_E_PRECONDITION could hide the argument check, as the flow test shows for
    // InputData in file mode and ManualSwitch without a file.
    ASSERT_EQ(ZTL_MUXORA_Start(h, nullptr, "/rec/a.ts"), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_InputData(h, INPUT_STREAM, nullptr, 4), MUXORA_E_PARA);
    EXPECT_EQ(ZTL_MUXORA_ManualSwitch(h, nullptr), MUXORA_E_PARA);
    EXPECT_EQ(ZTL_MUXORA_AutoSwitch(h, nullptr), MUXORA_E_PARA);
    // A zero length goes to the parser unexamined.
    const uint8_t byte = 0;
    EXPECT_EQ(ZTL_MUXORA_InputData(h, INPUT_STREAM, &byte, 0), MUXORA_OK);
    // Exactly one input: the empty one arrived, while the earlier call with a null pointer never
    // got as far as the parser.
    EXPECT_EQ(DoubleStages::lastParser->inputs.size(), 1u);
    // A null callback is registered too: the stages are told, output stops.
    EXPECT_EQ(ZTL_MUXORA_RegisterOutputDataCallBackEx(h, nullptr, 9), MUXORA_OK);
    EXPECT_EQ(DoubleStages::lastPacker->callback, nullptr);
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
}

// What Create answers, and which stages it asks for.
TEST(TransformCreate, HeaderAndTargetChecks) {
    ScopedDoubleStages doubles;
    // Sets only the four magic bytes and leaves the other 36 zero, so the answers for these cases
    // follow from the magic alone.
    auto withMagic = [](const char* magic) {
        std::vector<uint8_t> h(40, 0);
        std::memcpy(h.data(), magic, 4);
        return h;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> header;
        // The length told to Create, kept apart from the buffer's own size, so that 39 and 41 can
        // be tried with an otherwise good header.
        uint32_t headerLength;
        uint32_t targetType;
        // The expected answer. For a refused case the two fields after it are not looked at and
        // are just written as 0.
        uint32_t rc;
        uint32_t sourceFormat;  // asked of the stage table (success only)
        uint32_t videoCodec;
    } cases[] = {
        {"IMZQ program stream", MakeMediaInfo(SF_PS, VC_H264), 40, SF_TS, MUXORA_OK, SF_PS, VC_H264},
        {"IMZQ frame records", MakeMediaInfo(SF_FRAME_RECORDS, 0), 40, SF_MP4, MUXORA_OK, 16, 0},
        {"IMZQ elementary H.264", MakeMediaInfo(SF_ELEMENTARY, VC_H264), 40, SF_PS, MUXORA_OK, 0, VC_H264},
        {"IMZQ elementary device video", MakeMediaInfo(SF_ELEMENTARY, VC_DEVICE), 40, SF_PS,
         MUXORA_E_SUPPORT, 0, 0},
        {"IMZQ format 8", MakeMediaInfo(8, VC_H264), 40, SF_PS, MUXORA_E_SUPPORT, 0, 0},
        {"IMZQ format 17", MakeMediaInfo(17, VC_H264), 40, SF_PS, MUXORA_E_SUPPORT, 0, 0},
        {"4QZQ", withMagic("4QZQ"), 40, SF_AVI, MUXORA_OK, SF_LEGACY, VC_H264},
        {"4MSQ", withMagic("4MSQ"), 40, SF_LEGACY, MUXORA_OK, SF_LEGACY, VC_MPEG4},
        {"4MZQ", withMagic("4MZQ"), 40, SF_PS, MUXORA_E_SUPPORT, 0, 0},
        {"unknown magic", withMagic("RIFF"), 40, SF_PS, MUXORA_E_SUPPORT, 0, 0},
        {"header length 39", MakeMediaInfo(SF_PS, VC_H264), 39, SF_TS, MUXORA_E_PARA, 0, 0},
        {"header length 41", MakeMediaInfo(SF_PS, VC_H264), 41, SF_TS, MUXORA_E_PARA, 0, 0},
        {"no header", {}, 40, SF_TS, MUXORA_E_PARA, 0, 0},
        {"target type 0", MakeMediaInfo(SF_PS, VC_H264), 40, 0, MUXORA_E_SUPPORT, 0, 0},
        {"target type 8", MakeMediaInfo(SF_PS, VC_H264), 40, 8, MUXORA_E_SUPPORT, 0, 0},
        {"target type 16", MakeMediaInfo(SF_PS, VC_H264), 40, SF_FRAME_RECORDS, MUXORA_E_SUPPORT, 0, 0},
    };
    for (const auto& c : cases) {
        // Clears the record before each case, so that the checks below do not rest on what an
        // earlier case left there.
        DoubleStages::Reset();
        // An empty vector's data() need not be null, so the "no header" case passes nullptr
        // explicitly.
        TransformParams params{c.header.empty() ? nullptr : c.header.data(), c.headerLength,
                               c.targetType, 0};
        // A non-null address that Create could not hand out itself. A failed Create must leave the
        // caller's handle variable as it was, which a variable starting at nullptr could not tell
        // apart from one that was cleared.
        int sentinel = 0;
        MUXORA_HANDLE h = &sentinel;
        EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), c.rc) << c.name;
        if (c.rc != MUXORA_OK) {
            EXPECT_EQ(h, static_cast<MUXORA_HANDLE>(&sentinel)) << c.name;
            continue;
        }
        EXPECT_EQ(DoubleStages::lastSourceFormat, c.sourceFormat) << c.name;
        EXPECT_EQ(DoubleStages::lastVideoCodec, c.videoCodec) << c.name;
        EXPECT_EQ(DoubleStages::lastTargetType, c.targetType) << c.name;
        EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK) << c.name;
    }
}

// The header each stage is given: the legacy parser always a LegacyHeader,
// packers always a MediaInfoHeader.
TEST(TransformCreate, EachStageGetsTheHeaderItReads) {
    ScopedDoubleStages doubles;
    // Builds the expected LegacyHeader as raw bytes. The struct starts zeroed because all 40 bytes
    // are compared, including fields no case sets. In the cases below the channel word is 0x1001
    // for one channel and 0x1002 for two.
    auto legacy = [](const char* magic, uint16_t channelWord, uint16_t bits, uint32_t rate,
                     uint32_t codec) {
        LegacyHeader l{};
        std::memcpy(l.magic, magic, 4);
        l.audioChannelWord = channelWord;
        l.audioBits = bits;
        l.audioSampleRate = rate;
        l.audioCodec = codec;
        std::vector<uint8_t> bytes(40);
        std::memcpy(bytes.data(), &l, 40);
        return bytes;
    };
    // The MediaInfoHeader counterpart. NewMediaInfoHeader supplies whatever is not set here, so a
    // change to its defaults changes both the input and the expected bytes of these cases.
    auto info = [](uint32_t format, uint32_t video, uint32_t audio, uint8_t channels, uint8_t bits,
                   uint32_t rate, uint32_t bitRate) {
        MediaInfoHeader m = NewMediaInfoHeader();
        m.systemFormat = static_cast<uint16_t>(format);
        m.videoCodec = static_cast<uint16_t>(video);
        m.audioCodec = static_cast<uint16_t>(audio);
        m.audioChannels = channels;
        m.audioBitsPerSample = bits;
        m.audioSampleRate = rate;
        m.audioBitRate = bitRate;
        std::vector<uint8_t> bytes(40);
        std::memcpy(bytes.data(), &m, 40);
        return bytes;
    };
    // The 4MSQ case expects a bit rate of 8000 * 8 * 1 = 64000 for the packer, but the 4QZQ case
    // with device audio expects 16000, not 8000 * 16 = 128000. The 4MZQ header appears only as
    // something made for the parser; as the caller's own magic the test above expects it to be
    // refused.
    const struct {
        const char* name;
        std::vector<uint8_t> caller;
        std::vector<uint8_t> parserGets;
        std::vector<uint8_t> packerGets;
    } cases[] = {
        {"IMZQ legacy source, MPEG-4 with G.711: the parser sees 4MSQ",
         info(SF_LEGACY, VC_MPEG4, AC_G711U, 1, 8, 8000, 64000),
         legacy("4MSQ", 0x1001, 8, 8000, AC_G711U),
         info(SF_LEGACY, VC_MPEG4, AC_G711U, 1, 8, 8000, 64000)},
        {"IMZQ legacy source, MPEG-4 with AAC: the parser sees 4MZQ",
         info(SF_LEGACY, VC_MPEG4, AC_AAC, 2, 16, 48000, 96000),
         legacy("4MZQ", 0x1002, 16, 48000, AC_AAC),
         info(SF_LEGACY, VC_MPEG4, AC_AAC, 2, 16, 48000, 96000)},
        {"4QZQ with device audio: packers get 16000 bit/s",
         legacy("4QZQ", 0x1001, 16, 8000, 0x1011), legacy("4QZQ", 0x1001, 16, 8000, 0x1011),
         info(SF_LEGACY, VC_DEVICE, 0x1011, 1, 16, 8000, 16000)},
        {"4MSQ: packers get MPEG-4 video",
         legacy("4MSQ", 0x1001, 8, 8000, AC_G711A), legacy("4MSQ", 0x1001, 8, 8000, AC_G711A),
         info(SF_LEGACY, VC_MPEG4, AC_G711A, 1, 8, 8000, 64000)},
        {"IMZQ program stream: both get the caller's header",
         info(SF_PS, VC_H264, AC_AAC, 2, 16, 44100, 128000),
         info(SF_PS, VC_H264, AC_AAC, 2, 16, 44100, 128000),
         info(SF_PS, VC_H264, AC_AAC, 2, 16, 44100, 128000)},
    };
    for (const auto& c : cases) {
        TransformParams params{c.caller.data(), 40, SF_PS, 0};
        MUXORA_HANDLE h = nullptr;
        ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK) << c.name;
        // Copied into vectors so that the comparison covers all 40 bytes and a failure prints
        // them.
        EXPECT_EQ(std::vector<uint8_t>(DoubleStages::lastParser->header,
                                       DoubleStages::lastParser->header + 40),
                  c.parserGets)
            << c.name;
        EXPECT_EQ(std::vector<uint8_t>(DoubleStages::lastPacker->header,
                                       DoubleStages::lastPacker->header + 40),
                  c.packerGets)
            << c.name;
        EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
    }
}

// A stage that fails while it is built fails Create with its own code.
uint32_t g_parserInit, g_parserMedia, g_packerMedia;
// The signature has no room for the codes of a case, so they come through the globals, which must
// be set before Create. With all of them MUXORA_OK this is a working parser, as the "all well"
// case needs.
SourceParser* FailingParser(uint32_t, uint32_t) {
    auto* p = new ScriptedParser;
    p->initResult = g_parserInit;
    p->mediaResult = g_parserMedia;
    return p;
}
// Lets the recording base class do its work first and then replaces only the result, so the
// failure looks like a packer that has seen its header and rejected it.
struct FailingPacker : RecordingPacker {
    uint32_t SetMediaInfo(const void* header, uint32_t packSize) override {
        RecordingPacker::SetMediaInfo(header, packSize);
        return g_packerMedia;
    }
};
TargetPacker* MakeFailingPacker(uint32_t) { return new FailingPacker; }
// Throws in the factory itself, so there is no stage object yet. Create must catch this and answer
// MUXORA_E_RESOURCE instead of letting the exception cross the exported function.
SourceParser* ThrowingParser(uint32_t, uint32_t) { throw std::bad_alloc(); }
TargetPacker* ThrowingPacker(uint32_t) { throw std::bad_alloc(); }
// Stages that let an exception out of Init.
struct ParserInitOutOfMemory : ScriptedParser {
    uint32_t Init() override { throw std::bad_alloc(); }
};
// Throws a bare result code instead of an exception object. Create is expected to return that very
// code, where bad_alloc becomes MUXORA_E_RESOURCE.
struct PackerInitRaisesACode : RecordingPacker {
    uint32_t Init() override { throw MUXORA_E_FILE; }
};
SourceParser* MakeParserInitOutOfMemory(uint32_t, uint32_t) { return new ParserInitOutOfMemory; }
TargetPacker* MakePackerInitRaisesACode(uint32_t) { return new PackerInitRaisesACode; }

// Apart from "all well", each case has a single fault, either a code in the globals or a throwing
// member of the table, so the code Create returns can be traced to that one place.
TEST(TransformCreate, AStageThatFailsToBuildFailsCreateWithItsCode) {
    const StageTable failing = {FailingParser, MakeFailingPacker};
    const StageTable throwingParser = {ThrowingParser, MakeFailingPacker};
    const StageTable throwingPacker = {FailingParser, ThrowingPacker};
    const StageTable parserInitThrows = {MakeParserInitOutOfMemory, MakeFailingPacker};
    const StageTable packerInitThrows = {FailingParser, MakePackerInitRaisesACode};
    const struct {
        const char* name;
        const StageTable* table;
        uint32_t parserInit, parserMedia, packerMedia, rc;
    } cases[] = {
        {"all well", &failing, MUXORA_OK, MUXORA_OK, MUXORA_OK, MUXORA_OK},
        {"parser Init", &failing, MUXORA_E_RESOURCE, MUXORA_OK, MUXORA_OK, MUXORA_E_RESOURCE},
        {"parser header", &failing, MUXORA_OK, MUXORA_E_SUPPORT, MUXORA_OK, MUXORA_E_SUPPORT},
        {"packer header", &failing, MUXORA_OK, MUXORA_OK, MUXORA_E_PARA, MUXORA_E_PARA},
        {"parser out of memory", &throwingParser, MUXORA_OK, MUXORA_OK, MUXORA_OK, MUXORA_E_RESOURCE},
        {"packer out of memory", &throwingPacker, MUXORA_OK, MUXORA_OK, MUXORA_OK, MUXORA_E_RESOURCE},
        {"parser Init out of memory", &parserInitThrows, MUXORA_OK, MUXORA_OK, MUXORA_OK,
         MUXORA_E_RESOURCE},
        {"packer Init raises a code", &packerInitThrows, MUXORA_OK, MUXORA_OK, MUXORA_OK,
         MUXORA_E_FILE},
    };
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    for (const auto& c : cases) {
        // Set before Create: the parser factory copies its two codes while it builds the stage,
        // and the packer reads its code when SetMediaInfo is called.
        g_parserInit = c.parserInit;
        g_parserMedia = c.parserMedia;
        g_packerMedia = c.packerMedia;
        // Lives for one pass of the loop, so the case's table is in force for both Create and
        // Release.
        ScopedStageTable table(*c.table);
        MUXORA_HANDLE h = nullptr;
        EXPECT_EQ(ZTL_MUXORA_Create(&h, &params), c.rc) << c.name;
        if (c.rc == MUXORA_OK) {
            EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
        }
    }
}

// With the library's own table every pair gets a result code (a family not
// built yet answers MUXORA_E_SUPPORT) and nothing is left behind.
TEST(TransformCreate, DefaultTableAnswersForEveryFormat) {
    // Nine source formats against targets 0 to 8 make 81 pairs. No doubles are installed here, so
    // these are the library's real stages.
    for (uint32_t source : {SF_ELEMENTARY, SF_LEGACY, SF_PS, SF_TS, SF_RTP, SF_MP4, SF_ASF, SF_AVI,
                            SF_FRAME_RECORDS}) {
        for (uint32_t target = 0; target <= 8; ++target) {
            const std::vector<uint8_t> header = MakeMediaInfo(source, VC_H264, AC_AAC);
            const TransformParams params{header.data(), 40, target, 0};
            MUXORA_HANDLE h = nullptr;
            const uint32_t rc = ZTL_MUXORA_Create(&h, &params);
            // Compares by number, so it relies on the codes a refusal may give lying between
            // MUXORA_E_SUPPORT and MUXORA_E_FILE. A new code outside that range would fail here.
            EXPECT_TRUE(rc == MUXORA_OK || (rc >= MUXORA_E_SUPPORT && rc <= MUXORA_E_FILE))
                << std::hex << rc << " for source " << source << ", target " << target;
            if (target == 0 || target == 8) {
                EXPECT_EQ(rc, MUXORA_E_SUPPORT) << "source " << source << ", target " << target;
            }
            if (rc == MUXORA_OK) {
                EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
            }
        }
    }
}

}  // namespace
}  // namespace muxora::testing
