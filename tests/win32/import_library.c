/*
 * A Windows caller linked against the import library ZTLMuxora.dll.a, as a
 * C program built with the public header alone: the functions are imported
 * from the DLL at load time.
 */
#include <stdio.h>
#include <string.h>

#include "ZTLMuxora.h"

int main(void) {
    MediaInfoHeader header;
    TransformParams params;
    MUXORA_HANDLE h = NULL;
    uint32_t percent = 0;
    int failures = 0;
    memset(&header, 0, sizeof header);
    memcpy(header.magic, "IMZQ", 4);
    header.systemFormat = SF_PS;
    header.videoCodec = VC_H264;
    params.header = &header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_TS;
    params.packSize = 0;
    if (ZTL_MUXORA_GetVersion() != MUXORA_VERSION) ++failures;
    if (ZTL_MUXORA_Create(&h, &params) != MUXORA_OK || h == NULL) ++failures;
    if (ZTL_MUXORA_Start(h, NULL, NULL) != MUXORA_OK) ++failures;
    /* Without a source file there is no progress to tell. */
    if (ZTL_MUXORA_GetTransPercent(h, &percent) == MUXORA_OK || percent != 0xFFFFFFFFu) ++failures;
    if (ZTL_MUXORA_Stop(h) != MUXORA_OK) ++failures;
    if (ZTL_MUXORA_Release(h) != MUXORA_OK) ++failures;
    if (ZTL_MUXORA_Release(h) != MUXORA_E_HANDLE) ++failures;
    printf("import library: %s\n", failures == 0 ? "all calls answered as expected" : "FAILED");
    return failures == 0 ? 0 : 1;
}
