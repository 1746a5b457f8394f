// A low-layer header that includes a header of the layer above it.
#pragma once

#include "high/high.h"
#include "low/low.h"
