/*
 * Live recording: a stream arriving in real time (here read from a file,
 * paced over a few seconds) is recorded to program stream files, and the
 * library continues the recording in a new file every N minutes, at the
 * next I frame, named PREFIX_YYYYMMDDhhmmss.mp4.
 *
 *   live_recording INPUT.ps PREFIX SECONDS [MINUTES]
 *
 * The first file is PREFIX.ps; MINUTES (default 1) is the length of each.
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    SwitchParams cut;
    MUXORA_HANDLE handle;
    char first[300];
    unsigned char* stream;
    long size, sent = 0, piece;
    unsigned seconds, minutes = 1, steps, step;
    uint32_t rc;
    FILE* in;

    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s INPUT.ps PREFIX SECONDS [MINUTES]\n", argv[0]);
        return 2;
    }
    seconds = (unsigned)atoi(argv[3]);
    if (argc == 5) minutes = (unsigned)atoi(argv[4]);
    if (strlen(argv[2]) >= sizeof cut.filePrefix || strlen(argv[2]) + 4 > sizeof first) {
        fprintf(stderr, "prefix too long\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL || fread(&header, 1, sizeof header, in) != sizeof header ||
        !MUXORA_IsMediaInfoHeader(&header)) {
        fprintf(stderr, "%s: no stream header at the start\n", argv[1]);
        return 1;
    }
    /* The rest of the file is the stream the device would send. */
    fseek(in, 0, SEEK_END);
    size = ftell(in) - (long)sizeof header;
    fseek(in, (long)sizeof header, SEEK_SET);
    stream = (unsigned char*)malloc(size > 0 ? (size_t)size : 1);
    if (stream == NULL || size <= 0 || fread(stream, 1, (size_t)size, in) != (size_t)size) {
        fprintf(stderr, "%s: cannot read the stream\n", argv[1]);
        return 1;
    }
    fclose(in);

    params.header = &header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_PS;
    params.packSize = 0;
    rc = ZTL_MUXORA_Create(&handle, &params);
    if (rc != MUXORA_OK) {
        fprintf(stderr, "ZTL_MUXORA_Create: 0x%08lX\n", (unsigned long)rc);
        return 1;
    }
    /* Configured before each start; Stop clears it. */
    memset(&cut, 0, sizeof cut);
    cut.switchMode = MUXORA_SWITCH_MODE;
    cut.intervalMinutes = minutes;
    cut.nameMode = MUXORA_NAME_MODE;
    strcpy(cut.filePrefix, argv[2]);
    rc = ZTL_MUXORA_AutoSwitch(handle, &cut);
    if (rc == MUXORA_OK) {
        /* The switch timer runs only while a target file is written. */
        sprintf(first, "%s.ps", argv[2]);
        rc = ZTL_MUXORA_Start(handle, NULL, first);
    }
    /* Ten pieces a second, as a network receiver would hand them on. */
    steps = seconds * 10 > 0 ? seconds * 10 : 1;
    for (step = 1; rc == MUXORA_OK && step <= steps; ++step) {
        piece = size * (long)step / (long)steps - sent;
        rc = ZTL_MUXORA_InputData(handle, INPUT_STREAM, stream + sent, (uint32_t)piece);
        sent += piece;
        SleepMs(100);
    }
    if (rc == MUXORA_OK) {
        rc = ZTL_MUXORA_Stop(handle);
    } else {
        ZTL_MUXORA_Stop(handle);
    }
    ZTL_MUXORA_Release(handle);
    free(stream);
    if (rc != MUXORA_OK) {
        fprintf(stderr, "recording failed: 0x%08lX\n", (unsigned long)rc);
        return 1;
    }
    printf("recorded %ld bytes in %u s to %s\n", sent, seconds, first);
    return 0;
}
