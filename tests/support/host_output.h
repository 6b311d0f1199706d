// What vornic-host wrote, as its tests read it: one figure of its figures
// file (--stats), and the frames dropped by cause as its summary and its
// figures give them, against those the media engine's stop line counts.
//
// Guarantees: each reader takes the text as the program wrote it (a file's
// or standard output's whole content) and keeps nothing; a figure named
// twice is read from its first line. Not guaranteed: that a line of the
// summary's form elsewhere in the text is not taken for the summary's.
#pragma once

#include <ostream>
#include <string>

#include "support/recording.h"

namespace vornic_test {

// The value of the figures' line "name value", or of "name=value" on their
// server line; empty when there is none.
std::string Figure(const std::string& figures, const std::string& name);

// The game's frames dropped, and of those the ones lost to the link, to the
// machine, waiting for the output and for other reasons.
struct DroppedSplit {
  bool found = false;  // the text holds such a split
  unsigned long long total = 0, link = 0, machine = 0, output = 0, other = 0;
};
bool operator==(const DroppedSplit& a, const DroppedSplit& b);
std::ostream& operator<<(std::ostream& out, const DroppedSplit& split);

// The summary's "dropped N: L too late for the link, M the machine could not
// encode in time, O waiting for the output, R for other reasons", or its
// "dropped 0".
DroppedSplit SummaryDropped(const std::string& out);
// The figures' frames_lost, frames_lost_link, frames_lost_machine,
// frames_lost_output and frames_lost_other; found once all five are there.
DroppedSplit FiguresDropped(const std::string& figures);
// The split of the media engine's stop line: its frames dropped and
// rejected, too late for the output, lost with its queue full, to a slow
// output, and the rest (no mux, output failed, ahead of the stream's
// clock, rejected).
DroppedSplit StopLineDropped(const StreamStopped& stop);

}  // namespace vornic_test
