/*
 * Reads a host program's text output. Figure finds named values; the dropped-frame counts and
 * their split by cause come from a summary line, named figures, or a stop record, each as a
 * DroppedSplit for comparison and printing.
 */
#include "support/host_output.h"

#include <regex>

namespace vornic_test {

std::string Figure(const std::string& figures, const std::string& name) {
  std::smatch m;
  // First tries a line that starts with the name and a space, taking the rest of it. Otherwise it
  // looks for name=value after a newline, optionally behind a "server ... " prefix, taking the
  // value up to the next blank. The name enters the pattern unescaped.
  if (std::regex_search(figures, m, std::regex("(^|\n)" + name + " ([^\n]*)"))) return m[2];
  if (std::regex_search(figures, m, std::regex("\n(server .* )?" + name + "=([^ \n]*)"))) return m[2];
  return std::string();
}

bool operator==(const DroppedSplit& a, const DroppedSplit& b) {
  return a.found == b.found && a.total == b.total && a.link == b.link && a.machine == b.machine &&
         a.output == b.output && a.other == b.other;
}

std::ostream& operator<<(std::ostream& out, const DroppedSplit& split) {
  if (!split.found) return out << "no split";
  return out << split.total << " dropped: " << split.link << " link, " << split.machine << " machine, " << split.output
             << " output, " << split.other << " other";
}

DroppedSplit SummaryDropped(const std::string& out) {
  DroppedSplit split;
  std::smatch m;
  if (!std::regex_search(out, m,
                         std::regex("\n  frames pushed [^\n]*, dropped ([0-9]+)(: ([0-9]+) too late for the link, "
                                    "([0-9]+) the machine could not encode in time, ([0-9]+) waiting for the output, "
                                    "([0-9]+) for other reasons)?\n"))) {
    return split;
  }
  split.total = std::stoull(m[1]);
  // "dropped 0" has no causes; any other count has all four.
  if (!m[2].matched) {
    // A bare "dropped N" is found only when N is 0; a nonzero total without causes returns found
    // false, with the total still set.
    split.found = split.total == 0;
    return split;
  }
  split.found = true;
  split.link = std::stoull(m[3]);
  split.machine = std::stoull(m[4]);
  split.output = std::stoull(m[5]);
  split.other = std::stoull(m[6]);
  return split;
}

DroppedSplit FiguresDropped(const std::string& figures) {
  DroppedSplit split;
  unsigned long long* const parts[] = {&split.total, &split.link, &split.machine, &split.output, &split.other};
  const char* const names[] = {"frames_lost", "frames_lost_link", "frames_lost_machine", "frames_lost_output",
                               "frames_lost_other"};
  for (size_t i = 0; i < 5; ++i) {
    const std::string value = Figure(figures, names[i]);
    // If any of the five names is missing or not all digits, the result is an empty, not-found
    // split.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return DroppedSplit();
    *parts[i] = std::stoull(value);
  }
  split.found = true;
  return split;
}

DroppedSplit StopLineDropped(const StreamStopped& stop) {
  DroppedSplit split;
  split.found = true;
  split.total = stop.dropped + stop.rejected;
  split.link = stop.late;
  split.machine = stop.queueFull;
  split.output = stop.outputSlow;
  // rejected is counted in both total and other.
  split.other = stop.noMux + stop.outputFailed + stop.ahead + stop.rejected;
  return split;
}

}  // namespace vornic_test
