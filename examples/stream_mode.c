/*
 * Stream mode: a stored program stream, as the device software keeps it
 * (its 40-byte header first), turned into a transport stream. The caller
 * pushes the stream in pieces of any size; the library hands each packed
 * frame to the output callback, inside the ZTL_MUXORA_InputData call.
 *
 *   stream_mode INPUT.ps OUTPUT.ts
 */
#include <stdio.h>

#include <ZTLMuxora.h>

struct Output {
    FILE* file;
    unsigned long records;
    int failed;
};

/* Runs on the thread that calls ZTL_MUXORA_InputData. The bytes are lent
 * for this call only: write them out (or copy them) before returning. */
static void OnOutput(OutputData* output, MUXORA_USER user) {
    struct Output* out = (struct Output*)user;
    if (fwrite(output->pData, 1, output->dataLength, out->file) != output->dataLength) {
        out->failed = 1;
    }
    out->records++;
}

int main(int argc, char** argv) {
    MediaInfoHeader header;
    TransformParams params;
    MUXORA_HANDLE handle;
    struct Output out = {NULL, 0, 0};
    unsigned char piece[4096];
    size_t n;
    uint32_t rc;
    FILE* in;

    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT.ps OUTPUT.ts\n", argv[0]);
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL || fread(&header, 1, sizeof header, in) != sizeof header ||
        !MUXORA_IsMediaInfoHeader(&header)) {
        fprintf(stderr, "%s: no stream header at the start\n", argv[1]);
        return 1;
    }
    out.file = fopen(argv[2], "wb");
    if (out.file == NULL) {
        fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }

    params.header = &header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_TS;
    params.packSize = 0; /* the default, 5120 bytes */
    rc = ZTL_MUXORA_Create(&handle, &params);
    if (rc != MUXORA_OK) {
        fprintf(stderr, "ZTL_MUXORA_Create: 0x%08lX\n", (unsigned long)rc);
        return 1;
    }
    ZTL_MUXORA_RegisterOutputDataCallBack(handle, OnOutput, (MUXORA_USER)&out);
    rc = ZTL_MUXORA_Start(handle, NULL, NULL);
    while (rc == MUXORA_OK && (n = fread(piece, 1, sizeof piece, in)) > 0) {
        rc = ZTL_MUXORA_InputData(handle, INPUT_STREAM, piece, (uint32_t)n);
    }
    /* Stop hands on the last frame the parser still holds. */
    if (rc == MUXORA_OK) rc = ZTL_MUXORA_Stop(handle);
    ZTL_MUXORA_Release(handle);
    fclose(in);
    if (fclose(out.file) != 0) out.failed = 1;

    if (rc != MUXORA_OK || out.failed) {
        fprintf(stderr, "conversion failed: 0x%08lX\n", (unsigned long)rc);
        return 1;
    }
    printf("%lu output records written to %s\n", out.records, argv[2]);
    return 0;
}
