#include "common/icon_offset.h"

int IconOffset(int clientExtent, int iconExtent)
{
    // Wider than int so that no pair of extents overflows; the same result as
    // the int formula wherever that one is defined.
    long long offset = (static_cast<long long>(clientExtent) - iconExtent + 1) / 2;
    return static_cast<int>(offset);
}
