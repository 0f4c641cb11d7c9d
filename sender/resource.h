#pragma once

// Resource and control identifiers of Fennic (usable from Fennic.rc and C++).
#include "common/shared_ids.h"

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101

// The About entry of the system menu: a system command, so its low four bits are zero.
#define IDM_ABOUTBOX 0x0010

#define IDC_HOST 1000
#define IDC_PORT 1001
#define IDC_TEXT 1002

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
