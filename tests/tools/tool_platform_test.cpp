// The tool's system layer, where the systems differ: where file names begin
// and binary standard streams.
#include <gtest/gtest.h>

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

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
