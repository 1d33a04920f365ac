// Running the Debian peers (ffmpeg, ffprobe) and other commands from tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace muxora::testing {

// True when the command is on PATH.
bool HaveTool(const char* name);

// Runs a shell command and returns its exit status (-1 when it could not run
// or did not exit normally); its standard output goes to *out when given.
int RunCommand(const std::string& command, std::string* out = nullptr);

// The muxora tool built beside the test binary: <build>/tools/muxora.
std::string MuxoraToolPath();

// Runs `muxora ARGS` with standard error joined to the output, which it
// returns; a status other than `expectedStatus` fails the test.
std::string Tool(const std::string& args, int expectedStatus = 0);
bool Has(const std::string& text, const std::string& part);

// The non-empty lines of a command's output.
std::vector<std::string> Lines(const std::string& text);

// Where the first audio stream of an AVI or ASF file ends as GStreamer's
// demuxer times it: the last buffer's time plus its duration (when it has
// one), in seconds; -1 without gst-launch-1.0 or an audio buffer.
double GstreamerAudioSeconds(const std::string& path);
// The first audio stream's duration as mediainfo tells it; -1 without it.
double MediainfoAudioSeconds(const std::string& path);

// A 440 Hz tone at 8000 Hz, mono, made by ffmpeg in the raw G.711 format
// "alaw" or "mulaw".
std::vector<uint8_t> MakeG711(const char* format, double seconds);
// 176x144 JPEG pictures of ffmpeg's test source, one a frame.
std::vector<std::vector<uint8_t>> MakeMjpegPictures(int count);
// Raw AAC frames of 1024 samples of a tone at 8000 Hz, ADTS headers removed.
std::vector<std::vector<uint8_t>> MakeAacFrames(double seconds, uint32_t channels);
// MPEG-1 layer II frames of a mono tone (ISO/IEC 11172-3).
std::vector<std::vector<uint8_t>> MakeMp2Frames(double seconds, uint32_t rate, uint32_t kbps);
// MPEG audio layer III frames of a mono tone; below 32 kHz of MPEG-2 audio
// (ISO/IEC 13818-3), 576 samples a frame.
std::vector<std::vector<uint8_t>> MakeMp3Frames(double seconds, uint32_t rate, uint32_t kbps);
// Constant-rate MPEG audio cut into frames of `unpadded` bytes and their
// padding byte.
std::vector<std::vector<uint8_t>> SplitMpegAudio(const std::vector<uint8_t>& stream, size_t unpadded);

}  // namespace muxora::testing
