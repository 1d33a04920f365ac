/*
 * Every slot of the handle table in use at once in a 32-bit process: for
 * each kind of transform below, 500 created and started together, each fed
 * the same source, then stopped and released. Prints how many fit and the
 * address space each one takes (committed, from VirtualQuery).
 *   slot_capacity ZTLMuxora.dll TOP_DIR
 * Exits 0 when all 500 of every kind fit and work.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZTLMuxora.h"

#define SLOTS 500

/* These types must repeat each export's parameters and calling convention by hand. GetProcAddress
   returns an untyped pointer and the casts in main silence the compiler, so in a 32-bit process a
   mismatch would show only as a damaged stack or wrong arguments. */
typedef uint32_t(MUXORA_CALL* CreateFn)(MUXORA_HANDLE*, const TransformParams*);
typedef uint32_t(MUXORA_CALL* StartFn)(MUXORA_HANDLE, const char*, const char*);
typedef uint32_t(MUXORA_CALL* HandleFn)(MUXORA_HANDLE);
typedef uint32_t(MUXORA_CALL* InputDataFn)(MUXORA_HANDLE, uint32_t, const uint8_t*, uint32_t);
typedef uint32_t(MUXORA_CALL* RegisterFn)(MUXORA_HANDLE, OutputDataCallback, MUXORA_USER);

typedef struct Api {
    CreateFn create;
    StartFn start;
    HandleFn stop;
    HandleFn release;
    InputDataFn inputData;
    RegisterFn registerCallback;
} Api;

/* The kinds: the transport stream parser's 3 MiB input and the program
 * stream packer's output; the program stream parser's and the bare video
 * source's 2 MiB input and frame buffers. */
typedef struct Kind {
    const char* name;
    uint16_t systemFormat;
    uint16_t videoCodec;
    uint32_t target;
    const char* source; /* under TOP_DIR; a leading 40-byte header is skipped */
} Kind;

static const Kind kKinds[] = {
    {"transport stream to program stream", SF_TS, VC_H264, SF_PS, "tests/data/ts/h264_mp2.ts"},
    {"program stream to transport stream", SF_PS, VC_H264, SF_TS, "samples/sample.ps"},
    {"bare H.264 to program stream", SF_ELEMENTARY, VC_H264, SF_PS,
     "tests/data/es/h264_baseline.264"},
};

/* Walks the address space region by region from address zero until VirtualQuery no longer fills
   the structure, adding up the committed regions. The sum covers the whole process, including the
   program, its DLLs and the source buffer, so FillTheTable works with differences between two
   calls. */
static unsigned long long Committed(void) {
    unsigned long long used = 0;
    MEMORY_BASIC_INFORMATION info;
    const char* at = NULL;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT) used += info.RegionSize;
        at = (const char*)info.BaseAddress + info.RegionSize;
        if ((uintptr_t)at <= (uintptr_t)info.BaseAddress) break; /* wrapped at the top */
    }
    return used;
}

/* Shared by the callbacks of all transforms of a kind; FillTheTable sets it to zero before
   creating the first one. */
static unsigned long long g_outputBytes = 0;

static void MUXORA_CALL CountOutput(OutputData* output, MUXORA_USER user) {
    (void)user;
    g_outputBytes += output->dataLength;
}

static double MiB(unsigned long long bytes) { return (double)bytes / (1024.0 * 1024.0); }

/* Returns the whole file in a buffer the caller must free, or NULL when it cannot be opened,
   allocated or read in full. */
static uint8_t* ReadSource(const char* top, const char* name, long* length) {
    char path[MAX_PATH];
    uint8_t* bytes;
    FILE* f;
    snprintf(path, sizeof path, "%s/%s", top, name);
    f = fopen(path, "rb");
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    *length = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* malloc(0) may return NULL, which would pass for a failure, so an empty file gets one byte
       and a length of 0. */
    bytes = (uint8_t*)malloc(*length > 0 ? (size_t)*length : 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)*length, f) != (size_t)*length) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    return bytes;
}

/* Fills every slot with the kind; returns how many of the 500 fit and
 * worked. */
static int FillTheTable(const Api* api, const Kind* kind, const uint8_t* source, long length) {
    static MUXORA_HANDLE handles[SLOTS];
    MediaInfoHeader header;
    TransformParams params;
    unsigned long long before, started, fed;
    /* The length is tested first, so memcmp stays inside the buffer and at least one byte is left
       to feed: a 41-byte file with the magic feeds 1 byte, a 40-byte one is fed whole. */
    long skip = length > 40 && memcmp(source, "IMZQ", 4) == 0 ? 40 : 0;
    int n, i, working;
    uint32_t rc = MUXORA_OK;

    memset(&header, 0, sizeof header);
    memcpy(header.magic, "IMZQ", 4);
    header.systemFormat = kind->systemFormat;
    header.videoCodec = kind->videoCodec;
    params.header = &header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = kind->target;
    params.packSize = 0;
    g_outputBytes = 0;

    before = Committed();
    /* Stops at the first failure, so handles[0] to handles[n - 1] are exactly the started
       transforms, and the loops below rely on that. */
    for (n = 0; n < SLOTS; ++n) {
        rc = api->create(&handles[n], &params);
        if (rc != MUXORA_OK) break;
        if (api->registerCallback(handles[n], CountOutput, 0) != MUXORA_OK ||
            (rc = api->start(handles[n], NULL, NULL)) != MUXORA_OK) {
            /* This handle is not counted in n, so the stop and release loop below would never
               reach it. */
            api->release(handles[n]);
            break;
        }
    }
    started = Committed();
    if (n < SLOTS) printf("  transform %d not created or started: 0x%08X\n", n + 1, rc);
    working = n;
    /* A transform that refuses the source lowers the result but stays open, so the others are
       still fed with the same number in use. */
    for (i = 0; i < n; ++i) {
        rc = api->inputData(handles[i], INPUT_STREAM, source + skip, (uint32_t)(length - skip));
        if (rc != MUXORA_OK) {
            printf("  transform %d refused the source: 0x%08X\n", i + 1, rc);
            --working;
        }
    }
    /* Measured before any transform is stopped, so that memory taken while feeding and still held
       is counted. */
    fed = Committed();
    for (i = 0; i < n; ++i) {
        if (api->stop(handles[i]) != MUXORA_OK || api->release(handles[i]) != MUXORA_OK) --working;
    }
    printf("%s: %d of %d open at once; committed per transform %.2f MiB when started, "
           "%.2f MiB after %ld bytes of input; %.1f MiB for all; %.1f MiB of output\n",
           kind->name, n, SLOTS, n ? MiB(started - before) / n : 0.0,
           n ? MiB(fed - before) / n : 0.0, length - skip, MiB(fed - before),
           MiB(g_outputBytes));
    /* Calls that all succeed without a byte reaching the callback count as no transform working.
       The check is on the total of the kind, not on each transform. */
    return g_outputBytes > 0 ? working : 0;
}

int main(int argc, char** argv) {
    HMODULE dll;
    Api api;
    size_t k;
    int failures = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: slot_capacity ZTLMuxora.dll TOP_DIR\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "LoadLibraryA(%s) failed\n", argv[1]);
        return 1;
    }
    api.create = (CreateFn)GetProcAddress(dll, "ZTL_MUXORA_Create");
    api.start = (StartFn)GetProcAddress(dll, "ZTL_MUXORA_Start");
    api.stop = (HandleFn)GetProcAddress(dll, "ZTL_MUXORA_Stop");
    api.release = (HandleFn)GetProcAddress(dll, "ZTL_MUXORA_Release");
    api.inputData = (InputDataFn)GetProcAddress(dll, "ZTL_MUXORA_InputData");
    api.registerCallback = (RegisterFn)GetProcAddress(dll, "ZTL_MUXORA_RegisterOutputDataCallBack");
    if (!api.create || !api.start || !api.stop || !api.release || !api.inputData ||
        !api.registerCallback) {
        fprintf(stderr, "missing exports\n");
        return 1;
    }
    printf("process: %.1f MiB committed at the start\n", MiB(Committed()));
    /* The kinds run one after another in the same process, so each needs the slots that the one
       before it released. */
    for (k = 0; k < sizeof kKinds / sizeof kKinds[0]; ++k) {
        long length = 0;
        uint8_t* source = ReadSource(argv[2], kKinds[k].source, &length);
        if (source == NULL) {
            fprintf(stderr, "cannot read %s/%s\n", argv[2], kKinds[k].source);
            return 1;
        }
        /* Anything short of all 500 fails the kind, 499 included, but the remaining kinds still
           run and print their figures. */
        if (FillTheTable(&api, &kKinds[k], source, length) != SLOTS) ++failures;
        free(source);
    }
    /* Taken while the DLL is still loaded and after the last source is freed, so memory kept after
       the releases shows against the figure at the start. */
    printf("process: %.1f MiB committed at the end\n", MiB(Committed()));
    FreeLibrary(dll);
    return failures == 0 ? 0 : 1;
}
