/*
 * rawbmp: one raw 8-bit BGGR sensor frame in, one 24-bit BGR bitmap out.
 *
 * The sensor mosaic (top-left 2x2 cell shown; it repeats over the frame):
 *
 *        col 0  col 1
 *   row 0   B     G1
 *   row 1   G2    R
 *
 * ProcessRawData
 *   buffer  holds the W*H raw samples at its start, row-major from the top row,
 *           and must have room for 3*W*H bytes in all.
 *   length  the buffer's size in bytes.
 *   width, height  the frame size W and H in pixels: both even, at least 2,
 *           and W*H below 2^30.
 *   Returns 1 when the frame was processed: the first 3*W*H bytes of the buffer
 *   then hold the bitmap, H rows of 3*W bytes stored bottom-up (the last
 *   picture row first), each pixel as the bytes B, G, R, with no padding
 *   between rows. Returns 0 when the frame was refused; the buffer is then left
 *   as it was. Bytes from 3*W*H on are never read or written.
 *
 * SetParameters
 *   Replaces the process-wide parameter word with *word. The word governs every
 *   frame that starts after the call:
 *     - any of bits 21..31 set and PARAM_FORCE_INTERNAL clear: the frame
 *       is handed to ProcessBMP of the outside library (libBMPProc.so /
 *       BMPProc.dll) instead of the internal pipeline;
 *     - otherwise the internal pipeline runs, with the "RGB" tuning profile
 *       when PARAM_RGB_PROFILE is set and the "Indoor" profile when it
 *       is clear.
 *
 * One frame at a time: the library keeps process-wide state and takes no
 * locks, so calls must not overlap.
 */
#ifndef RAWBMP_H
#define RAWBMP_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define RAWBMP_CALL __stdcall
#else
#define RAWBMP_CALL
#endif

#if defined(_WIN32)
#define RAWBMP_EXPORT
#else
#define RAWBMP_EXPORT __attribute__((visibility("default")))
#endif

/* Bit 21: the "RGB" tuning profile (clear: the "Indoor" profile). */
#define PARAM_RGB_PROFILE 0x200000u
/* Bit 24: always take the internal pipeline. */
#define PARAM_FORCE_INTERNAL 0x1000000u

#ifdef __cplusplus
extern "C" {
#endif

RAWBMP_EXPORT int32_t RAWBMP_CALL ProcessRawData(uint8_t* buffer, uint32_t length, uint32_t width,
                                                 uint32_t height);
RAWBMP_EXPORT void RAWBMP_CALL SetParameters(const uint32_t* word);

#ifdef __cplusplus
}
#endif

#endif /* RAWBMP_H */
