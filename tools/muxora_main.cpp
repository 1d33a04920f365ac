// muxora: converts media streams between container formats without
// re-encoding, and shows what a stream holds.
#include "commands.h"

int main(int argc, char** argv) {
    return muxora::tool::RunMuxora(argc, argv, muxora::DefaultStageTable());
}
