#pragma once

// Where an icon goes to sit in the middle of a client area of the given
// extent (width or height): (client - icon + 1) / 2, truncating toward zero,
// so it is negative when the icon is wider than the area.
int IconOffset(int clientExtent, int iconExtent);
