// The Windows Sockets TCP/IP additions: name look-ups (getaddrinfo) and address text
// (inet_pton, inet_ntop), which the C library spells as Windows does. Look-ups go through the
// stand-in's hosts table first (see standin/win32_network.h): getaddrinfo and freeaddrinfo name
// the stand-in's own pair, whose answers only its freeaddrinfo releases.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>

#include <winsock2.h>

typedef struct addrinfo ADDRINFOA, *PADDRINFOA;

int Win32StandinGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                            addrinfo** result);
void Win32StandinFreeAddrInfo(addrinfo* result);
#define getaddrinfo Win32StandinGetAddrInfo
#define freeaddrinfo Win32StandinFreeAddrInfo
