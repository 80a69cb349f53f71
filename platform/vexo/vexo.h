/*
 * Trace-format helper of the board (substitute).
 *
 * vexo_short_fname returns the file-name part of `path` (the text after its
 * last "/"), pointing into `path` itself: nothing is allocated.
 *
 * vexo_format_str formats as printf does into a buffer of the calling
 * thread, VEXO_FORMAT_MAX bytes long; a longer message is cut, always
 * NUL-terminated. The result stays valid until the same thread's next call.
 * Both are safe to call from many threads at once; the caller never frees
 * either result.
 */
#ifndef VEXO_H
#define VEXO_H

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_FORMAT_MAX 1024

const char *vexo_short_fname(const char *path);
const char *vexo_format_str(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
