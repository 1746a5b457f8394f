// Windows Sockets controls of the TCP/IP provider: the one the port uses.
#pragma once

#include <winsock2.h>

// Whether ICMP port-unreachable answers fail later receives of a UDP socket (BOOL in): an input
// control (0x80000000) of the vendor range (0x18000000), number 12.
#define SIO_UDP_CONNRESET 0x9800000Cu
