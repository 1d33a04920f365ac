/*
 * ZTLMuxora: re-packs media streams from one container format into another
 * without re-encoding.
 *
 * A transform is created from the 40-byte header that describes the source
 * (MediaInfoHeader or LegacyHeader) and a target type. The caller registers an
 * output callback and starts it, then either pushes the source in pieces
 * (stream mode) or names a source file that the library reads by itself (file
 * mode). Every function but ZTL_MUXORA_GetVersion returns a result code.
 */
#ifndef ZTL_MUXORA_H
#define ZTL_MUXORA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(ZTL_MUXORA_BUILD)
#    define MUXORA_API /* exported by ZTLMuxora.def, with its ordinals */
#  else
#    define MUXORA_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(ZTL_MUXORA_BUILD)
#  define MUXORA_API __attribute__((visibility("default")))
#else
#  define MUXORA_API
#endif

/* Calling convention of the exported functions and of the output callback:
 * the C default, __cdecl (the caller pops the arguments), on 32-bit Windows;
 * nothing to say elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#  define MUXORA_CALL __cdecl
#else
#  define MUXORA_CALL
#endif

/* ---- Result codes ---------------------------------------------------- */
#define MUXORA_OK             0x00000000u
#define MUXORA_E_HANDLE       0x80000000u /* handle not valid, or no transform */
#define MUXORA_E_SUPPORT      0x80000001u /* format, coding, frame type or operation not supported */
#define MUXORA_E_RESOURCE     0x80000002u /* memory, thread, timer or table slot not available */
#define MUXORA_E_PARA         0x80000003u /* bad argument */
#define MUXORA_E_PRECONDITION 0x80000004u /* call out of order, or a needed stage is missing */
#define MUXORA_E_OVERFLOW     0x80000005u /* data does not fit an input buffer */
#define MUXORA_E_STOP         0x80000006u /* transform or stage already stopped */
#define MUXORA_E_FILE         0x80000007u /* file cannot be opened, created or written */

#define MUXORA_VERSION        0x9CCC230Au

/* ---- System formats (source header and target type) ------------------ */
#define SF_ELEMENTARY     0u  /* bare elementary video; parser chosen by videoCodec */
#define SF_LEGACY         1u  /* legacy device stream */
#define SF_PS             2u  /* MPEG-2 program stream */
#define SF_TS             3u  /* MPEG-2 transport stream */
#define SF_RTP            4u  /* RTP packets */
#define SF_MP4            5u  /* MP4 file */
#define SF_ASF            6u  /* ASF */
#define SF_AVI            7u  /* AVI */
#define SF_FRAME_RECORDS 16u  /* frames handed in one by one with frame records */

/* ---- Video codecs --------------------------------------------------- */
#define VC_NONE    0u
#define VC_DEVICE  1u     /* device coding; frames begin with LE word 0x1003/4/5 */
#define VC_MPEG2   2u
#define VC_MPEG4   3u     /* MPEG-4 Part 2 visual */
#define VC_MJPEG   4u
#define VC_H264    0x100u /* H.264 Annex B byte stream */

/* ---- Audio codecs --------------------------------------------------- */
#define AC_NONE    0u
#define AC_MPEG    0x2000u /* MPEG-1 audio */
#define AC_AAC     0x2001u /* raw AAC frames */
#define AC_G711U   0x7110u
#define AC_G711A   0x7111u
#define AC_G722    0x7221u

/* ---- Frame types (FrameInfo.frameType) ------------------------------ */
#define FRAME_I       1u
#define FRAME_P       2u
#define FRAME_B       3u
#define FRAME_AUDIO   4u
#define FRAME_PRIVATE 5u

/* ---- Output data types (OutputData.dataType) ------------------------ */
#define OUTPUT_ANY     0u /* any output of the MP4 packer */
#define OUTPUT_HEADER  1u
#define OUTPUT_VIDEO   2u
#define OUTPUT_AUDIO   3u
#define OUTPUT_PRIVATE 4u

/* ---- Input data types (ZTL_MUXORA_InputData) ------------------------ */
#define INPUT_STREAM        0u /* a piece of the stream, cut anywhere */
#define INPUT_FRAME_PAYLOAD 1u /* bytes of the frame announced by the last frame record */
#define INPUT_AUDIO_FRAME   2u /* one whole audio frame */
#define INPUT_FRAME_RECORD  4u /* 48-byte frame record */
#define INPUT_AUDIO_RECORD  5u /* 32-byte audio record */

#define MUXORA_HEADER_SIZE 40u

/* 40-byte stream description, magic "IMZQ". All fields little-endian. */
typedef struct MediaInfoHeader {
    uint8_t  magic[4];
    uint8_t  reserved0[4];
    uint16_t systemFormat;
    uint16_t videoCodec;
    uint16_t audioCodec;
    uint8_t  audioChannels;
    uint8_t  audioBitsPerSample;
    uint32_t audioSampleRate;
    uint32_t audioBitRate;
    uint8_t  reserved1[16];
} MediaInfoHeader;

/* The older 40-byte header, magics "4QZQ", "4MZQ", "4MSQ". */
typedef struct LegacyHeader {
    uint8_t  magic[4];
    uint8_t  reserved0[4];
    uint32_t headerVariant;
    uint8_t  reserved1[6];
    uint16_t videoStandard;
    uint16_t audioChannelWord; /* 0x1000 + channels */
    uint16_t audioBits;
    uint32_t audioSampleRate;
    uint32_t fixedSizeCode;
    uint32_t audioCodec;
    uint8_t  reserved2[4];
} LegacyHeader;

/* Description of one frame, handed from a parser to a packer. */
typedef struct FrameInfo {
    uint32_t frameType;
    uint32_t videoCodec;
    uint32_t frameNumber;
    uint32_t timeStamp;        /* milliseconds */
    uint32_t width;
    uint32_t height;
    uint32_t interlaced;
    uint32_t bFrameCount;
    uint32_t descriptorVersion;
    uint32_t companyMark;
    uint32_t privateByte;
    uint32_t videoAttribute;
    uint32_t scrambling;
    float    frameInterval;    /* milliseconds */
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
} FrameInfo;

/* One output record; pData is valid during the callback only. */
typedef struct OutputData {
    const uint8_t* pData;
    uint32_t       dataLength;
    uint32_t       dataType;
} OutputData;

/* Argument of ZTL_MUXORA_Create. */
typedef struct TransformParams {
    const void* header;       /* MediaInfoHeader or LegacyHeader */
    uint32_t    headerLength; /* must be 40 */
    uint32_t    targetType;   /* SF_LEGACY .. SF_AVI */
    uint32_t    packSize;     /* 1024..8192, else 5120 */
} TransformParams;

/* Argument of ZTL_MUXORA_AutoSwitch. */
typedef struct SwitchParams {
    uint32_t switchMode;      /* must be 2 */
    uint32_t intervalMinutes; /* 1..35791 */
    uint32_t nameMode;        /* must be 2 */
    char     filePrefix[128];
} SwitchParams;

typedef void* MUXORA_HANDLE;

/* The user value is pointer-sized: 32 bits on a 32-bit build. */
typedef uintptr_t MUXORA_USER;

typedef void (MUXORA_CALL *OutputDataCallback)(OutputData* output, MUXORA_USER user);

/* Faults of a run, as the calls tell them:
 * - a target file that cannot be written (a full device): that call and
 *   every later InputData and Stop of the run answer MUXORA_E_FILE; the
 *   file keeps what was written before, the callback output goes on; in
 *   file mode the run ends (percent 100, MUXORA_E_FILE);
 * - a switch to a path that cannot be created: ManualSwitch answers
 *   MUXORA_E_FILE; if the file still fails to come at the next I frame
 *   (or the timer asked for it), the next InputData or GetTransPercent
 *   tells it once and Stop again; writing goes on in the current file;
 * - a source file that gets shorter than it was at Start, or cannot be
 *   read: percent 100 and MUXORA_E_FILE; one that grows is read to the
 *   size it had at Start;
 * - a frame larger than the source's frame buffer: dropped whole, never
 *   written in part, told by MUXORA_E_OVERFLOW (a program stream file: by
 *   the next GetTransPercent and by Stop, the run going on; an MP4 file:
 *   the run ends there);
 * - a Start or a callback registration that fails changes nothing. */
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Create(MUXORA_HANDLE* handle, const TransformParams* params);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Start(MUXORA_HANDLE handle, const char* sourcePath, const char* targetPath);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Stop(MUXORA_HANDLE handle);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_Release(MUXORA_HANDLE handle);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_InputData(MUXORA_HANDLE handle, uint32_t dataType,
                                         const uint8_t* data, uint32_t length);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_GetOututData(MUXORA_HANDLE handle, uint32_t unused1,
                                            uint32_t unused2, uint32_t unused3);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_AutoSwitch(MUXORA_HANDLE handle, const SwitchParams* params);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_ManualSwitch(MUXORA_HANDLE handle, const char* targetPath);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_RegisterOutputDataCallBack(MUXORA_HANDLE handle,
                                                          OutputDataCallback callback,
                                                          MUXORA_USER user);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_RegisterOutputDataCallBackEx(MUXORA_HANDLE handle,
                                                            OutputDataCallback callback,
                                                            MUXORA_USER user);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_GetTransPercent(MUXORA_HANDLE handle, uint32_t* percent);
MUXORA_API uint32_t MUXORA_CALL ZTL_MUXORA_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZTL_MUXORA_H */
