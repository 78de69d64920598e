// Preloaded into the bootstrapper's build in the interrupted-build test: it
// stands between the build-step tool and rename(2), which the packing uses to
// put each of its four files (stream, assembly, record, source) in place.
// When VELLUMARY_KILL_AT is "pack N", it kills the whole build (its own
// process group) with SIGKILL just before the Nth such rename; "pack done"
// kills it just after the last. VELLUMARY_KILL_MARK receives the moment
// first. Any other rename, or any other VELLUMARY_KILL_AT, passes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const int packed_files = 4;

static void kill_build(const char* moment)
{
    const char* mark = getenv("VELLUMARY_KILL_MARK");
    FILE* file = mark ? fopen(mark, "w") : NULL;
    if (file) {
        fprintf(file, "%s\n", moment);
        fclose(file);
    }
    kill(0, SIGKILL);
}

int rename(const char* from, const char* to)
{
    static int seen;
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const char* at = getenv("VELLUMARY_KILL_AT");
    const char* name = strrchr(to, '/');
    name = name ? name + 1 : to;
    if (!at || strncmp(at, "pack ", 5) != 0 || strncmp(name, "embedded_package.", 17) != 0)
        return real(from, to);
    ++seen;
    if (strcmp(at + 5, "done") != 0 && atoi(at + 5) == seen)
        kill_build(at);
    const int renamed = real(from, to);
    if (strcmp(at + 5, "done") == 0 && seen == packed_files)
        kill_build(at);
    return renamed;
}
