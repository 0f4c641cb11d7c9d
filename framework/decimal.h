#pragma once

// Decimal conversion as atoi does it: leading white space skipped, one
// optional sign, then digits up to the first other character; no digits give
// 0. A value beyond the int range gives INT_MAX or INT_MIN, as the Windows C
// runtime documents for atoi.
int ParseDecimalInt(const char* text);
