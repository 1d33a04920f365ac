/* The header's helpers for C callers, compiled as C90 and as C99 with
 * -pedantic-errors: MUXORA_FillMediaInfoHeader writes the 40 bytes a
 * program stream with H.264 and G.711 A-law is described by,
 * MUXORA_IsMediaInfoHeader knows the magic, the result codes have names
 * and sentences, and the frame records have their sizes and offsets. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ZTLMuxora.h"

static const unsigned char kExpected[40] = {
    'I', 'M', 'Z', 'Q',     /* magic */
    0, 0, 0, 0,             /* reserved */
    0x02, 0x00,             /* systemFormat SF_PS */
    0x00, 0x01,             /* videoCodec VC_H264 */
    0x11, 0x71,             /* audioCodec AC_G711A */
    0, 0,                   /* audioChannels, audioBitsPerSample: left to the caller */
    0, 0, 0, 0,             /* audioSampleRate */
    0, 0, 0, 0,             /* audioBitRate */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 /* reserved */
};

int main(void) {
    MediaInfoHeader header;
    unsigned char legacy[40];
    int failures = 0;

    memset(&header, 0xA5, sizeof header); /* every byte is written */
    MUXORA_FillMediaInfoHeader(&header, SF_PS, VC_H264, AC_G711A);
    if (sizeof header != MUXORA_HEADER_SIZE || memcmp(&header, kExpected, sizeof kExpected) != 0) {
        fprintf(stderr, "MUXORA_FillMediaInfoHeader wrote other bytes\n");
        failures++;
    }
    if (memcmp(header.magic, MUXORA_MEDIA_INFO_MAGIC, 4) != 0) {
        fprintf(stderr, "magic is not MUXORA_MEDIA_INFO_MAGIC\n");
        failures++;
    }
    if (!MUXORA_IsMediaInfoHeader(&header)) {
        fprintf(stderr, "MUXORA_IsMediaInfoHeader refuses a filled header\n");
        failures++;
    }
    memset(legacy, 0, sizeof legacy);
    memcpy(legacy, "4QZQ", 4);
    if (MUXORA_IsMediaInfoHeader(legacy)) {
        fprintf(stderr, "MUXORA_IsMediaInfoHeader takes a legacy header\n");
        failures++;
    }
    if (strcmp(MUXORA_ResultName(MUXORA_E_OVERFLOW), "MUXORA_E_OVERFLOW") != 0 ||
        strcmp(MUXORA_ResultText(MUXORA_E_FILE), "a file cannot be opened, created or written") != 0 ||
        MUXORA_ResultName(0x80000008u) != NULL || strcmp(MUXORA_ResultText(0x80000008u), "an unknown result") != 0) {
        fprintf(stderr, "result names or sentences are wrong\n");
        failures++;
    }
    if (sizeof(FrameRecord) != 48 || offsetof(FrameRecord, timeStamp) != 4 ||
        offsetof(FrameRecord, frameRate) != 8 || offsetof(FrameRecord, year) != 16 ||
        offsetof(FrameRecord, millisecond) != 40 || sizeof(AudioRecord) != 32 ||
        offsetof(AudioRecord, timeStamp) != 16) {
        fprintf(stderr, "the frame records are not laid out as documented\n");
        failures++;
    }
    return failures == 0 ? 0 : 1;
}
