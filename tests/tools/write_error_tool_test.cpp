// The tool's message when a target the library writes fails with a device
// error: the system's reason is told, whichever thread of the library wrote
// (file mode: the reader thread; stream mode: the tool's own). The device
// is the platform layer's write limit, failing with EIO, and the tool runs
// in this process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "core/platform/platform.h"
#include "support/test_files.h"

namespace muxora::testing {
namespace {

struct Result {
    int status;
    std::string err;
};

Result Muxora(std::vector<std::string> args) {
    args.insert(args.begin(), "muxora");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ::testing::internal::CaptureStderr();
    Result r;
    r.status = tool::RunMuxora(static_cast<int>(args.size()), argv.data(), DefaultStageTable());
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// Sources large enough that the outputs reach the device while the run
// goes on, beyond the library's 256 KiB write buffer: bare H.264 forty
// times over, and a program stream the tool makes of it.
void WriteSources(const std::string& es, const std::string& ps) {
    const std::string one =
        ReadWholeFile(std::string(MUXORA_TEST_DATA_DIR) + "/../../samples/sample_video.264");
    ASSERT_NE(one, "<missing>");
    FILE* f = std::fopen(es.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 40; ++i) std::fwrite(one.data(), 1, one.size(), f);
    std::fclose(f);
    const Result r = Muxora({"convert", "--quiet", "-y", es, ps});
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ToolWriteError, TheReasonOfAFailedLibraryWriteIsTold) {
    ScratchPath es("big.264"), ps("big.ps");
    WriteSources(es.str(), ps.str());
    const struct {
        const char* input;
        const char* output;  // a target the library writes
    } cases[] = {
        {ps.c_str(), "out.mp4"},  // file mode: the reader thread writes
        {ps.c_str(), "out.ts"},  {ps.c_str(), "out.avi"},
        {es.c_str(), "out.mp4"},  // stream mode: the tool's thread writes
        {es.c_str(), "out.asf"}, {es.c_str(), "out.ps"},
    };
    const std::string reason = std::strerror(EIO);
    for (const auto& c : cases) {
        ScratchPath out(c.output);
        // Beyond the first full buffer; every write after it fails.
        FileSetWriteLimitForTest(300 * 1024, EIO);
        const Result r = Muxora({"convert", "--quiet", c.input, out.str()});
        FileSetWriteLimitForTest(kNoWriteLimit);
        const std::string name = std::string(c.input) + " -> " + c.output;
        EXPECT_EQ(r.status, 1) << name << ": " << r.err;
        EXPECT_NE(r.err.find("cannot write " + out.str() + ": " + reason + " (MUXORA_E_FILE"),
                  std::string::npos)
            << name << ": " << r.err;
        EXPECT_FALSE(FileExists(out.c_str())) << name;
    }
}

}  // namespace
}  // namespace muxora::testing
