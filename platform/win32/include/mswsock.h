// Microsoft's Windows Sockets extensions; some SDKs declare the UDP socket controls here.
#pragma once

#include <mstcpip.h>
