// SIGINT and SIGTERM for vornic-host. The first asks the run to end in
// order: a handler that only records the signal, which the main thread reads
// (the room is left, the video finished, the summary written). The second
// ends the process at once, whatever its main thread waits on (a room or a
// fake live server that stopped answering, a library call), with one
// sentence on standard error that names that signal and the status a shell
// gives a process that signal killed (128 + its number: 130 for Ctrl-C, 143
// for SIGTERM); the fake live server's process dies with this one
// (FakeServer). The signals may land on any thread of the process (the
// library's and FFmpeg's threads do not block them); the state is lock-free
// atomics, so it is both safe in a handler and ordered between threads,
// where a volatile flag is only the former.
//
// Not guaranteed after the second signal: the room left (unless it was, and
// NoteRoomLeft said so, then the sentence says the room was left), the
// video's end written, or a status line on the terminal ended first. The
// run's private settings file and its folder (RemoveAtForcedEnd), and the
// files the run made that are still empty (RemoveAtForcedEndIfEmpty), are
// removed even then.
#pragma once

#include <string>

namespace vornic_host {

// Installs the handler for SIGINT and SIGTERM and ignores SIGPIPE (a broken
// pipe is reported by the write that meets it).
void InstallSignalHandlers();

// True once SIGINT or SIGTERM arrived.
bool Interrupted();

// True once a second one arrived: its handler is ending the program at once,
// and its sentence is the program's last word on standard error.
bool EndingAtOnce();

// How the user's sentences name the first signal: "interrupted" for SIGINT
// (Ctrl-C), "ended by SIGTERM" for SIGTERM; empty before one came.
std::string InterruptedBy();
// What ends the program at once from now on, for the line that says the
// run is leaving: "a second Ctrl-C" after SIGINT, "a second SIGTERM or a
// Ctrl-C" after SIGTERM.
std::string SecondSignal();

// The room was left (its leave answered with 0): a forced end from now on
// no longer says the room may not have been left. Any thread.
void NoteRoomLeft();

// A file and its folder that a second signal removes before the process
// ends (the run's private settings, which no destructor removes then).
// Empty texts forget them. Main thread; called before the signal that needs
// them, a path longer than PATH_MAX is not kept.
void RemoveAtForcedEnd(const std::string& file, const std::string& dir);

// A file the run made, open as fd, that a second signal removes when it is
// still that file (its device and inode when registered) and still empty;
// two at a time (the video and the figures), more are not kept.
// ForgetAtForcedEnd(fd) forgets it, before fd is closed; a second signal
// whose handler runs meanwhile on another thread never uses fd itself.
// Main thread.
void RemoveAtForcedEndIfEmpty(int fd, const std::string& path);
void ForgetAtForcedEnd(int fd);

// Removes the file at path when it is the file open as fd (the same device
// and inode), a regular file, and empty. The thread that owns fd.
void RemoveIfStillEmpty(int fd, const char* path);

}  // namespace vornic_host
