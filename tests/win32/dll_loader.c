/*
 * A Windows caller of ZTLMuxora.dll that knows only the DLL's file: it loads
 * it with LoadLibraryA, finds the twelve functions by name and by ordinal,
 * and converts a program stream (our own file: the 40-byte header, then the
 * stream) to a transport stream in stream mode (through the functions found
 * by ordinal) and in file mode (through those found by name), with an output
 * callback; then releases a file-mode transform while its reader thread
 * runs (WORKDIR/loader_released.ts) and frees the DLL.
 *   dll_loader ZTLMuxora.dll SOURCE.ps WORKDIR
 * Writes WORKDIR/loader_stream.ts (the callback's bytes in stream mode) and
 * WORKDIR/loader_file.ts (the target file of file mode); exits 0 when every
 * check holds.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZTLMuxora.h"
#include "support/c_check.h"

/* GetProcAddress gives an untyped pointer, so the compiler cannot compare these types with the
   DLL. Arguments and calling convention must be kept in step with ZTLMuxora.h by hand. */
typedef uint32_t(MUXORA_CALL* CreateFn)(MUXORA_HANDLE*, const TransformParams*);
typedef uint32_t(MUXORA_CALL* StartFn)(MUXORA_HANDLE, const char*, const char*);
typedef uint32_t(MUXORA_CALL* HandleFn)(MUXORA_HANDLE);
typedef uint32_t(MUXORA_CALL* InputDataFn)(MUXORA_HANDLE, uint32_t, const uint8_t*, uint32_t);
typedef uint32_t(MUXORA_CALL* GetOututDataFn)(MUXORA_HANDLE, uint32_t, uint32_t, uint32_t);
typedef uint32_t(MUXORA_CALL* AutoSwitchFn)(MUXORA_HANDLE, const SwitchParams*);
typedef uint32_t(MUXORA_CALL* ManualSwitchFn)(MUXORA_HANDLE, const char*);
/* Both register functions share this type, which lets CreateToTransportStream take either of them. */
typedef uint32_t(MUXORA_CALL* RegisterFn)(MUXORA_HANDLE, OutputDataCallback, MUXORA_USER);
typedef uint32_t(MUXORA_CALL* GetTransPercentFn)(MUXORA_HANDLE, uint32_t*);
typedef uint32_t(MUXORA_CALL* GetVersionFn)(void);

/* The export table: ordinal and name. */
static const char* const kExports[12] = {
    "ZTL_MUXORA_GetOututData",    "ZTL_MUXORA_AutoSwitch",
    "ZTL_MUXORA_Create",          "ZTL_MUXORA_GetTransPercent",
    "ZTL_MUXORA_GetVersion",      "ZTL_MUXORA_InputData",
    "ZTL_MUXORA_ManualSwitch",    "ZTL_MUXORA_RegisterOutputDataCallBack",
    "ZTL_MUXORA_RegisterOutputDataCallBackEx", "ZTL_MUXORA_Release",
    "ZTL_MUXORA_Start",           "ZTL_MUXORA_Stop",
};

/* The members stand in the order of kExports, because Slot reaches them by index: member i is
   export i, with ordinal i + 1. A member added or moved here needs the same change there. */
typedef struct Api {
    GetOututDataFn getOututData;
    AutoSwitchFn autoSwitch;
    CreateFn create;
    GetTransPercentFn getTransPercent;
    GetVersionFn getVersion;
    InputDataFn inputData;
    ManualSwitchFn manualSwitch;
    RegisterFn registerCallback;
    RegisterFn registerCallbackEx;
    HandleFn release;
    StartFn start;
    HandleFn stop;
} Api;

/* What the callback collects: every byte in order, and the record types. */
typedef struct Collected {
    /* Must start zeroed: realloc then acts as malloc on the first record, and `records` at 0 marks
       that record as the first. The block belongs to main, which frees it. */
    uint8_t* bytes;
    size_t length;
    size_t capacity;
    uint32_t records;
    uint32_t firstType;
    uint32_t firstLength;
    uint32_t byType[5];
} Collected;

static void MUXORA_CALL CollectOutput(OutputData* output, MUXORA_USER user) {
    Collected* c = (Collected*)user;
    if (c->records == 0) {
        c->firstType = output->dataType;
        c->firstLength = output->dataLength;
    }
    ++c->records;
    /* Types from 5 up have no counter, but their bytes are still collected. */
    if (output->dataType < 5) ++c->byType[output->dataType];
    if (c->length + output->dataLength > c->capacity) {
        /* Doubling the sum leaves room for this record and more. From an empty buffer a 40-byte
           record gives 80; a 188-byte record after it needs 228, so the buffer grows to (80 + 188)
           * 2 = 536. */
        size_t grown = (c->capacity + output->dataLength) * 2;
        uint8_t* bigger = (uint8_t*)realloc(c->bytes, grown);
        /* When realloc fails the old block is still valid and stays with c. */
        if (bigger == NULL) return;
        c->bytes = bigger;
        c->capacity = grown;
    }
    memcpy(c->bytes + c->length, output->pData, output->dataLength);
    c->length += output->dataLength;
}

/* Treats Api as an array of twelve function pointers, so the struct must hold nothing else. */
static FARPROC* Slot(Api* api, int i) { return (FARPROC*)api + i; }

/* Fills both tables and tells whether every check so far has held. main calls nothing through them
   unless it has. */
static int Resolve(HMODULE dll, Api* byName, Api* byOrdinal) {
    int i;
    for (i = 0; i < 12; ++i) {
        FARPROC named = GetProcAddress(dll, kExports[i]);
        /* MAKEINTRESOURCEA puts the ordinal in the place of the name. Ordinals start at 1 and the
           array at 0, so index 2 looks up ordinal 3, ZTL_MUXORA_Create. */
        FARPROC numbered = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
        CHECK(named != NULL, "%s not found by name", kExports[i]);
        CHECK(numbered == named, "ordinal %d is not %s", i + 1, kExports[i]);
        *Slot(byName, i) = named;
        *Slot(byOrdinal, i) = numbered;
    }
    /* The ordinals must end at 12. */
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(13)) == NULL, "ordinal 13 exists");
    return g_failures == 0;
}

/* The caller frees the result. If the file cannot be opened, the result is NULL and *length is
   left as it was, so callers set it to 0 first. */
static uint8_t* ReadFileBytes(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    uint8_t* bytes;
    long size;
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* An empty file still gets one byte, since malloc(0) may return NULL and NULL here means
       failure. */
    bytes = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
    *length = bytes != NULL ? fread(bytes, 1, (size_t)size, f) : 0;
    fclose(f);
    return bytes;
}

static void WriteFileBytes(const char* path, const uint8_t* bytes, size_t length) {
    FILE* f = fopen(path, "wb");
    CHECK(f != NULL, "cannot create %s", path);
    /* CHECK does not leave the function, so the NULL file needs its own return before fwrite. */
    if (f == NULL) return;
    CHECK(fwrite(bytes, 1, length, f) == length, "short write to %s", path);
    fclose(f);
}

/* Checks what both modes must deliver: a first record that is the stream header alone, then the
   packets. */
static void CheckTransportStreamOutput(const Collected* c, const char* mode) {
    CHECK(c->records > 1, "%s: %u records", mode, c->records);
    CHECK(c->firstType == OUTPUT_HEADER && c->firstLength == MUXORA_HEADER_SIZE,
          "%s: first record type %u, %u bytes", mode, c->firstType, c->firstLength);
    /* The length is tested first so that memcmp and the index stay inside the buffer. Bytes 8 and
       9 hold the format, low byte first. */
    CHECK(c->length > 4 + MUXORA_HEADER_SIZE && memcmp(c->bytes, "IMZQ", 4) == 0 &&
              c->bytes[8] == SF_TS && c->bytes[9] == 0,
          "%s: output header is not a transport stream's", mode);
    /* Whole 188-byte packets, each with its sync byte (ISO/IEC 13818-1, 2.4.3.2). */
    CHECK((c->length - MUXORA_HEADER_SIZE) % 188 == 0, "%s: %u bytes of packets", mode,
          (unsigned)(c->length - MUXORA_HEADER_SIZE));
    /* Only the first packet's sync byte is looked at; the packets after it are covered by the
       length check alone. */
    CHECK(c->length > MUXORA_HEADER_SIZE && c->bytes[MUXORA_HEADER_SIZE] == 0x47,
          "%s: no sync byte after the stream header", mode);
    CHECK(c->byType[OUTPUT_VIDEO] > 0, "%s: no video records", mode);
}

/* A transform from the source's own header to a transport stream, with
 * the callback registered through `registerCallback`. */
static MUXORA_HANDLE CreateToTransportStream(const Api* api, RegisterFn registerCallback,
                                             const uint8_t* header, Collected* out,
                                             const char* mode) {
    TransformParams params;
    MUXORA_HANDLE h = NULL;
    /* Points into the caller's source buffer, whose first MUXORA_HEADER_SIZE bytes are the header. */
    params.header = header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_TS;
    params.packSize = 0;
    CHECK(api->create(&h, &params) == MUXORA_OK && h != NULL, "%s: create", mode);
    /* Registered before the caller starts the transform, so that the header record, which the
       output check expects first, is not missed. */
    CHECK(registerCallback(h, CollectOutput, (MUXORA_USER)out) == MUXORA_OK, "%s: register",
          mode);
    return h;
}

static void StreamMode(const Api* api, const uint8_t* source, size_t sourceLength,
                       Collected* out) {
    MUXORA_HANDLE h = CreateToTransportStream(api, api->registerCallback, source, out,
                                              "stream mode");
    size_t at;
    /* Without paths the transform takes its input from inputData. */
    CHECK(api->start(h, NULL, NULL) == MUXORA_OK, "stream mode: start");
    /* The stream after its header, in pieces that cut packs anywhere. */
    for (at = MUXORA_HEADER_SIZE; at < sourceLength; at += 1000) {
        uint32_t n = (uint32_t)(sourceLength - at < 1000 ? sourceLength - at : 1000);
        uint32_t rc = api->inputData(h, INPUT_STREAM, source + at, n);
        CHECK(rc == MUXORA_OK, "stream mode: input at %u: 0x%08X", (unsigned)at, rc);
    }
    /* This call is expected to be refused as unsupported; the output comes through the callback. */
    CHECK(api->getOututData(h, 0, 0, 0) == MUXORA_E_SUPPORT, "stream mode: get output");
    CHECK(api->stop(h) == MUXORA_OK, "stream mode: stop");
    CHECK(api->release(h) == MUXORA_OK, "stream mode: release");
    /* Uses the handle after its release on purpose: the DLL must answer with an error code. */
    CHECK(api->stop(h) == MUXORA_E_HANDLE, "stream mode: released handle still answers");
    CheckTransportStreamOutput(out, "stream mode");
}

static void FileMode(const Api* api, const uint8_t* source, const char* sourcePath,
                     const char* targetPath, Collected* out) {
    MUXORA_HANDLE h = CreateToTransportStream(api, api->registerCallbackEx, source, out,
                                              "file mode");
    uint32_t percent = 0;
    uint32_t rc;
    int waited;
    /* The source path names the whole file, header included, unlike the input of stream mode. */
    rc = api->start(h, sourcePath, targetPath);
    CHECK(rc == MUXORA_OK, "file mode: start: 0x%08X", rc);
    /* Conversion may still be running when start returns, so progress is polled every 10 ms, at
       most 3000 times. `waited` adds up the sleeps, not the time the calls take. */
    for (waited = 0; waited < 30000; waited += 10) {
        CHECK(api->getTransPercent(h, &percent) == MUXORA_OK, "file mode: percent");
        if (percent >= 100) break;
        Sleep(10);
    }
    /* Also catches a value above 100, which ends the loop as well. */
    CHECK(percent == 100, "file mode: percent %u after 30 s", percent);
    CHECK(api->stop(h) == MUXORA_OK, "file mode: stop");
    CHECK(api->release(h) == MUXORA_OK, "file mode: release");
    CheckTransportStreamOutput(out, "file mode");
}

static volatile LONG g_slowRecords = 0;

/* Holds the reader thread up a little at each record, so that the run is
 * still going when it is released. */
static void MUXORA_CALL SlowOutput(OutputData* output, MUXORA_USER user) {
    (void)output;
    (void)user;
    InterlockedIncrement(&g_slowRecords);
    Sleep(2);
}

/* Release of a file-mode transform whose reader thread runs: it returns
 * once the thread has ended, and no output comes after it, so that the
 * DLL can be freed right after. */
static void ReleaseWhileReading(const Api* api, const uint8_t* header, const char* sourcePath,
                                const char* targetPath) {
    TransformParams params;
    MUXORA_HANDLE h = NULL;
    LONG records;
    int waited;
    params.header = header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_TS;
    params.packSize = 0;
    CHECK(api->create(&h, &params) == MUXORA_OK, "release while reading: create");
    CHECK(api->registerCallback(h, SlowOutput, 0) == MUXORA_OK, "release while reading: register");
    CHECK(api->start(h, sourcePath, targetPath) == MUXORA_OK, "release while reading: start");
    for (waited = 0; waited < 5000 && g_slowRecords < 3; ++waited) Sleep(1);
    CHECK(g_slowRecords >= 3, "release while reading: no output");
    CHECK(api->release(h) == MUXORA_OK, "release while reading: release");
    records = g_slowRecords;
    Sleep(50);
    CHECK(g_slowRecords == records, "release while reading: output after Release");
}

int main(int argc, char** argv) {
    HMODULE dll;
    Api byName, byOrdinal;
    Collected stream, file;
    uint8_t* source;
    uint8_t* target;
    size_t sourceLength = 0, targetLength = 0;
    char streamPath[MAX_PATH], filePath[MAX_PATH], releasedPath[MAX_PATH];
    if (argc != 4) {
        fprintf(stderr, "usage: dll_loader ZTLMuxora.dll SOURCE.ps WORKDIR\n");
        return 2;
    }
    snprintf(streamPath, sizeof streamPath, "%s/loader_stream.ts", argv[3]);
    snprintf(filePath, sizeof filePath, "%s/loader_file.ts", argv[3]);
    snprintf(releasedPath, sizeof releasedPath, "%s/loader_released.ts", argv[3]);
    dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "LoadLibraryA(%s) failed: %lu\n", argv[1], GetLastError());
        return 1;
    }
    if (!Resolve(dll, &byName, &byOrdinal)) return 1;
    CHECK(byOrdinal.getVersion() == MUXORA_VERSION, "version 0x%08X", byOrdinal.getVersion());

    source = ReadFileBytes(argv[2], &sourceLength);
    CHECK(source != NULL && sourceLength > MUXORA_HEADER_SIZE && memcmp(source, "IMZQ", 4) == 0,
          "%s is not a stream with its header", argv[2]);
    if (g_failures != 0) return 1;

    memset(&stream, 0, sizeof stream);
    memset(&file, 0, sizeof file);
    StreamMode(&byOrdinal, source, sourceLength, &stream);
    WriteFileBytes(streamPath, stream.bytes, stream.length);
    FileMode(&byName, source, argv[2], filePath, &file);

    /* Both modes give the same bytes, to the callback and to the file. */
    target = ReadFileBytes(filePath, &targetLength);
    CHECK(file.length == stream.length && memcmp(file.bytes, stream.bytes, stream.length) == 0,
          "file mode's callback bytes (%u) differ from stream mode's (%u)",
          (unsigned)file.length, (unsigned)stream.length);
    CHECK(target != NULL && targetLength == stream.length &&
              memcmp(target, stream.bytes, stream.length) == 0,
          "target file (%u bytes) differs from the stream mode output (%u)",
          (unsigned)targetLength, (unsigned)stream.length);

    ReleaseWhileReading(&byName, source, argv[2], releasedPath);
    FreeLibrary(dll);
    /* A thread left in the freed DLL's code would fault within this pause. */
    Sleep(200);
    printf("loader: %u bytes of transport stream in %u records (stream mode), %u (file mode)%s\n",
           (unsigned)stream.length, stream.records, file.records,
           g_failures ? "" : "; all checks hold");
    free(source);
    free(target);
    free(stream.bytes);
    free(file.bytes);
    return g_failures == 0 ? 0 : 1;
}
