/* An application of the board, built against the installed libmorvin: orders
 * an immediate restart of the simulated board, checks what the board was
 * asked to do, and tells the version it was built against. */
#include <morvin.h>

#include <stdio.h>
#include <string.h>

/* What an application that needs a version of the library tests. */
#if MORVIN_VERSION_NUMBER < MORVIN_VERSION_ENCODE(0, 1, 0)
#error "libmorvin 0.1.0 or later needed"
#endif

int main(void)
{
    char expected[32];
    char line[64] = "";
    FILE *restart;
    int32_t result = reboot_immediate("install-consumer", "installed tree");

    if (result != REBOOT_RESULT_OK) {
        fprintf(stderr, "reboot_immediate returned %d\n", (int)result);
        return 1;
    }
    restart = fopen("/run/board/restart", "r");
    if (restart == NULL) {
        perror("/run/board/restart");
        return 1;
    }
    if (fgets(line, sizeof line, restart) == NULL)
        line[0] = '\0';
    fclose(restart);
    line[strcspn(line, "\n")] = '\0';
    snprintf(expected, sizeof expected, "%d %u", REBOOT_LMC_NONE, REBOOT_TYPE_IMMEDIATE);
    if (strcmp(line, expected) != 0) {
        fprintf(stderr, "the board was asked \"%s\", not \"%s\"\n", line, expected);
        return 1;
    }
    printf("restart ordered through libmorvin %d.%d.%d: %s\n", MORVIN_VERSION_MAJOR,
           MORVIN_VERSION_MINOR, MORVIN_VERSION_PATCH, line);
    return 0;
}
