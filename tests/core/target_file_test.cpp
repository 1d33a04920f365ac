// The names of a packer's own cuts: "_AutoSwitch_N" goes in front of the
// file name's extension, whichever separator the path uses.
#include "core/target_file.h"

#include <gtest/gtest.h>

#include <string>

namespace muxora {
namespace {

TEST(AutoSwitchPath, GoesInFrontOfTheFileNamesExtension) {
    struct Case {
        const char* base;
        uint32_t number;
        const char* name;
    } cases[] = {
        {"rec/cam.mp4", 1, "rec/cam_AutoSwitch_1.mp4"},
        {"cam.2027.mp4", 12, "cam_AutoSwitch_12.2027.mp4"},  // the leftmost dot
        {"rec.d/cam", 1, "rec.d/cam_AutoSwitch_1"},           // a dot in a folder is none
        {"C:\\rec.d\\cam", 2, "C:\\rec.d\\cam_AutoSwitch_2"},  // Windows separators
        {"C:\\rec\\cam.avi", 3, "C:\\rec\\cam_AutoSwitch_3.avi"},
        {"rec/.hidden", 1, "rec/.hidden_AutoSwitch_1"},       // a leading dot starts no extension
        {".mp4", 1, ".mp4_AutoSwitch_1"},
    };
    for (const Case& c : cases) {
        char out[kMaxSwitchPath];
        ASSERT_TRUE(AutoSwitchPath(c.base, c.number, out, sizeof out)) << c.base;
        EXPECT_EQ(std::string(out), c.name) << c.base;
    }
}

TEST(AutoSwitchPath, ANameThatDoesNotFitIsRefused) {
    char out[20];
    EXPECT_TRUE(AutoSwitchPath("a.mp4", 1, out, sizeof out));  // 18 bytes and the end
    EXPECT_FALSE(AutoSwitchPath("ab.mp4", 10, out, sizeof out));
}

}  // namespace
}  // namespace muxora
