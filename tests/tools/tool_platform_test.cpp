// The tool's system layer: where file names begin, the read-only file view,
// terminals and binary standard streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "support/test_files.h"
#include "tool_platform.h"

namespace muxora::tool {
namespace {

TEST(ToolPlatform, FileNamesBeginAfterTheLastSeparator) {
    const struct {
        const char* path;
        size_t start;
    } cases[] = {
        {"out.ts", 0},
        {"dir/out.ts", 4},
        {"a.b/out", 4},
        {"/", 1},
        {"", 0},
#ifdef _WIN32
        {"C:\\rec.d\\out", 9},  // as Windows gives paths
        {"C:out.ts", 2},        // relative to the drive's directory
        {"C:\\a/b\\c.mp4", 7},
#else
        {"back\\slash.ts", 0},  // a backslash is part of a POSIX file name
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(FileNameStart(c.path), c.start) << c.path;
}

TEST(ToolPlatform, AFileViewHoldsTheFileAndNothingForAMissingOne) {
    testing::ScratchPath path("view");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes("\x00\x0A\x1A\x0D\xFF", 5);  // survive only a binary read
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    EXPECT_FALSE(IsTerminal(f));
    std::fclose(f);
    {
        FileView view(path.str());
        ASSERT_NE(view.data(), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), bytes);
    }
    testing::ScratchPath missing("missing");
    FileView none(missing.str());
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.size(), 0u);
}

#ifdef _WIN32
TEST(ToolPlatform, StandardStreamsCarryBytesUnchanged) {
    UseBinaryStdio();
    // _setmode answers with the mode it replaces.
    EXPECT_EQ(_setmode(_fileno(stdin), _O_BINARY), _O_BINARY);
    EXPECT_EQ(_setmode(_fileno(stdout), _O_BINARY), _O_BINARY);
}
#endif

}  // namespace
}  // namespace muxora::tool
