// shellapi.h: splitting a command line into arguments, as Windows programs include it beside
// windows.h (which leaves it out when WIN32_LEAN_AND_MEAN is defined, as spdlog does).
#pragma once

#include "windows.h"
