#pragma once

#include "common/shared_ids.h"

// Controls of the service dialog IDD_MAIN.
#define IDC_START       1000
#define IDC_LISTEN_PORT 1002
#define IDC_STOP        1003
#define IDC_LOG         1004
#define IDC_SAVE_LOG    1009
