// The command line as a user types it, right and wrong: each line's exit
// status (0 done, 1 failed, 2 bad command line) and the first line it
// prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/peer_tools.h"
#include "tools/tool_shell.h"

namespace muxora::testing {
namespace {

// Gives the test a shell with the sample in it under the short name a.ps, which the command lines
// use as their input.
class MuxoraCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp and keeps the test body from running, so a build without the
        // tool reports a skip instead of a failure on every line.
        if (access(MuxoraToolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no tool at " << MuxoraToolPath();
        // An ASSERT, because without a.ps the lines that convert or probe it would all fail for
        // the wrong reason.
        ASSERT_EQ(shell_.Run("cp \"$SAMPLES/sample.ps\" a.ps").status, 0);
    }
    // One shell serves the whole test, and files made by one Run are there for the next; the table
    // depends on this.
    ToolShell shell_;
};

// Text without a newline comes back whole, as find then gives npos and substr takes everything.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The rows run in order in one directory and some need what an earlier one left. The
// --pack-size=4096 row creates o.ts, so the plain convert after it must answer 1 because the file
// exists; -yv and --ov then replace it and answer 0. Moving or removing a row can change the
// result of those below it.
TEST_F(MuxoraCli, EveryLineHasItsStatusAndMessage) {
    // In the stage table's order, the exact signatures first.
    const std::string targets = " (mp4, avi, asf, ps, ts, rtp, legacy)";
    // Option names may be shortened to a prefix that fits one option alone: --ov is taken as
    // --overwrite, but --p is refused as ambiguous.
    struct Case {
        // Put after the tool's name unquoted, so the shell splits it into arguments; an empty line
        // runs the tool with none.
        const char* line;
        int status;
        // Compared as a prefix, so a row can stop before text that it does not pin down, such as
        // the list after "tss (". The space that ends "video 75 " matters: without it, 750 frames
        // would match too.
        std::string first;  // the first line of standard output and error together
    } cases[] = {
        {"", 2, "Usage: muxora convert [OPTIONS] INPUT OUTPUT"},
        {"--help", 0, "Usage: muxora convert [OPTIONS] INPUT OUTPUT"},
        {"conver a.ps o.ts", 2, "muxora: unknown command conver (did you mean convert?) (see muxora --help)"},
        {"prob a.ps", 2, "muxora: unknown command prob (did you mean probe?) (see muxora --help)"},
        {"frobnicate a.ps", 2, "muxora: unknown command frobnicate (see muxora --help)"},
        {"convert -h", 0, "Usage: muxora convert [OPTIONS] INPUT OUTPUT"},
        {"convert", 2, "muxora: convert needs INPUT and OUTPUT (see muxora convert --help)"},
        {"convert a.ps", 2, "muxora: convert needs INPUT and OUTPUT (see muxora convert --help)"},
        {"convert a.ps b.ts c.ts", 2, "muxora: convert needs INPUT and OUTPUT (see muxora convert --help)"},
        {"convert --to mp5 a.ps o.x", 2, "muxora: unknown target format mp5" + targets + " (did you mean mp4?)"},
        {"convert a.ps o.mkv", 2, "muxora: cannot tell the target format from o.mkv; name it with --to" + targets},
        {"convert a.ps -", 2, "muxora: cannot tell the target format from -; name it with --to" + targets},
        {"convert --from=tss a.ps o.ts", 2, "muxora: unknown source format tss ("},
        {"convert --form ps a.ps o.ts", 2,
         "muxora: unknown option --form (did you mean --from?) (see muxora convert --help)"},
        {"convert --quiet=1 a.ps o.ts", 2, "muxora: --quiet takes no value (see muxora convert --help)"},
        {"convert a.ps o.ts --to", 2, "muxora: --to needs a value (see muxora convert --help)"},
        {"convert --p a.ps o.ts", 2, "muxora: option --p is ambiguous (see muxora convert --help)"},
        {"convert -x a.ps o.ts", 2, "muxora: unknown option -x (see muxora convert --help)"},
        {"convert --pack-size 10 a.ps o.ts", 2, "muxora: --pack-size must be a number from 1024 to 8192"},
        {"convert --audio - - o.ts", 2, "muxora: standard input cannot be both INPUT and --audio"},
        {"convert --quiet --pack-size=4096 --to=ts a.ps o.ts", 0, "muxora: a.ps (ps) -> o.ts: video 75 "},
        {"convert a.ps o.ts", 1, "muxora: o.ts exists; not replaced (-y replaces it)"},
        {"convert -yv a.ps o.ts", 0, "muxora: a.ps: ps, video H.264, audio G.711 A-law; read by the library"},
        {"convert --quiet --ov a.ps o.ts", 0, "muxora: a.ps (ps) -> o.ts: video 75 "},  // a prefix of --overwrite
        {"convert --quiet -- a.ps -dash.ts", 0, "muxora: a.ps (ps) -> -dash.ts: video 75 "},
        {"convert missing.ps o2.ts", 1, "muxora: cannot open missing.ps: No such file or directory"},
        {"probe", 2, "muxora: probe needs INPUT (see muxora --help)"},
        {"probe a.ps b.ps", 2, "muxora: unexpected argument b.ps (see muxora probe --help)"},
        {"probe --frm ps a.ps", 2, "muxora: unknown option --frm (did you mean --from?) (see muxora probe --help)"},
        {"probe --from=ps a.ps", 0, "input: a.ps"},
        {"record - out", 2, "muxora: cannot tell the target format from out; name it with --to" + targets},
        {"record udp://localhost x.ts", 2, "muxora: SOURCE is - or udp://ADDRESS:PORT (muxora convert reads files)"},
        {"record a.ps x.ts", 2, "muxora: SOURCE is - or udp://ADDRESS:PORT (muxora convert reads files)"},
        {"record --split-minutes 5 udp://:5000 cam", 2,
         "muxora: name the target format with --to: with --split-minutes OUTPUT is a prefix"},
        {"record - -", 2, "muxora: record writes files; OUTPUT cannot be standard output"},
        {"record --duration 0 - o.ts", 2, "muxora: --duration must be a number of seconds above 0"},
        {"record --to ts", 2, "muxora: record needs SOURCE and OUTPUT (see muxora record --help)"},
    };
    for (const Case& c : cases) {
        // The checks below do not stop the loop, so the trace is what tells which line failed.
        SCOPED_TRACE(c.line);
        // Joining standard error to the output lets one string hold the usage text and the
        // messages alike. Standard input is empty, so a line that names - as its input meets the
        // end at once and cannot wait on a terminal. No pipe follows, as the status would then be
        // that of the last command in it.
        ShellRun r = shell_.Run(std::string("$M ") + c.line + " 2>&1 < /dev/null");
        EXPECT_EQ(r.status, c.status) << r.out;
        // A printed line shorter than the expected text compares unequal, so missing output fails
        // here as well.
        EXPECT_EQ(FirstLine(r.out).compare(0, c.first.size(), c.first), 0) << r.out;
    }
}

}  // namespace
}  // namespace muxora::testing
