#pragma once

// Everything the programs use of the framework.
#include "framework/cstring.h"
#include "framework/decimal.h"
#include "framework/dialog.h"
#include "framework/message_map.h"
#include "framework/sockets.h"
#include "framework/win_app.h"
#include "framework/wnd.h"
