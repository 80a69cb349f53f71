/*
 * Shortens paths and formats trace text; the caller owns neither result. A null path gives "", and
 * "a/b.c" gives "b.c".
 */
#include "vexo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#define VEXO_API extern "C" __attribute__((visibility("default")))

VEXO_API const char *vexo_short_fname(const char *path)
{
    if (path == nullptr)
        return "";
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

VEXO_API const char *vexo_format_str(const char *format, ...)
{
    static thread_local char buffer[VEXO_FORMAT_MAX];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // After a failed format the buffer's content is not dependable, so it is emptied.
    if (n < 0)
        buffer[0] = '\0';
    return buffer;
}
