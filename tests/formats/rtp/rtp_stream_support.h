// Program streams for the RTP tests that go through other families: the
// frames they carry and the frames a PsParser finds in them.
#pragma once

#include <vector>

#include "core/calendar_time.h"
#include "formats/ps/ps_parser.h"
#include "formats/ps/ps_test_util.h"
#include "formats/rtp/rtp_test_support.h"
#include "support/test_stages.h"

namespace muxora::testing::rtptest {

// Pictures of the fixture at 40 ms with a G.711 frame after each; the device
// time runs with the time stamps, as a camera's clock does.
inline std::vector<InputFrameRecord> DeviceFrames() {
    std::vector<InputFrameRecord> frames;
    const auto units = LoadAccessUnits("h264_nob");
    CalendarTime clock = {2024, 12, 31, 23, 59, 59, 0};
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t ms = 5000 + static_cast<uint32_t>(i) * 40;
        FrameInfo info = VideoFrameInfo(units[i].frameType, 100 + static_cast<uint32_t>(i), ms);
        info.width = 160;
        info.height = 128;
        PutCalendar(info, clock);
        frames.push_back({info, units[i].bytes});
        frames.push_back({AudioFrameInfo(ms), Pattern(320, static_cast<uint32_t>(i))});
        AddMilliseconds(clock, 40);
    }
    return frames;
}

}  // namespace muxora::testing::rtptest
