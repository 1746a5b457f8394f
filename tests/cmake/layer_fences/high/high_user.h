// Includes within its own layer and downward.
#pragma once

#include "high/high.h"
#include "low/low.h"
