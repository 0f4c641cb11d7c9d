/*
 * Centres an icon along one axis, rounding odd gaps up: 35 and 32 give 2.
 */
#include "sender/icon_offset.h"

int IconOffset(int clientExtent, int iconExtent)
{
    return (clientExtent - iconExtent + 1) / 2;
}
