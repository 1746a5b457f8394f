// The low layer's header: reaches nothing of the port.
#pragma once

#include <cstdint>
