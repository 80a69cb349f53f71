/* The public header compiles alone as strict C99 and its layouts hold. */
#include "morvin.h"

static reboot_notification_callback callback_type_check;

int header_c99_uses_everything(void);
int header_c99_uses_everything(void)
{
    reboot_description d;
    (void)callback_type_check;
    d.restart_kind = REBOOT_KIND_WARM;
    return (int)sizeof d + d.restart_kind + REBOOT_LMC_NONE;
}
