/*
 * ZTLMuxora: re-packs media streams from one container format into another
 * without re-encoding.
 *
 * A transform is created from the 40-byte header that describes the source
 * (MediaInfoHeader or LegacyHeader) and a target type. The caller registers an
 * output callback and starts it, then either pushes the source in pieces
 * (stream mode) or names a source file that the library reads by itself (file
 * mode). Every function but ZTL_MUXORA_GetVersion returns a result code.
 *
 *   MediaInfoHeader header;
 *   TransformParams params;
 *   MUXORA_HANDLE h;
 *   MUXORA_FillMediaInfoHeader(&header, SF_PS, VC_H264, AC_G711A);
 *   params.header = &header; params.headerLength = MUXORA_HEADER_SIZE;
 *   params.targetType = SF_TS; params.packSize = 0;
 *   ZTL_MUXORA_Create(&h, &params);
 *   ZTL_MUXORA_RegisterOutputDataCallBack(h, onOutput, (MUXORA_USER)context);
 *   ZTL_MUXORA_Start(h, NULL, NULL);
 *   ZTL_MUXORA_InputData(h, INPUT_STREAM, bytes, length);   as often as needed
 *   ZTL_MUXORA_Stop(h);
 *   ZTL_MUXORA_Release(h);
 *
 * Stream and file mode, by source format (the header's systemFormat):
 *   pushed with ZTL_MUXORA_InputData:  SF_ELEMENTARY, SF_TS, SF_RTP (one
 *                                      packet a call), SF_FRAME_RECORDS
 *   a source file to ZTL_MUXORA_Start: SF_MP4, SF_ASF, SF_AVI
 *   either:                            SF_LEGACY, SF_PS
 * A stream source named as a source file answers MUXORA_E_SUPPORT; a file
 * source ignores pushed bytes.
 *
 * Threads: calls on one handle are serialised by the handle's lock; calls on
 * different handles run in parallel. Output reaches the callback on the
 * thread that drives the transform: in stream mode the caller's thread,
 * inside ZTL_MUXORA_InputData (and inside ZTL_MUXORA_Stop, which hands on
 * the last frame); in file mode the library's reader thread. A callback must
 * not call ZTL_MUXORA_Stop or ZTL_MUXORA_Release on its own handle (they
 * answer MUXORA_E_PRECONDITION there); it should return quickly, since the
 * transform waits for it. Auto switching cuts files on a timer thread of
 * its own.
 *
 * Lifetime: records passed in (TransformParams, the header, SwitchParams,
 * paths, input bytes) need to live only for the call; the library copies
 * what it keeps. Output bytes are lent to the callback for one call.
 *
 * Unloading: release every handle before the library is unloaded (dlclose,
 * FreeLibrary). A transform still running has threads in the library's
 * code (its reader thread, its switch timer); ZTL_MUXORA_Release waits for
 * them to end.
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

/* What ZTL_MUXORA_GetVersion returns; it does not change between releases
 * of this API. */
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
#define OUTPUT_HEADER  1u /* the packer's header: its 40-byte MediaInfoHeader (ASF: its header objects) */
#define OUTPUT_VIDEO   2u /* packed data of a video frame (ASF: every data packet) */
#define OUTPUT_AUDIO   3u /* packed data of an audio frame */
#define OUTPUT_PRIVATE 4u /* packed data of a private frame */

/* ---- Input data types (ZTL_MUXORA_InputData) ------------------------ */
#define INPUT_STREAM        0u /* a piece of the stream, cut anywhere */
#define INPUT_FRAME_PAYLOAD 1u /* bytes of the frame announced by the last frame record */
#define INPUT_AUDIO_FRAME   2u /* one whole audio frame */
#define INPUT_FRAME_RECORD  4u /* 48-byte frame record (FrameRecord) */
#define INPUT_AUDIO_RECORD  5u /* 32-byte audio record (AudioRecord) */

/* Size of both stream headers, and TransformParams.headerLength. */
#define MUXORA_HEADER_SIZE 40u

/* First four bytes of a MediaInfoHeader. */
#define MUXORA_MEDIA_INFO_MAGIC "IMZQ"

/* 40-byte stream description, magic "IMZQ". All fields little-endian. The
 * stream targets (SF_LEGACY, SF_PS, SF_TS, SF_RTP) begin with one, as the
 * first output record (OUTPUT_HEADER) and at the start of a target file, and
 * so the device software stores its streams: read it back from there to
 * convert such a stream again. Reserved bytes are zero. */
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

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define MUXORA_INLINE static inline
#elif defined(__GNUC__)
#  define MUXORA_INLINE static __inline__
#elif defined(_MSC_VER)
#  define MUXORA_INLINE static __inline
#else
#  define MUXORA_INLINE static
#endif

/* Fills *header for a source: the magic, the system format (SF_...) and the
 * codecs (VC_..., AC_...); everything else zero. A source with audio also
 * names audioChannels, audioBitsPerSample, audioSampleRate (Hz) and
 * audioBitRate (bit/s) where its stream does not carry them. Fields are
 * stored in the machine's order, little-endian on the machines the library
 * runs on. */
MUXORA_INLINE void MUXORA_FillMediaInfoHeader(MediaInfoHeader* header, uint32_t systemFormat,
                                              uint32_t videoCodec, uint32_t audioCodec) {
    unsigned char* bytes = (unsigned char*)header;
    size_t i;
    for (i = 0; i < sizeof(MediaInfoHeader); ++i) bytes[i] = 0;
    for (i = 0; i < 4; ++i) header->magic[i] = (uint8_t)MUXORA_MEDIA_INFO_MAGIC[i];
    header->systemFormat = (uint16_t)systemFormat;
    header->videoCodec = (uint16_t)videoCodec;
    header->audioCodec = (uint16_t)audioCodec;
}

/* Whether bytes (the start of a stream or a file, at least 4) begin with
 * the magic of a MediaInfoHeader. */
MUXORA_INLINE int MUXORA_IsMediaInfoHeader(const void* bytes) {
    const unsigned char* b = (const unsigned char*)bytes;
    return b[0] == 'I' && b[1] == 'M' && b[2] == 'Z' && b[3] == 'Q';
}

/* The name of a result code ("MUXORA_E_FILE"), or NULL for a code no
 * function answers. */
MUXORA_INLINE const char* MUXORA_ResultName(uint32_t code) {
    switch (code) {
        case MUXORA_OK: return "MUXORA_OK";
        case MUXORA_E_HANDLE: return "MUXORA_E_HANDLE";
        case MUXORA_E_SUPPORT: return "MUXORA_E_SUPPORT";
        case MUXORA_E_RESOURCE: return "MUXORA_E_RESOURCE";
        case MUXORA_E_PARA: return "MUXORA_E_PARA";
        case MUXORA_E_PRECONDITION: return "MUXORA_E_PRECONDITION";
        case MUXORA_E_OVERFLOW: return "MUXORA_E_OVERFLOW";
        case MUXORA_E_STOP: return "MUXORA_E_STOP";
        case MUXORA_E_FILE: return "MUXORA_E_FILE";
        default: return 0;
    }
}

/* What a result code means, as a phrase for a message ("a file cannot be
 * opened, created or written"), as the muxora tool prints it. */
MUXORA_INLINE const char* MUXORA_ResultText(uint32_t code) {
    switch (code) {
        case MUXORA_OK: return "success";
        case MUXORA_E_HANDLE: return "the handle is not valid";
        case MUXORA_E_SUPPORT: return "the format, coding or operation is not supported";
        case MUXORA_E_RESOURCE: return "out of memory, threads or timers";
        case MUXORA_E_PARA: return "a bad argument";
        case MUXORA_E_PRECONDITION: return "a call out of order, or a stage is missing";
        case MUXORA_E_OVERFLOW: return "the data does not fit an input buffer";
        case MUXORA_E_STOP: return "the transform has stopped";
        case MUXORA_E_FILE: return "a file cannot be opened, created or written";
        default: return "an unknown result";
    }
}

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

/* Description of one frame, handed from a parser to a packer inside the
 * library. No exported function takes or gives one: the record stays in
 * this header, where callers of the original library found it, as the
 * vocabulary the frame records below and the documentation use.
 * Frames are handed on in decode order (the order of the bitstream).
 * timeStamp is the frame's presentation time in milliseconds: the PTS of
 * a program or transport stream, stts + ctts of MP4, the picture order of
 * a bare elementary stream; with B frames it does not rise from frame to
 * frame. Decode times are not carried: packers derive them (the i-th
 * decode time is the i-th smallest presentation time less the reorder
 * depth times the frame interval). */
typedef struct FrameInfo {
    uint32_t frameType;
    uint32_t videoCodec;
    uint32_t frameNumber;
    uint32_t timeStamp;        /* presentation time, milliseconds */
    uint32_t width;
    uint32_t height;
    uint32_t interlaced;
    uint32_t bFrameCount;      /* B frames between reference frames, 0 to 3 */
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

/* The records of an SF_FRAME_RECORDS source, little-endian as the
 * machines the library runs on store them. Each video frame is announced
 * by a FrameRecord (INPUT_FRAME_RECORD), then its H.264 bytes follow in
 * one or more INPUT_FRAME_PAYLOAD calls; each audio frame by an
 * AudioRecord (INPUT_AUDIO_RECORD), then its bytes in one
 * INPUT_AUDIO_FRAME call:
 *
 *   FrameRecord r;
 *   memset(&r, 0, sizeof r);
 *   r.frameNumber = n; r.timeStamp = ms; r.frameRate = 25.0f;
 *   ZTL_MUXORA_InputData(h, INPUT_FRAME_RECORD, (const uint8_t*)&r, sizeof r);
 *   ZTL_MUXORA_InputData(h, INPUT_FRAME_PAYLOAD, picture, pictureLength);
 *
 * The frame type comes from the picture's slices. */
typedef struct FrameRecord {
    uint32_t frameNumber;
    uint32_t timeStamp;      /* presentation time, milliseconds */
    float    frameRate;      /* frames a second; 0.001 to 100, else 25 is taken */
    uint32_t reserved0;
    uint32_t year;           /* the device time of the frame */
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
    uint32_t reserved1;
} FrameRecord;

typedef struct AudioRecord {
    uint8_t  reserved0[16];
    uint32_t timeStamp;      /* milliseconds, on the clock of the frames' */
    uint8_t  reserved1[12];
} AudioRecord;

/* The records' sizes, checked where the header is compiled. */
#define MUXORA_FRAME_RECORD_SIZE 48u
#define MUXORA_AUDIO_RECORD_SIZE 32u
typedef char MUXORA_FrameRecordIs48Bytes[sizeof(FrameRecord) == MUXORA_FRAME_RECORD_SIZE ? 1 : -1];
typedef char MUXORA_AudioRecordIs32Bytes[sizeof(AudioRecord) == MUXORA_AUDIO_RECORD_SIZE ? 1 : -1];
typedef char MUXORA_HeaderIs40Bytes[sizeof(MediaInfoHeader) == MUXORA_HEADER_SIZE ? 1 : -1];

/* One output record, handed to the output callback. pData is lent for the
 * call only: copy or write the bytes before returning. The stream packers
 * send an OUTPUT_HEADER record (their 40-byte MediaInfoHeader) first, and
 * again after each stop and start; then one record per packed frame. The
 * MP4 packer sends OUTPUT_ANY records only (a plain MP4 byte stream); the
 * AVI packer writes its target file only and calls no callback. */
typedef struct OutputData {
    const uint8_t* pData;
    uint32_t       dataLength;
    uint32_t       dataType;
} OutputData;

/* Argument of ZTL_MUXORA_Create; needed for the call only. */
typedef struct TransformParams {
    const void* header;       /* MediaInfoHeader or LegacyHeader */
    uint32_t    headerLength; /* must be 40 */
    uint32_t    targetType;   /* SF_LEGACY .. SF_AVI */
    uint32_t    packSize;     /* 1024..8192, else 5120 */
} TransformParams;

/* Argument of ZTL_MUXORA_AutoSwitch; needed for the call only. Each new
 * file is named filePrefix + "_YYYYMMDDhhmmss.mp4" from the local time of
 * the cut, whatever the target format. */
typedef struct SwitchParams {
    uint32_t switchMode;      /* must be MUXORA_SWITCH_MODE (2) */
    uint32_t intervalMinutes; /* 1..35791 */
    uint32_t nameMode;        /* must be MUXORA_NAME_MODE (2) */
    char     filePrefix[128]; /* NUL-terminated, at most 127 characters */
} SwitchParams;

#define MUXORA_SWITCH_MODE 2u /* cut every intervalMinutes */
#define MUXORA_NAME_MODE   2u /* name the files from the local time */

/* A transform. It stays a valid number after ZTL_MUXORA_Release, and every
 * function answers it with MUXORA_E_HANDLE until Create hands the same slot
 * out again. At most 500 transforms exist at once. */
typedef void* MUXORA_HANDLE;

/* The user value is pointer-sized: 32 bits on a 32-bit build. */
typedef uintptr_t MUXORA_USER;

/*
 * OutputDataCallback(output, user): one output record and the user value
 * given at registration. See "Threads" at the top for the thread it runs on.
 *
 * ZTL_MUXORA_Create(&handle, params): builds a transform for the source the
 *   header describes ("IMZQ" MediaInfoHeader, or a LegacyHeader "4QZQ" or
 *   "4MSQ") and the target params->targetType. Writes handle only on
 *   success. MUXORA_E_PARA: null argument, headerLength not 40.
 *   MUXORA_E_SUPPORT: unknown magic, a format or codec without a parser or
 *   packer in this build. MUXORA_E_RESOURCE: 500 transforms exist already.
 * ZTL_MUXORA_RegisterOutputDataCallBack(handle, callback, user), and the Ex
 *   form, which does the same: the callback for all output, in any state;
 *   it replaces the one before. A null callback turns output off (the
 *   target file, if any, is still written).
 * ZTL_MUXORA_Start(handle, sourcePath, targetPath): starts the transform.
 *   Without sourcePath the caller pushes the source (stream mode); with it
 *   the library reads that file on its own thread (file mode). With
 *   targetPath the output also goes to that file, replaced if it exists.
 *   Either may be NULL. MUXORA_E_FILE: a file cannot be opened or created;
 *   MUXORA_E_PRECONDITION: already running. A stopped transform may be
 *   started again, with other files.
 * ZTL_MUXORA_InputData(handle, dataType, data, length): in stream mode,
 *   the next piece of the source, cut anywhere (INPUT_STREAM; one whole
 *   packet for SF_RTP; the INPUT_... records for SF_FRAME_RECORDS). Whole
 *   frames in it reach the callback before the call returns. MUXORA_E_OVERFLOW:
 *   the piece does not fit the input buffer (2 MiB, 3 MiB for SF_TS);
 *   MUXORA_E_PRECONDITION before Start or in file mode; MUXORA_E_STOP
 *   after Stop.
 * ZTL_MUXORA_GetTransPercent(handle, &percent): in file mode the share of
 *   the source file read, 0 to 100. In file mode the transform does not
 *   stop by itself: poll until 100, then call Stop. Outside file mode it
 *   writes 0xFFFFFFFF and answers MUXORA_E_PRECONDITION; after Stop it
 *   writes 0 and answers MUXORA_E_STOP.
 * ZTL_MUXORA_ManualSwitch(handle, targetPath): continues the target file
 *   in the file targetPath from the next I frame, so that every file begins
 *   with a picture that decodes. MUXORA_E_PRECONDITION: no target file;
 *   MUXORA_E_PARA: targetPath names the file being written (under any
 *   name), which goes on. The file a switch leaves before it got a frame
 *   is removed where it would not open as an empty file of its format.
 * ZTL_MUXORA_AutoSwitch(handle, params): before Start, asks for a cut
 *   (as a manual switch does) every params->intervalMinutes while a target
 *   file is written. Stop clears it: configure it again before each Start.
 *   MUXORA_E_PARA: bad field; MUXORA_E_PRECONDITION: running, or already
 *   configured.
 * ZTL_MUXORA_Stop(handle): ends the run: stops the switch timer, hands on
 *   the frames the parser still holds, waits for the reader thread,
 *   finishes and closes the target file. MUXORA_E_PRECONDITION: not running.
 * ZTL_MUXORA_Release(handle): stops the transform if it runs, exactly as
 *   ZTL_MUXORA_Stop does (the output of that stop, such as an MP4 index,
 *   reaches the callback as output of this handle, and the reader thread
 *   and the switch timer have ended when it returns), then destroys it; the
 *   handle is no longer valid, and no output reaches the callback after.
 * ZTL_MUXORA_GetOututData(handle, ...): spelt so (without the second "p")
 *   because that is the name the original library exported and callers
 *   link against; output is pushed, never pulled:
 *   always MUXORA_E_SUPPORT for a valid handle.
 * ZTL_MUXORA_GetVersion(): MUXORA_VERSION, 0x9CCC230A.
 * Every function but Create and GetVersion answers MUXORA_E_HANDLE for a
 * handle that is not, or no longer, a transform.
 */

typedef void (MUXORA_CALL *OutputDataCallback)(OutputData* output, MUXORA_USER user);

/* Faults of a run, as the calls tell them:
 * - a target file that cannot be written (a full device): that call and
 *   every later InputData and Stop of the run answer MUXORA_E_FILE; the
 *   file keeps what was written before, the callback output goes on; in
 *   file mode the run ends (percent 100, MUXORA_E_FILE). Each of these
 *   answers leaves the system's reason for the failed write in errno
 *   (ENOSPC, EIO, ...), whichever thread wrote;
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
