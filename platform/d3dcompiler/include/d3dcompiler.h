// D3DCompiler, as the port calls it: D3DCompile turns HLSL source into a compiled shader blob for
// one stage ("vs_5_1", "ps_5_1", "gs_5_1") and hands back the compiler's messages in a second
// blob. ID3DBlob, D3D_SHADER_MACRO and ID3DInclude come from d3dcommon.h.
#pragma once

#include <windows.h>

#include <d3dcommon.h>

#define D3DCOMPILE_DEBUG (1 << 0)
#define D3DCOMPILE_SKIP_OPTIMIZATION (1 << 2)
#define D3DCOMPILE_OPTIMIZATION_LEVEL3 (1 << 15)

// Compiles pSrcData (SrcDataSize bytes, no terminating zero needed) with the macros of pDefines
// (an array ended by a null Name, or null) for entry pEntrypoint and target pTarget. On success
// *ppCode holds the compiled shader; *ppErrorMsgs, when given, receives the messages (warnings
// too) as zero-terminated text, or null when there are none. Both blobs belong to the caller.
EXTERN_C HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName,
                                   const D3D_SHADER_MACRO* pDefines, ID3DInclude* pInclude,
                                   LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2,
                                   ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs);
