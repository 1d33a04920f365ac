// The tool's system layer, where the systems differ: where file names begin,
// binary standard streams and files beyond 4 GiB.
#include <gtest/gtest.h>

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "core/platform/platform.h"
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

#ifdef _WIN32
TEST(ToolPlatform, StandardStreamsCarryBytesUnchanged) {
    UseBinaryStdio();
    // _setmode answers with the mode it replaces.
    EXPECT_EQ(_setmode(_fileno(stdin), _O_BINARY), _O_BINARY);
    EXPECT_EQ(_setmode(_fileno(stdout), _O_BINARY), _O_BINARY);
}
#endif

// A 32-bit build opens and tells the size of an input beyond 4 GiB (sparse).
TEST(ToolPlatform, FilesBeyondFourGiBOpenWithTheirSize) {
    muxora::testing::ScratchPath path("large");
    constexpr int64_t kFar = (int64_t{5} << 30) + 7;  // 5 GiB + 7
    FileHandle f = FileOpen(path.c_str(), FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    const bool written = FileSeek(f, kFar, FILE_BEGIN) == static_cast<uint64_t>(kFar) && FileWrite(f, 1, "x") == 1u;
    FileClose(f);
    if (!written) GTEST_SKIP() << "the scratch file system takes no sparse file beyond 4 GiB";

    FileFacts facts;
    int error = 0;
    ASSERT_TRUE(StatPath(path.str(), &facts, &error)) << SystemError(error);
    EXPECT_EQ(facts.kind, FileKind::kRegular);
    EXPECT_EQ(facts.size, kFar + 1);
    InputFile in;
    ASSERT_TRUE(in.Open(path.str(), &error)) << SystemError(error);
    FileFacts opened;
    ASSERT_TRUE(in.Facts(&opened, &error)) << SystemError(error);
    EXPECT_EQ(opened.size, kFar + 1);
    EXPECT_TRUE(opened.SameFileAs(facts));
}

}  // namespace
}  // namespace muxora::tool
