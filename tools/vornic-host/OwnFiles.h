// The files of one vornic-host run that are named after its output (the
// library's log beside the video, the snapshot): each run's are its own.
// A name another file holds is passed by for the next free one (-2, -3,
// ...), since nothing in a file says whether the run that wrote it has
// ended: two runs that stream to one pipe, or to one address, from one
// folder never truncate or share each other's. Only a run asked to replace
// its video (--overwrite) replaces the files named after it, which are that
// video's, whether or not the video is there (a failed run removed it).
// One thread only; no state is kept.
//
// Not guaranteed: that a name is still free when another process makes the
// same file at the same moment in a way that does not use O_EXCL.
#pragma once

#include <string>

namespace vornic_host {

// The stem a streaming address's files are named after: a file name in the
// working folder, made only of the address's scheme, host, port and
// application name (the path's first segment), then eight hexadecimal
// digits of a hash of the rest of the path, where the stream name or key
// goes ("rtmp://127.0.0.1:1935/live/a" gives "rtmp-127.0.0.1-1935-live-"
// and a's hash): runs to two streams never share a name, and no file name
// shows a stream key. Every run of other characters becomes one '-'; at
// most 120 bytes. The address is outside input: nothing of it reaches the
// path but letters, digits, '.', '-' and '_', so it names no other folder;
// its user information, query and fragment, where passwords and
// passphrases go (an SRT passphrase, a stream key as a query), are left out.
std::string AddressFileStem(const std::string& address);

// What a run's own files (its log, its snapshot) are named after: the whole
// video's path, made absolute, so that two videos of one stem (pipe.flv and
// pipe.mkv, two pipes read at once) never share one; for a streaming address
// its AddressFileStem in the working folder.
std::string OwnFileStem(const std::string& output);

// Makes the file stem + extension, or when a regular file already holds that
// name, stem + "-2" + extension, "-3", and so on (up to 1000). With replace,
// a regular file at the first name is emptied and taken instead. Anything
// else at the first name (a folder, a pipe, a link) is refused: it is not a
// file of a run. Returns the open descriptor with the name taken in *path,
// or -1 with why not in *why.
int OpenOwnFile(const std::string& stem, const std::string& extension, bool replace, std::string* path,
                std::string* why);

}  // namespace vornic_host
