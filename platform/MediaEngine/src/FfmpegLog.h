// FFmpeg's own messages (its muxers, protocols and codecs) go into the
// library's log instead of the host's standard error, each line with
// FFmpeg's level name ("error", "warning", "info"). Only lines of FFmpeg's
// info level or more severe are taken, whatever level the process set:
// debug lines may carry a stream's full address.
//
// The route is process-wide (FFmpeg has one log callback) and is set once,
// by the first engine; when this library is unloaded FFmpeg's default
// callback is restored, so FFmpeg never calls into unloaded code.
#pragma once

namespace mediaengine {

void RouteFfmpegLog();

}  // namespace mediaengine
