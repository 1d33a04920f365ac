/*
 * A caller that loads libZTLMuxora.so with dlopen, starts a file-mode
 * transform (its reader thread slowed by the callback), releases it while
 * the reader thread still runs, and unloads the library: Release returns
 * only once the library's threads are gone, no output comes after it, and
 * nothing runs in the unloaded code. Three rounds, each loading anew.
 *   unload_check libZTLMuxora.so SOURCE.ps WORKDIR
 * SOURCE is our own program stream (the 40-byte header, then the stream).
 * Exits 0 when every check holds.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ZTLMuxora.h"
#include "support/c_check.h"

typedef uint32_t (*CreateFn)(MUXORA_HANDLE*, const TransformParams*);
typedef uint32_t (*StartFn)(MUXORA_HANDLE, const char*, const char*);
typedef uint32_t (*HandleFn)(MUXORA_HANDLE);
typedef uint32_t (*RegisterFn)(MUXORA_HANDLE, OutputDataCallback, MUXORA_USER);

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Threads of this process, from /proc/self/task. */
static int ThreadCount(void) {
    DIR* dir = opendir("/proc/self/task");
    int n = 0;
    struct dirent* e;
    if (dir == NULL) return -1;
    while ((e = readdir(dir)) != NULL) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

/* Whether a mapping of the process comes from a file whose name holds
 * `name`. */
static int Mapped(const char* name) {
    char line[4096];
    int found = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return -1;
    while (!found && fgets(line, sizeof line, maps) != NULL) found = strstr(line, name) != NULL;
    fclose(maps);
    return found;
}

static volatile int g_records = 0;

/* Each record holds the reader thread up a little, so that the run is still
 * going when it is released. */
static void SlowOutput(OutputData* output, MUXORA_USER user) {
    (void)output;
    (void)user;
    __atomic_add_fetch(&g_records, 1, __ATOMIC_SEQ_CST);
    SleepMs(2);
}

static int ReadHeader(const char* path, uint8_t header[40]) {
    FILE* f = fopen(path, "rb");
    size_t n;
    if (f == NULL) return 0;
    n = fread(header, 1, 40, f);
    fclose(f);
    return n == 40 && MUXORA_IsMediaInfoHeader(header);
}

static void Round(const char* library, const char* source, const char* target, int round) {
    uint8_t header[40];
    TransformParams params;
    MUXORA_HANDLE h = NULL;
    void* lib;
    CreateFn create;
    StartFn start;
    HandleFn release;
    RegisterFn registerCallback;
    int threadsBefore, records;
    const int threads = ThreadCount();

    CHECK(ReadHeader(source, header), "%s does not begin with a media info header", source);
    lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    CHECK(lib != NULL, "dlopen: %s", dlerror());
    if (lib == NULL) return;
    create = (CreateFn)dlsym(lib, "ZTL_MUXORA_Create");
    start = (StartFn)dlsym(lib, "ZTL_MUXORA_Start");
    release = (HandleFn)dlsym(lib, "ZTL_MUXORA_Release");
    registerCallback = (RegisterFn)dlsym(lib, "ZTL_MUXORA_RegisterOutputDataCallBack");
    CHECK(create && start && release && registerCallback, "a function is missing");
    if (!(create && start && release && registerCallback)) return;

    params.header = header;
    params.headerLength = MUXORA_HEADER_SIZE;
    params.targetType = SF_TS;
    params.packSize = 0;
    CHECK(create(&h, &params) == MUXORA_OK, "Create, round %d", round);
    CHECK(registerCallback(h, SlowOutput, 0) == MUXORA_OK, "register, round %d", round);
    threadsBefore = ThreadCount();
    g_records = 0;
    CHECK(start(h, source, target) == MUXORA_OK, "Start, round %d", round);
    for (int i = 0; i < 5000 && __atomic_load_n(&g_records, __ATOMIC_SEQ_CST) < 3; ++i) SleepMs(1);
    CHECK(ThreadCount() > threadsBefore, "round %d: no reader thread runs", round);
    CHECK(release(h) == MUXORA_OK, "Release, round %d", round);
    CHECK(ThreadCount() == threadsBefore, "round %d: %d threads after Release, %d before Start",
          round, ThreadCount(), threadsBefore);
    records = __atomic_load_n(&g_records, __ATOMIC_SEQ_CST);
    CHECK(dlclose(lib) == 0, "dlclose: %s", dlerror());
    CHECK(Mapped("libZTLMuxora") == 0, "round %d: the library is still mapped after dlclose",
          round);
    /* A thread left in the unloaded code would fault within this pause. */
    SleepMs(100);
    CHECK(g_records == records, "round %d: output after Release", round);
    CHECK(ThreadCount() == threads, "round %d: %d threads after dlclose, %d before dlopen", round,
          ThreadCount(), threads);
}

int main(int argc, char** argv) {
    char target[4096];
    if (argc != 4) {
        fprintf(stderr, "usage: unload_check libZTLMuxora.so SOURCE.ps WORKDIR\n");
        return 2;
    }
    snprintf(target, sizeof target, "%s/unload_check.ts", argv[3]);
    for (int round = 1; round <= 3; ++round) Round(argv[1], argv[2], target, round);
    remove(target);
    if (g_failures == 0) printf("unload_check: all checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
