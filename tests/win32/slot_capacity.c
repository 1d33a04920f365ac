/*
 * Every slot of the handle table in use at once in a 32-bit process: 500
 * transforms of the heaviest kind (transport stream to program stream)
 * created and started, each fed the same transport stream, then stopped and
 * released. Prints how many fit and the address space each one takes
 * (reserved and committed, from VirtualQuery).
 *   slot_capacity ZTLMuxora.dll SOURCE.ts
 * Exits 0 when all 500 fit and work.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZTLMuxora.h"

#define SLOTS 500

typedef uint32_t(MUXORA_CALL* CreateFn)(MUXORA_HANDLE*, const TransformParams*);
typedef uint32_t(MUXORA_CALL* StartFn)(MUXORA_HANDLE, const char*, const char*);
typedef uint32_t(MUXORA_CALL* HandleFn)(MUXORA_HANDLE);
typedef uint32_t(MUXORA_CALL* InputDataFn)(MUXORA_HANDLE, uint32_t, const uint8_t*, uint32_t);
typedef uint32_t(MUXORA_CALL* RegisterFn)(MUXORA_HANDLE, OutputDataCallback, MUXORA_USER);

typedef struct AddressSpace {
    unsigned long long reserved;  /* reserved or committed */
    unsigned long long committed;
} AddressSpace;

static AddressSpace InUse(void) {
    AddressSpace used = {0, 0};
    MEMORY_BASIC_INFORMATION info;
    const char* at = NULL;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State != MEM_FREE) used.reserved += info.RegionSize;
        if (info.State == MEM_COMMIT) used.committed += info.RegionSize;
        if ((uintptr_t)info.BaseAddress + info.RegionSize <= (uintptr_t)at) break;
        at = (const char*)info.BaseAddress + info.RegionSize;
        if (at == NULL) break;
    }
    return used;
}

static unsigned long long g_outputBytes = 0;

static void MUXORA_CALL CountOutput(OutputData* output, MUXORA_USER user) {
    (void)user;
    g_outputBytes += output->dataLength;
}

static double MiB(unsigned long long bytes) { return (double)bytes / (1024.0 * 1024.0); }

int main(int argc, char** argv) {
    static MUXORA_HANDLE handles[SLOTS];
    HMODULE dll;
    CreateFn create;
    StartFn start;
    HandleFn stop, release;
    InputDataFn inputData;
    RegisterFn registerCallback;
    MediaInfoHeader header;
    TransformParams params;
    AddressSpace before, created, fed, after;
    uint8_t* source;
    long sourceLength;
    FILE* f;
    int n, i, failures = 0;
    uint32_t rc = MUXORA_OK;

    if (argc != 3) {
        fprintf(stderr, "usage: slot_capacity ZTLMuxora.dll SOURCE.ts\n");
        return 2;
    }
    dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "LoadLibraryA(%s) failed\n", argv[1]);
        return 1;
    }
    create = (CreateFn)GetProcAddress(dll, "ZTL_MUXORA_Create");
    start = (StartFn)GetProcAddress(dll, "ZTL_MUXORA_Start");
    stop = (HandleFn)GetProcAddress(dll, "ZTL_MUXORA_Stop");
    release = (HandleFn)GetProcAddress(dll, "ZTL_MUXORA_Release");
    inputData = (InputDataFn)GetProcAddress(dll, "ZTL_MUXORA_InputData");
    registerCallback = (RegisterFn)GetProcAddress(dll, "ZTL_MUXORA_RegisterOutputDataCallBack");
    if (!create || !start || !stop || !release || !inputData || !registerCallback) {
        fprintf(stderr, "missing exports\n");
        return 1;
    }
    f = fopen(argv[2], "rb");
    if (f == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    sourceLength = ftell(f);
    fseek(f, 0, SEEK_SET);
    source = (uint8_t*)malloc((size_t)sourceLength);
    if (source == NULL || fread(source, 1, (size_t)sourceLength, f) != (size_t)sourceLength) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    fclose(f);

    memset(&header, 0, sizeof header);
    memcpy(header.magic, "IMZQ", 4);
    header.systemFormat = SF_TS;
    header.videoCodec = VC_H264;
    params.header = &header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_PS;
    params.packSize = 0;

    before = InUse();
    for (n = 0; n < SLOTS; ++n) {
        rc = create(&handles[n], &params);
        if (rc != MUXORA_OK) break;
        if (registerCallback(handles[n], CountOutput, 0) != MUXORA_OK ||
            (rc = start(handles[n], NULL, NULL)) != MUXORA_OK) {
            release(handles[n]);
            break;
        }
    }
    created = InUse();
    if (n < SLOTS) printf("slot_capacity: transform %d not created or started: 0x%08X\n", n + 1, rc);
    for (i = 0; i < n; ++i) {
        rc = inputData(handles[i], INPUT_STREAM, source, (uint32_t)sourceLength);
        if (rc != MUXORA_OK) {
            printf("slot_capacity: transform %d refused the stream: 0x%08X\n", i + 1, rc);
            ++failures;
        }
    }
    fed = InUse();
    for (i = 0; i < n; ++i) {
        if (stop(handles[i]) != MUXORA_OK || release(handles[i]) != MUXORA_OK) ++failures;
    }
    after = InUse();

    printf("slot_capacity: %d of %d transforms (transport stream to program stream) open at once\n",
           n, SLOTS);
    if (n > 0) {
        printf("  address space per transform: %.2f MiB reserved, %.2f MiB committed when started;"
               " %.2f MiB reserved, %.2f MiB committed after %ld bytes of input\n",
               MiB(created.reserved - before.reserved) / n, MiB(created.committed - before.committed) / n,
               MiB(fed.reserved - before.reserved) / n, MiB(fed.committed - before.committed) / n,
               sourceLength);
    }
    printf("  process address space: %.1f MiB before, %.1f MiB with all open, %.1f MiB after release;"
           " %.1f MiB of output\n",
           MiB(before.reserved), MiB(fed.reserved), MiB(after.reserved), MiB(g_outputBytes));
    free(source);
    FreeLibrary(dll);
    return n == SLOTS && failures == 0 && g_outputBytes > 0 ? 0 : 1;
}
