// SIGINT and SIGTERM for vornic-host: a handler that only sets a flag, which
// the main thread reads. The signals may land on any thread of the process
// (the library's and FFmpeg's threads do not block them); the flag is a
// lock-free atomic, so it is both safe in a handler and ordered between
// threads, where a volatile flag is only the former.
#pragma once

namespace vornic_host {

// Installs the handler for SIGINT and SIGTERM and ignores SIGPIPE (a broken
// pipe is reported by the write that meets it).
void InstallSignalHandlers();

// True once SIGINT or SIGTERM arrived.
bool Interrupted();

}  // namespace vornic_host
