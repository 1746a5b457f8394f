// pdhmsg: the status codes of the performance counters (pdh.h), in their own header as on
// Windows.
#pragma once

#define PDH_CSTATUS_VALID_DATA 0x00000000u
#define PDH_CSTATUS_NEW_DATA 0x00000001u
#define PDH_CSTATUS_NO_INSTANCE 0x800007D1u
#define PDH_MORE_DATA 0x800007D2u
#define PDH_NO_DATA 0x800007D5u
#define PDH_CSTATUS_NO_OBJECT 0xC0000BB8u
#define PDH_CSTATUS_NO_COUNTER 0xC0000BB9u
#define PDH_INVALID_HANDLE 0xC0000BBCu
#define PDH_INVALID_ARGUMENT 0xC0000BBDu
#define PDH_INVALID_DATA 0xC0000BC6u
