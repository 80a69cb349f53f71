/*
 * Event-log service of the board (substitute). vask_write appends one record
 * as one line to "/var/log/vask/vask", creating the directory and the file
 * when missing:
 *
 *   vask$<reason>$<time>$<program>$<pid>$<restart_type_name>$<rank>$<load_module>$<extra>\n
 *
 * <time> is the local time "YYYY-MM-DD HH:MM:SS.mmm" (23 characters). A null
 * or empty text is written as "-", and every "$" or control character inside
 * a text as "_", so that no record can break the line format. The line is
 * written in one write with O_APPEND under the file's lock: concurrent
 * writers never interleave. A record that does not fit (a full disk) is not
 * written at all; no part of it stays in the file.
 * The call is also noted in the board's journal (see kelbo.h).
 *
 * Returns 0, or a negative errno when the record could not be written.
 */
#ifndef VASK_H
#define VASK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VASK_FILE "/var/log/vask/vask"

int32_t vask_write(const char *reason, const char *program, int32_t pid,
                   const char *restart_type_name, int32_t rank, const char *load_module,
                   const char *extra);

#ifdef __cplusplus
}
#endif

#endif
