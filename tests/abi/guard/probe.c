/* A small library on which the ABI guard is tried: built once as the
 * baseline and once for each change that the guard must let pass or stop. */
#include <stdint.h>

#define PROBE_EXPORT __attribute__((visibility("default")))

typedef struct probe_record {
    char name[16];
#ifdef PROBE_GROWN_STRUCT
    int32_t inserted;
#endif
    int32_t value;
} probe_record;

#ifdef PROBE_WIDER_PARAMETER
typedef int64_t probe_value;
#else
typedef int32_t probe_value;
#endif

PROBE_EXPORT int32_t probe_read(const probe_record *record);
PROBE_EXPORT int32_t probe_write(probe_record *record, probe_value value);
PROBE_EXPORT int32_t probe_clear(probe_record *record);

PROBE_EXPORT int32_t probe_read(const probe_record *record)
{
    return record->value;
}

#ifndef PROBE_REMOVED_FUNCTION
PROBE_EXPORT int32_t probe_write(probe_record *record, probe_value value)
{
    record->value = (int32_t)value;
    return 0;
}
#endif

#ifdef PROBE_ADDED_FUNCTION
PROBE_EXPORT int32_t probe_clear(probe_record *record)
{
    record->value = 0;
    return 0;
}
#endif

#ifndef PROBE_REMOVED_VARIABLE
PROBE_EXPORT int32_t probe_count = 3;
#endif

#ifdef PROBE_INTERNAL_CHANGE
/* Not exported: changes nothing that a caller sees. */
int32_t probe_scale(int32_t value);
int32_t probe_scale(int32_t value)
{
    return value * 2;
}
#endif
