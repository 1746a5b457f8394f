// The Windows Sockets TCP/IP additions: name look-ups (getaddrinfo) and address text
// (inet_pton, inet_ntop), which the C library spells as Windows does.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>

#include <winsock2.h>

typedef struct addrinfo ADDRINFOA, *PADDRINFOA;
