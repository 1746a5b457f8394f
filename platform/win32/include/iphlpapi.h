// IP Helper: the adapters' addresses (GetAdaptersAddresses), over getifaddrs. Only the fields
// the port reads are filled; the layout follows Windows' field order up to OperStatus.
#pragma once

#include <winsock2.h>

#include "win32/base.h"

typedef char* PCHAR;
typedef ULONG* PULONG;

#define GAA_FLAG_SKIP_UNICAST 0x0001u
#define GAA_FLAG_SKIP_ANYCAST 0x0002u
#define GAA_FLAG_SKIP_MULTICAST 0x0004u
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008u

#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_NO_DATA 232u
#ifndef NO_ERROR
#define NO_ERROR 0u
#endif

#define IF_TYPE_OTHER 1u
#define IF_TYPE_ETHERNET_CSMACD 6u
#define IF_TYPE_SOFTWARE_LOOPBACK 24u

typedef enum {
  IfOperStatusUp = 1,
  IfOperStatusDown,
  IfOperStatusTesting,
  IfOperStatusUnknown,
  IfOperStatusDormant,
  IfOperStatusNotPresent,
  IfOperStatusLowerLayerDown
} IF_OPER_STATUS;

typedef struct _SOCKET_ADDRESS {
  LPSOCKADDR lpSockaddr;
  INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS;

typedef struct _IP_ADAPTER_UNICAST_ADDRESS_LH {
  union {
    ULONGLONG Alignment;
    struct {
      ULONG Length;
      DWORD Flags;
    };
  };
  struct _IP_ADAPTER_UNICAST_ADDRESS_LH* Next;
  SOCKET_ADDRESS Address;
  INT PrefixOrigin;
  INT SuffixOrigin;
  INT DadState;
  ULONG ValidLifetime;
  ULONG PreferredLifetime;
  ULONG LeaseLifetime;
  BYTE OnLinkPrefixLength;  // the address's subnet prefix in bits
} IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS;

typedef struct _IP_ADAPTER_ADDRESSES_LH {
  union {
    ULONGLONG Alignment;
    struct {
      ULONG Length;
      DWORD IfIndex;
    };
  };
  struct _IP_ADAPTER_ADDRESSES_LH* Next;
  PCHAR AdapterName;
  PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
  PVOID FirstAnycastAddress;
  PVOID FirstMulticastAddress;
  PVOID FirstDnsServerAddress;
  PWCHAR DnsSuffix;
  PWCHAR Description;
  PWCHAR FriendlyName;
  BYTE PhysicalAddress[8];
  ULONG PhysicalAddressLength;
  ULONG Flags;
  ULONG Mtu;
  ULONG IfType;
  IF_OPER_STATUS OperStatus;
} IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;

// Windows' contract: with a buffer too small (or none) the answer is ERROR_BUFFER_OVERFLOW and
// *size names the size needed; ERROR_NO_DATA when no adapter has an address of the family.
EXTERN_C ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved,
                                           PIP_ADAPTER_ADDRESSES addresses, PULONG size);
