// wingdi: the text part of GDI that the port calls: memory device contexts, fonts by face name,
// text measuring, glyph outlines as grey bitmaps, 32-bit DIB sections and antialiased text drawn
// into them. Faces are Windows face names; the stand-in maps them to installed faces, and
// GetTextFaceW reports the face actually used.
#pragma once

#include "win32/base.h"

typedef void* HGDIOBJ;
typedef void* HFONT;
typedef void* HBITMAP;
typedef DWORD COLORREF;
typedef RECT* LPRECT;

#ifndef QEL_WIN32_SIZE_DEFINED
#define QEL_WIN32_SIZE_DEFINED
typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *LPSIZE;
#endif

#define RGB(r, g, b) \
  ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900

#define DEFAULT_CHARSET 1
#define ANSI_CHARSET 0
#define RUSSIAN_CHARSET 204
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define OUT_TT_ONLY_PRECIS 7
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0

#define TRANSPARENT 1
#define OPAQUE 2

#define BI_RGB 0
#define DIB_RGB_COLORS 0

#define GDI_ERROR 0xFFFFFFFFu
#define CLR_INVALID 0xFFFFFFFFu
#define HGDI_ERROR ((HGDIOBJ)(intptr_t)-1)

#define GGO_METRICS 0
#define GGO_BITMAP 1
#define GGO_GRAY2_BITMAP 4
#define GGO_GRAY4_BITMAP 5
#define GGO_GRAY8_BITMAP 6

#define LF_FACESIZE 32

#define GGI_MARK_NONEXISTING_GLYPHS 0x0001

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *LPTEXTMETRICW;

typedef struct _FIXED {
  WORD fract;
  short value;
} FIXED;

typedef struct _MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
} MAT2;

typedef struct _GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;
  short gmCellIncX;
  short gmCellIncY;
} GLYPHMETRICS, *LPGLYPHMETRICS;

// A memory device context; the device argument is ignored (every context is a memory one).
EXTERN_C HDC WINAPI CreateCompatibleDC(HDC device);
EXTERN_C BOOL WINAPI DeleteDC(HDC dc);
// A logical font. A negative height is the character height (the em) in pixels, a positive one
// the cell height; a positive width scales the letters across so that tmAveCharWidth is that
// width. Of an installed face the weight nearest the one asked is used. Escapement, orientation,
// precision and pitch are kept but not used.
EXTERN_C HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation,
                                  int weight, DWORD italic, DWORD underline, DWORD strike_out,
                                  DWORD char_set, DWORD out_precision, DWORD clip_precision,
                                  DWORD quality, DWORD pitch_and_family, LPCWSTR face_name);
// Selects a font or a bitmap into the context and returns the previous one of that kind; 0 for
// an object that is not a live font or bitmap, or a dead context.
EXTERN_C HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
// Fails for an object that is selected into a context.
EXTERN_C BOOL WINAPI DeleteObject(HGDIOBJ object);
// The selected font's face: an installed face's own name as Windows spells it, or the name of the
// face that stands in for one not installed (not the name asked for); zero-terminated, cut to fit
// count characters; returns the characters written including the terminator, or without a buffer
// the size needed.
EXTERN_C int WINAPI GetTextFaceW(HDC dc, int count, LPWSTR face_name);
EXTERN_C BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
// The glyph index of each character; with GGI_MARK_NONEXISTING_GLYPHS a letter the face lacks
// gets 0xFFFF (else 0). The count of characters, or GDI_ERROR.
EXTERN_C DWORD WINAPI GetGlyphIndicesW(HDC dc, LPCWSTR text, int count, WORD* indices, DWORD flags);
EXTERN_C BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
// GGO_METRICS and GGO_GRAY8_BITMAP (65 grey levels, rows of whole DWORDs); other formats and a
// matrix other than identity fail with GDI_ERROR.
EXTERN_C DWORD WINAPI GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics,
                                       DWORD buffer_size, LPVOID buffer, const MAT2* matrix);
// 32 bits a pixel without compression only; a negative height is a top-down bitmap.
EXTERN_C HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                         HANDLE section, DWORD offset);
EXTERN_C int WINAPI SetBkMode(HDC dc, int mode);
EXTERN_C COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour);
EXTERN_C COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour);
// Draws at (x, y), the top left of the text's cell, into the selected bitmap.
EXTERN_C BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// Drawing is synchronous here: nothing to flush.
EXTERN_C BOOL WINAPI GdiFlush();
