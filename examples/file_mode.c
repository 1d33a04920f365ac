/*
 * File mode: an MP4 file turned into a program stream file. The library
 * reads the source file on a thread of its own and writes the target file;
 * the caller polls the share done until it reaches 100, then stops.
 *
 *   file_mode INPUT.mp4 OUTPUT.ps
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdio.h>

#include <ZTLMuxora.h>

#ifdef _WIN32
#include <windows.h>
static void SleepMs(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void SleepMs(unsigned ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}
#endif

int main(int argc, char** argv) {
    MediaInfoHeader header;
    TransformParams params;
    MUXORA_HANDLE handle;
    uint32_t percent = 0, shown = 0;
    uint32_t rc;

    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT.mp4 OUTPUT.ps\n", argv[0]);
        return 2;
    }
    /* An MP4 file carries no 40-byte header: describe the source. The MP4
     * parser learns the codings from the file's moov box. */
    MUXORA_FillMediaInfoHeader(&header, SF_MP4, VC_H264, AC_NONE);

    params.header = &header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_PS;
    params.packSize = 0;
    rc = ZTL_MUXORA_Create(&handle, &params);
    if (rc != MUXORA_OK) {
        fprintf(stderr, "ZTL_MUXORA_Create: 0x%08lX\n", (unsigned long)rc);
        return 1;
    }
    /* No callback: the target file is the output. */
    rc = ZTL_MUXORA_Start(handle, argv[1], argv[2]);
    while (rc == MUXORA_OK && percent < 100) {
        SleepMs(10);
        rc = ZTL_MUXORA_GetTransPercent(handle, &percent);
        if (rc == MUXORA_OK && percent >= shown + 25) {
            shown = percent - percent % 25;
            printf("%u%%\n", (unsigned)shown);
        }
    }
    /* The transform does not stop by itself at the end of the source. Stop
     * waits for the reader thread and finishes the target file. */
    if (rc == MUXORA_OK) {
        rc = ZTL_MUXORA_Stop(handle);
    } else {
        ZTL_MUXORA_Stop(handle);
    }
    ZTL_MUXORA_Release(handle);
    if (rc != MUXORA_OK) {
        fprintf(stderr, "conversion of %s failed: 0x%08lX\n", argv[1], (unsigned long)rc);
        return 1;
    }
    printf("%s written\n", argv[2]);
    return 0;
}
