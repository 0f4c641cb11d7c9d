#pragma once

// Identifiers both programs give the same value: the main dialog, the
// message shown when Winsock cannot start, and the program icon.
#define IDD_MAIN                102
#define IDS_SOCKETS_INIT_FAILED 103
#define IDR_MAINFRAME           128
