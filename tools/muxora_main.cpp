// muxora: converts media streams between container formats without
// re-encoding, and shows what a stream holds.
#include "commands.h"
#include "tool_platform.h"

int main(int argc, char** argv) {
    muxora::tool::UseBinaryStdio();
    return muxora::tool::RunMuxora(argc, argv, muxora::DefaultStageTable());
}
