// objbase.h: the COM apartment functions, as Windows programs include them beside windows.h
// (which leaves them out when WIN32_LEAN_AND_MEAN is defined, as spdlog does).
#pragma once

#include "windows.h"
