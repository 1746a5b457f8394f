// synchapi: the part of it that the port calls.
#pragma once

#include "win32/base.h"
