// The debug frame dump: saves a game frame as a JPEG picture in the Image
// folder beside the library when the settings ask for it.
//
// Guarantees:
// - "ViridOdev.ini" in the library's folder is read on every call: nothing
//   is written unless [Debug] SaveImg is exactly 1; with [Debug] Scale
//   exactly 1 the picture is resampled to 192 × 108 pixels.
// - The picture goes to "Image/Img<number>.jpg" in the library's folder,
//   replacing a picture of that name. The Image folder is never created:
//   without it nothing is written.
// - The picture is written to a temporary file in the Image folder and
//   renamed over the target, so a reader sees the old picture or the new
//   one, never half a JPEG; a failed write leaves no temporary file behind.
// - Pixels are read only after the sizes are checked: a null buffer, a
//   width or height of 0 or above 16384, or rows shorter than width × 4
//   bytes write nothing.
//
// Not guaranteed: failures are not reported and nothing is logged. Calls
// for the same picture number from two threads at once each leave a whole
// picture, either one. Runs on the caller's thread and is slow (a settings
// read, a JPEG encode and a file write), so callers call it rarely.
#pragma once

#include <cstdint>

// pixels: 32-bit pixels, bytes blue, green, red, alpha in memory order, the
// first row at the top; stride: bytes from one row's start to the next.
void SaveDebugFrame(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, uint32_t number);
