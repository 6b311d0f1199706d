// What a streaming server said of why it refused or ended an output, as
// FFmpeg's RTMP protocol logs it ("Server error: <text>", the description of
// the server's error status, such as nginx's "Already publishing"): noted by
// the FFmpeg log route on the thread that logged it, which is the thread
// whose call met the message, and taken by that thread's output when its
// open fails, for the reason it logs. Per thread, so two engines opening at
// once never take each other's words.
//
// Guarantees: in what TakeServerWords gives, every part of the output's
// address past its host (user information, path, application, stream name,
// query: where stream keys go) that stands as a word of its own (not inside
// a longer run of letters and digits) is shown as "***"; it holds no
// control character and at most kMaxServerWordsBytes bytes, cut between
// characters.
//
// Not guaranteed: that such a part glued to other letters or digits is
// hidden; that words noted on a thread came from the output it opens next
// (the words are kept until taken or noted again; an output clears them
// before it opens). FFmpeg's own line with the words goes to the log as
// FFmpeg wrote it (FfmpegLog.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace mediaengine {

inline constexpr size_t kMaxServerWordsBytes = 200;

// Keeps the words of one "Server error:" line, on this thread.
void NoteServerWords(const std::string& words);

// The words noted on this thread since the last call, made safe to log for
// the output `url`, and forgotten; empty when none were noted.
std::string TakeServerWords(const std::string& url);

}  // namespace mediaengine
