// The high layer's header: includes downward only.
#pragma once

#include <rex/cvar.h>

#include "low/low.h"
