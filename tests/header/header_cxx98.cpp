// The public header compiles alone as C++98, where its layout checks have no
// static_assert.
#include "morvin.h"

int header_cxx98_version();
int header_cxx98_version()
{
    return MORVIN_VERSION_NUMBER;
}
