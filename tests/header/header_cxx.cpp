// The public header compiles alone as C++, with C linkage for the exports.
#include "morvin.h"

#include <type_traits>

static_assert(std::is_same_v<decltype(&reboot_history),
                             int32_t (*)(int32_t, int32_t *, reboot_description **)>);
static_assert(std::is_standard_layout_v<reboot_description>);
