/*
 * Runs outside programs through the shell and turns what they print or write into values the tests
 * can use. RunCommand is the base: the muxora tool, ffmpeg as a source of sample audio and
 * pictures, and two programs that measure audio length all go through it. The sample makers read
 * ffmpeg's file back and cut it into frames by the rules of its format. When a program is absent
 * they return empty lists and the measuring functions -1, so callers have to look for that or ask
 * HaveTool first.
 */
#include "support/peer_tools.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#ifdef _WIN32

// The peers are Debian's: under Windows there are none, and the tests that
// need them skip; their checks run on the Linux side.
namespace muxora::testing {

bool HaveTool(const char*) { return false; }

// Answers like a command that could not be started, with the output emptied.
int RunCommand(const std::string&, std::string* out) {
    if (out != nullptr) out->clear();
    return -1;
}

std::string MuxoraToolPath() { return "muxora.exe"; }

}  // namespace muxora::testing

#else

#include <sys/wait.h>

namespace muxora::testing {

bool HaveTool(const char* name) {
    return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Captures standard output only, so a command that wants its errors included adds 2>&1 itself.
// Returns -1 if the pipe cannot be opened, in which case `out` is left alone, or if the shell did
// not exit normally.
int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    // Comes after reading to the end of the output: closing the pipe earlier could kill a command
    // that is still writing.
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MuxoraToolPath() {
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "muxora";
    std::string path(self, static_cast<size_t>(n));
    // Two path components are taken off, the program and its directory: /b/tests/unit leads to
    // /b/tools/muxora.
    path = path.substr(0, path.find_last_of('/'));
    return path.substr(0, path.find_last_of('/')) + "/tools/muxora";
}

}  // namespace muxora::testing

#endif

namespace muxora::testing {

// A wrong status fails the test without ending it, and the output is returned either way.
std::string Tool(const std::string& args, int expectedStatus) {
    std::string out;
    int status = RunCommand(MuxoraToolPath() + " " + args + " 2>&1", &out);
    EXPECT_EQ(status, expectedStatus) << args << "\n" << out;
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

namespace {

// What `ffmpeg -v error -y ARGS FILE` writes into a scratch file of that
// extension.
std::vector<uint8_t> FfmpegOutput(const std::string& args, const std::string& extension) {
    // The process id keeps test programs that run side by side apart. Within one process the name
    // is reused per extension, which works because -y overwrites and the file is removed after
    // reading.
    std::string path = ::testing::TempDir() + "muxora_" + std::to_string(getpid()) + "_made." + extension;
    RunCommand("ffmpeg -v error -y " + args + " '" + path + "'");
    std::vector<uint8_t> bytes;
    // If ffmpeg is missing or wrote nothing, the file does not open and the result is empty.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    unlink(path.c_str());
    return bytes;
}

std::string Tone(uint32_t rate, double seconds) {
    std::ostringstream tone;
    tone << "-f lavfi -i sine=frequency=440:sample_rate=" << rate << ":duration=" << seconds;
    return tone.str();
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& s, size_t from, size_t to) {
    return std::vector<uint8_t>(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to));
}

}  // namespace

std::vector<uint8_t> MakeG711(const char* format, double seconds) {
    return FfmpegOutput(Tone(8000, seconds) + " -f " + format, format);
}

std::vector<std::vector<uint8_t>> MakeMjpegPictures(int count) {
    const std::vector<uint8_t> s = FfmpegOutput(
        "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v " + std::to_string(count) + " -c:v mjpeg -f mjpeg",
        "mjpeg");
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        // FF D8 opens a JPEG picture. In the coded data an FF is followed by 00 or a restart
        // marker, so the pair does not turn up there; each picture runs to the next start or to
        // the end.
        if (s[i] == 0xFF && s[i + 1] == 0xD8) starts.push_back(i);
    }
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t k = 0; k < starts.size(); ++k) {
        pictures.push_back(Slice(s, starts[k], k + 1 < starts.size() ? starts[k + 1] : s.size()));
    }
    return pictures;
}

namespace {

// "0:00:04.022857142" in seconds.
double ClockSeconds(const std::string& text) {
    // 1:02:03.5 gives 3600 + 120 + 3.5 = 3723.5; text that does not hold all three parts counts as
    // 0.
    unsigned h = 0, m = 0;
    double s = 0;
    return std::sscanf(text.c_str(), "%u:%u:%lf", &h, &m, &s) == 3 ? h * 3600.0 + m * 60.0 + s : 0.0;
}

}  // namespace

// Finds the end of the audio as the greatest pts plus duration among the buffers that identity
// prints, so their order does not matter. The result is -1 without the program or without any
// buffer.
double GstreamerAudioSeconds(const std::string& path) {
    if (!HaveTool("gst-launch-1.0")) return -1;
    const bool asf = path.size() > 4 && path.compare(path.size() - 4, 4, ".asf") == 0;
    std::string out;
    RunCommand("timeout 60 gst-launch-1.0 -v filesrc location='" + path + "' ! " + (asf ? "asfdemux" : "avidemux") +
                   " name=d d.audio_0 ! identity silent=false ! fakesink 2>&1",
               &out);
    double end = -1;
    for (size_t at = out.find("pts: "); at != std::string::npos; at = out.find("pts: ", at + 1)) {
        const size_t comma = out.find(',', at);
        if (comma == std::string::npos) break;
        double t = ClockSeconds(out.substr(at + 5, comma - at - 5));
        const size_t d = out.find("duration: ", comma);
        // The duration must stand on the same line, or that of a later buffer would be added. The
        // 20 characters may reach past the number, where sscanf stops by itself.
        if (d != std::string::npos && d < out.find('\n', comma)) t += ClockSeconds(out.substr(d + 10, 20));
        if (t > end) end = t;
    }
    return end;
}

double MediainfoAudioSeconds(const std::string& path) {
    if (!HaveTool("mediainfo")) return -1;
    std::string out;
    if (RunCommand("mediainfo --Inform='Audio;%Duration%\\n' '" + path + "'", &out) != 0) return -1;
    char* end = nullptr;
    const double ms = std::strtod(out.c_str(), &end);
    // strtod leaves `end` at the start when there is no number, as for a file without audio;
    // otherwise 2500 ms becomes 2.5.
    return end == out.c_str() ? -1 : ms / 1000.0;
}

std::vector<std::vector<uint8_t>> MakeAacFrames(double seconds, uint32_t channels) {
    const std::vector<uint8_t> s = FfmpegOutput(
        Tone(8000, seconds) + " -ac " + std::to_string(channels) + " -c:a aac -b:a 32k -f adts", "aac");
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i + 7 <= s.size();) {
        // ISO/IEC 13818-7, 6.2: frame_length counts the header too.
        const size_t length = (s[i + 3] & 3u) << 11 | uint32_t{s[i + 4]} << 3 | s[i + 5] >> 5;
        // The low bit of the second byte says that no CRC follows: 7 header bytes then, 9
        // otherwise. With 80 10 5F at bytes 3 to 5 the length is 16 << 3 | 2 = 130, which leaves
        // 123 bytes of AAC after a 7-byte header.
        const size_t header = (s[i + 1] & 1u) ? 7 : 9;
        // Also keeps the loop moving, since a length of 0 would never advance `i`.
        if (length < header || i + length > s.size()) break;
        frames.push_back(Slice(s, i + header, i + length));
        i += length;
    }
    return frames;
}

std::vector<std::vector<uint8_t>> MakeMp2Frames(double seconds, uint32_t rate, uint32_t kbps) {
    const std::vector<uint8_t> s = FfmpegOutput(
        Tone(rate, seconds) + " -ac 1 -c:a mp2 -b:a " + std::to_string(kbps) + "k -f mp2", "mp2");
    return SplitMpegAudio(s, 144 * kbps * 1000 / rate);
}

// The Xing frame and the ID3 tags are switched off because the splitter expects a frame sync at
// the very first byte and would return the Xing frame as if it were sound.
std::vector<std::vector<uint8_t>> MakeMp3Frames(double seconds, uint32_t rate, uint32_t kbps) {
    const std::vector<uint8_t> s = FfmpegOutput(Tone(rate, seconds) + " -ac 1 -c:a libmp3lame -b:a " +
                                                    std::to_string(kbps) + "k -write_xing 0 -id3v2_version 0 -write_id3v1 0 -f mp3",
                                                "mp3");
    // ISO/IEC 13818-3, 2.4.3.1: half the bytes a frame below 32 kHz (576 samples).
    return SplitMpegAudio(s, (rate < 32000 ? 72 : 144) * kbps * 1000 / rate);
}

// `unpadded` is the frame length rounded down, to which a set padding bit adds one byte: 128
// kbit/s at 44100 Hz gives 144 * 128000 / 44100 = 417, so frames have 417 or 418 bytes. The split
// ends at the first bytes that are no sync or at a frame cut short.
std::vector<std::vector<uint8_t>> SplitMpegAudio(const std::vector<uint8_t>& s, size_t unpadded) {
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i + 4 <= s.size();) {
        if (s[i] != 0xFF || (s[i + 1] & 0xE0) != 0xE0) break;
        // ISO/IEC 11172-3, 2.4.3.1: bytes from bitrate and sampling_frequency, and the padding byte.
        const size_t length = unpadded + ((s[i + 2] >> 1) & 1);
        if (i + length > s.size()) break;
        frames.push_back(Slice(s, i, i + length));
        i += length;
    }
    return frames;
}

}  // namespace muxora::testing
