// Files and aligned memory of the platform layer.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/platform/platform.h"
#include "support/test_files.h"

namespace muxora {
namespace {

using testing::ReadWholeFile;
using testing::ScratchPath;

// Calls the platform layer's file and memory functions directly and checks their results,
// including those for null, zero and refused arguments. The file tests mostly work on a
// ScratchPath: WriteAll creates or replaces the file and closes it, and the test then opens it
// again. A failed ASSERT in WriteAll marks the test as failed but returns only from the helper, so
// the caller carries on. The memory tests check the layout of aligned blocks and the fill, zero,
// copy and move helpers.
void WriteAll(const char* path, const std::string& bytes) {
    FileHandle f = FileOpen(path, FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FileWrite(f, static_cast<uint32_t>(bytes.size()), bytes.data()), bytes.size());
    FileClose(f);
}

TEST(PlatformFile, ReadModeNeedsAnExistingFileAndCreateModeMakesOne) {
    ScratchPath path("missing");
    EXPECT_EQ(FileOpen(path.c_str(), FILE_MODE_READ), nullptr);
    FileHandle created = FileOpen(path.c_str(), FILE_MODE_CREATE);
    ASSERT_NE(created, nullptr);
    // An empty file has size 0, which differs from the -1 given for a null handle.
    EXPECT_EQ(FileSize(created), 0);
    FileClose(created);
    FileHandle again = FileOpen(path.c_str(), FILE_MODE_READ);
    EXPECT_NE(again, nullptr);
    FileClose(again);
}

TEST(PlatformFile, CreateReplacesAnExistingFile) {
    ScratchPath path("replace");
    WriteAll(path.c_str(), "a longer first content");
    // The second content is shorter on purpose: if the file were not emptied, the tail of the
    // first would remain.
    WriteAll(path.c_str(), "short");
    EXPECT_EQ(ReadWholeFile(path.str()), "short");
}

// Reading and writing are shared with others: a player may read a target
// file while it is written, and a second writer may replace it.
TEST(PlatformFile, AFileInUseCanBeReadAndReplacedByOthers) {
    ScratchPath path("shared");
    FileHandle writer = FileOpen(path.c_str(), FILE_MODE_CREATE);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(FileWrite(writer, 5, "first"), 5u);
    // The writer is still open here, so its five bytes must be visible to another handle without a
    // close.
    FileHandle reader = FileOpen(path.c_str(), FILE_MODE_READ);
    ASSERT_NE(reader, nullptr) << "a file open for writing opens for reading too";
    // Eight zeroed bytes for a read of five, so the text is terminated for the string comparison.
    char bytes[8] = {};
    EXPECT_EQ(FileRead(reader, 5, bytes), 5u);
    EXPECT_STREQ(bytes, "first");
    FileHandle replacer = FileOpen(path.c_str(), FILE_MODE_CREATE);
    EXPECT_NE(replacer, nullptr) << "an open file can be replaced";
    FileClose(replacer);
    FileClose(reader);
    FileClose(writer);
}

TEST(PlatformFile, NullAndRefusedOpensGiveNull) {
    ScratchPath missingDir("no_such_dir/file");
    const struct {
        const char* path;
        uint32_t mode;
    } cases[] = {
        {nullptr, FILE_MODE_READ},
        {nullptr, FILE_MODE_CREATE},
        {"", FILE_MODE_READ},
        {missingDir.c_str(), FILE_MODE_CREATE},
        {"/", FILE_MODE_READ},     // a directory is not a file
        {"/dev/null", 0},          // no such mode
        {"/dev/null", 3},
    };
    for (const auto& c : cases) {
        FileHandle f = FileOpen(c.path, c.mode);
        EXPECT_EQ(f, nullptr) << (c.path ? c.path : "(null)") << " mode " << c.mode;
        // The handle is expected to be null, and FileClose accepts that.
        FileClose(f);
    }
}

TEST(PlatformFile, NullHandleAndZeroCountsGiveZeroResults) {
    char buf[4] = {};
    EXPECT_EQ(FileRead(nullptr, 4, buf), 0u);
    EXPECT_EQ(FileWrite(nullptr, 4, buf), 0u);
    EXPECT_EQ(FileSeek(nullptr, 0, FILE_BEGIN), kFileSeekError);
    EXPECT_EQ(FileSize(nullptr), -1);
    FileClose(nullptr);  // ignored

    ScratchPath path("zero");
    WriteAll(path.c_str(), "abcd");
    FileHandle f = FileOpen(path.c_str(), FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileRead(f, 0, buf), 0u);
    // A null buffer gives 0 and must not move the position, or the full read of four bytes below
    // would come up short.
    EXPECT_EQ(FileRead(f, 4, nullptr), 0u);
    EXPECT_EQ(FileWrite(f, 4, buf), 0u);  // opened for reading only
    EXPECT_EQ(FileRead(f, 4, buf), 4u);   // nothing was consumed above
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(FileRead(f, 4, buf), 0u);   // end of file
    FileClose(f);
}

TEST(PlatformFile, SeekOriginsAndAnUnknownOrigin) {
    ScratchPath path("seek");
    WriteAll(path.c_str(), "0123456789");
    FileHandle f = FileOpen(path.c_str(), FILE_MODE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileSeek(f, 3, FILE_BEGIN), 3u);
    // Moves on from the position set above: 3 + 2 = 5. The next seek counts from the end, 10 - 1 =
    // 9, and reading '9' proves the position is real.
    EXPECT_EQ(FileSeek(f, 2, FILE_CURRENT), 5u);
    EXPECT_EQ(FileSeek(f, -1, FILE_END), 9u);
    char c = 0;
    EXPECT_EQ(FileRead(f, 1, &c), 1u);
    EXPECT_EQ(c, '9');
    // An unknown origin has its own result, distinct from the error for a position before the
    // start of the file.
    EXPECT_EQ(FileSeek(f, 0, 3), kFileSeekBadOrigin);
    EXPECT_EQ(FileSeek(f, -20, FILE_BEGIN), kFileSeekError);
    FileClose(f);
}

// Positions and sizes beyond 4 GiB, on a sparse file.
TEST(PlatformFile, PositionsAndSizesAreSixtyFourBit) {
    ScratchPath path("large");
    // The 64-bit constant comes first so that the shift is done in 64 bits. Cut to 32 bits, the
    // value would be 1 GiB + 7, so a narrowed position or size shows up in the checks.
    constexpr int64_t kFar = (int64_t{5} << 30) + 7;  // 5 GiB + 7
    FileHandle f = FileOpen(path.c_str(), FILE_MODE_CREATE);
    ASSERT_NE(f, nullptr);
    // Seeking past the end does not make the file longer. The single byte written next does, which
    // gives the size kFar + 1.
    ASSERT_EQ(FileSeek(f, kFar, FILE_BEGIN), static_cast<uint64_t>(kFar));
    if (FileWrite(f, 1, "x") != 1u) {
        FileClose(f);
        GTEST_SKIP() << "the scratch file system takes no sparse file beyond 4 GiB";
    }
    EXPECT_EQ(FileSize(f), kFar + 1);
    FileClose(f);

    FileHandle r = FileOpen(path.c_str(), FILE_MODE_READ);
    ASSERT_NE(r, nullptr) << "a file beyond 4 GiB opens for reading";
    EXPECT_EQ(FileSize(r), kFar + 1);
    EXPECT_EQ(FileSeek(r, -1, FILE_END), static_cast<uint64_t>(kFar));
    char c = 0;
    EXPECT_EQ(FileRead(r, 1, &c), 1u);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(FileSeek(r, 0, FILE_CURRENT), static_cast<uint64_t>(kFar + 1));
    FileClose(r);
}

TEST(PlatformFile, WriteToAFullDeviceReportsTheShortCount) {
    FileHandle f = FileOpen("/dev/full", FILE_MODE_CREATE);
    if (f == nullptr) GTEST_SKIP() << "no /dev/full";
    // The failure shows in this very call, with 0 of 3 bytes written, and not only when the file
    // is closed.
    EXPECT_EQ(FileWrite(f, 3, "abc"), 0u);
    FileClose(f);
}

TEST(PlatformMemory, AlignedAllocRefusesAlignmentsThatAreNoPowerOfTwo) {
    for (size_t alignment : {size_t{0}, size_t{3}, size_t{6}, size_t{12}, size_t{100}}) {
        void* p = AlignedAlloc(100, alignment);
        EXPECT_EQ(p, nullptr) << alignment;
        AlignedFree(p);
    }
    // SIZE_MAX - 8 plus 16 would wrap round to a small number. The request must give null, not a
    // block far smaller than asked for.
    EXPECT_EQ(AlignedAlloc(SIZE_MAX - 8, 16), nullptr);  // size + padding overflows
}

// The word just before the block holds the allocation's own address, which
// lies before it by at most the alignment plus that word.
TEST(PlatformMemory, AlignedBlocksAreAlignedAndKeepTheirAllocationAddress) {
    for (size_t alignment : {size_t{1}, size_t{2}, size_t{4}, size_t{16}, size_t{64}, size_t{4096}}) {
        // Size 0 is included because it must also give a usable, non-null block that can be freed.
        for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{65536}}) {
            auto* block = static_cast<uint8_t*>(AlignedAlloc(size, alignment));
            ASSERT_NE(block, nullptr) << size << " / " << alignment;
            const uintptr_t addr = reinterpret_cast<uintptr_t>(block);
            // Alignments below the size of a pointer count as that size, so 1, 2 and 4 behave like
            // 8 on a 64-bit system.
            const size_t effective = alignment < sizeof(void*) ? sizeof(void*) : alignment;
            EXPECT_EQ(addr % effective, 0u) << size << " / " << alignment;
            uintptr_t stored = 0;
            std::memcpy(&stored, block - sizeof(void*), sizeof(void*));
            EXPECT_GE(addr - stored, sizeof(void*));
            // With 8-byte pointers and alignment 16, the distance from the allocation to the block
            // is 8 to 23 bytes.
            EXPECT_LT(addr - stored, sizeof(void*) + effective);
            std::memset(block, 0xA5, size);  // the whole block is ours
            AlignedFree(block);
        }
    }
    AlignedFree(nullptr);
}

TEST(PlatformMemory, FillZeroCopyAndMove) {
    // Eleven is not a multiple of a machine word, so the fill must also get the odd bytes at the
    // end right.
    uint8_t buf[11];
    MemFill(buf, 0x5A, sizeof buf);
    for (uint8_t b : buf) EXPECT_EQ(b, 0x5A);
    MemZero(buf + 3, 5);
    const uint8_t zeroed[11] = {0x5A, 0x5A, 0x5A, 0, 0, 0, 0, 0, 0x5A, 0x5A, 0x5A};
    EXPECT_EQ(std::memcmp(buf, zeroed, sizeof buf), 0);

    uint8_t text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Source 0 to 4 and target 2 to 6 overlap. Copying forwards byte by byte would overwrite "cde"
    // before reading it and give "abababah".
    MemMove(text + 2, text, 5);  // overlapping
    EXPECT_EQ(std::memcmp(text, "ababcdeh", 8), 0);
    uint8_t copy[8] = {};
    MemCopy(copy, text, 8);
    EXPECT_EQ(std::memcmp(copy, text, 8), 0);
}

}  // namespace
}  // namespace muxora
