// Every packer, driven through the frame-record source with frames that
// parse (an H.264 SPS, PPS and slices of each type, now and then with bytes
// of the SPS changed) and audio frames, under frame records whose numbers,
// stamps, rates and dates the fuzzer chooses; with switches and restarts.
// Or through the H.264 elementary source, with an SPS whose picture size
// and VUI timing the fuzzer chooses (the rates and sizes headers state).
#include <cstring>

#include "codec/h264_test_streams.h"
#include "fuzz_support.h"

using namespace muxora_fuzz;
namespace estest = muxora::estest;

namespace {

// Baseline profile, 176x144, VUI with timing (ISO/IEC 14496-10, 7.3.2.1).
constexpr uint8_t kSps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0A, 0xD9, 0x06, 0x26, 0xC0, 0x44, 0x00, 0x00,
                            0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xC8, 0x3C, 0x48, 0x99, 0x20};
constexpr uint8_t kPps[] = {0, 0, 0, 1, 0x68, 0xCB, 0x81, 0x12, 0xC8};
// first_mb_in_slice 0, then slice_type 7 (I), 5 (P), 6 (B).
constexpr uint8_t kIdrSlice[] = {0, 0, 1, 0x65, 0x88, 0x84};
constexpr uint8_t kPSlice[] = {0, 0, 1, 0x41, 0x9A, 0x02};
constexpr uint8_t kBSlice[] = {0, 0, 1, 0x01, 0x9E, 0x04};
constexpr uint32_t kFrameRecordSize = 48;
constexpr uint32_t kAudioRecordSize = 32;

void Append(Bytes& to, const uint8_t* data, size_t n) { to.insert(to.end(), data, data + n); }

// Baseline SPS with picture order type 2 and VUI timing, of the size and
// rate chosen (ISO/IEC 14496-10, 7.3.2.1.1, E.1.1).
Bytes ChosenSps(FuzzedDataProvider& fdp) {
    estest::SpsFields f;
    f.widthMbs = (fdp.ConsumeBool() ? 10 : fdp.ConsumeIntegral<uint32_t>()) + 1;
    f.heightMapUnits = (fdp.ConsumeBool() ? 8 : fdp.ConsumeIntegral<uint32_t>()) + 1;
    f.vui = f.timing = true;
    f.unitsInTick = fdp.ConsumeIntegral<uint32_t>();
    f.timeScale = fdp.ConsumeIntegral<uint32_t>();
    return estest::SpsUnit(f);
}

constexpr uint8_t kAud[] = {0, 0, 0, 1, 0x09, 0xF0};

// An elementary stream: the chosen SPS, the PPS, then pictures of each type.
Bytes ElementaryStream(FuzzedDataProvider& fdp) {
    Bytes s = ChosenSps(fdp);
    Append(s, kPps, sizeof kPps);
    Append(s, kIdrSlice, sizeof kIdrSlice);
    for (int n = 0; n < 12 && fdp.remaining_bytes() > 0; ++n) {
        const uint32_t kind = fdp.ConsumeIntegralInRange<uint32_t>(0, 2);
        Append(s, kAud, sizeof kAud);
        if (kind == 0) Append(s, kIdrSlice, sizeof kIdrSlice);
        if (kind == 1) Append(s, kPSlice, sizeof kPSlice);
        if (kind == 2) Append(s, kBSlice, sizeof kBSlice);
        Append(s, kAud + 4, 1);  // a byte of the slice data
    }
    Append(s, kAud, sizeof kAud);
    return s;
}

int FuzzElementary(FuzzedDataProvider& fdp, uint32_t targetType, uint32_t packSize) {
    const Feeding feeding = ConsumeFeeding(fdp);
    MediaInfoHeader header;
    MUXORA_FillMediaInfoHeader(&header, SF_ELEMENTARY, VC_H264, AC_NONE);
    const Bytes stream = ElementaryStream(fdp);
    Sink sink;
    WithTransform(&header, targetType, packSize, &sink,
                  [&](MUXORA_HANDLE h) { PushStream(h, INPUT_STREAM, stream, feeding, targetType); });
    return 0;
}

void PutU32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes RecordBytes(FuzzedDataProvider& fdp, uint32_t* clock) {
    Bytes r(kFrameRecordSize, 0);
    *clock += fdp.ConsumeBool() ? 40 : fdp.ConsumeIntegral<uint32_t>();
    float rate = fdp.ConsumeBool() ? 25.0f : fdp.ConsumeFloatingPoint<float>();
    uint32_t rateBits;
    std::memcpy(&rateBits, &rate, 4);
    PutU32LE(&r[0], fdp.ConsumeIntegral<uint32_t>());
    PutU32LE(&r[4], *clock);
    PutU32LE(&r[8], rateBits);
    const bool plausibleDate = fdp.ConsumeBool();
    const uint32_t date[7] = {2027, 1, 4, 11, 30, 0, 0};
    for (int i = 0; i < 7; ++i) PutU32LE(&r[16 + 4 * i], plausibleDate ? date[i] : fdp.ConsumeIntegral<uint32_t>());
    return r;
}

Bytes Picture(FuzzedDataProvider& fdp, uint32_t kind) {
    Bytes p;
    if (kind == 0) {
        Bytes sps(kSps, kSps + sizeof kSps);
        if (fdp.ConsumeIntegralInRange<uint8_t>(0, 3) == 0) {
            // A changed byte of the VUI or the picture size.
            size_t at = fdp.ConsumeIntegralInRange<size_t>(5, sps.size() - 1);
            sps[at] = fdp.ConsumeIntegral<uint8_t>();
        }
        Append(p, sps.data(), sps.size());
        Append(p, kPps, sizeof kPps);
        Append(p, kIdrSlice, sizeof kIdrSlice);
    } else {
        Append(p, kind == 1 ? kPSlice : kBSlice, sizeof kPSlice);
    }
    const Bytes body = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 2000));
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const uint32_t targetType = ConsumeTargetType(fdp);
    const uint32_t packSize = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegral<uint32_t>();
    if (fdp.ConsumeBool()) return FuzzElementary(fdp, targetType, packSize);
    MediaInfoHeader header = ChooseMediaInfo(fdp, SF_FRAME_RECORDS);
    header.videoCodec = VC_H264;
    Sink sink;
    MUXORA_HANDLE h = CreateTransform(&header, targetType, packSize, &sink);
    if (h == nullptr) return 0;
    const std::string target = ScratchPath(std::string("packed.") + TargetExtension(targetType));
    const bool withTarget = targetType == SF_AVI || fdp.ConsumeBool();
    ZTL_MUXORA_Start(h, nullptr, withTarget ? target.c_str() : nullptr);
    uint32_t clock = 0, audioClock = 0, cuts = 0;
    for (int n = 0; n < 64 && fdp.remaining_bytes() > 0; ++n) {
        const uint32_t kind = fdp.ConsumeIntegralInRange<uint32_t>(0, 5);
        if (kind < 3) {
            const Bytes record = RecordBytes(fdp, &clock);
            const Bytes picture = Picture(fdp, kind);
            ZTL_MUXORA_InputData(h, INPUT_FRAME_RECORD, record.data(), kFrameRecordSize);
            ZTL_MUXORA_InputData(h, INPUT_FRAME_PAYLOAD, picture.data(), static_cast<uint32_t>(picture.size()));
        } else if (kind == 3) {
            Bytes record(kAudioRecordSize, 0);
            audioClock += fdp.ConsumeBool() ? 40 : fdp.ConsumeIntegral<uint32_t>();
            PutU32LE(&record[16], audioClock);  // the audio record's time stamp
            const Bytes frame = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 1200));
            ZTL_MUXORA_InputData(h, INPUT_AUDIO_RECORD, record.data(), kAudioRecordSize);
            ZTL_MUXORA_InputData(h, INPUT_AUDIO_FRAME, frame.empty() ? nullptr : frame.data(),
                                 static_cast<uint32_t>(frame.size()));
        } else if (kind == 4) {
            const std::string next = target + "." + std::to_string(cuts++ % 3);
            ZTL_MUXORA_ManualSwitch(h, next.c_str());
        } else {
            ZTL_MUXORA_Stop(h);
            ZTL_MUXORA_Start(h, nullptr, withTarget ? target.c_str() : nullptr);
        }
    }
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Release(h);
    return 0;
}
