# Reads the figures vornic-host --stats wrote during a soak run and prints
# one table, then the goals that failed on standard error. Exit status 0
# when every goal holds, 1 otherwise.
function field(line, key,    n, i, parts, pair) {
  n = split(line, parts, " ")
  for (i = 1; i <= n; ++i) {
    split(parts[i], pair, "=")
    if (pair[1] == key) return pair[2]
  }
  return ""
}
function fail(sentence) {
  failed[++failures] = sentence
}
function mb(kb) { return sprintf("%.1f MiB", kb / 1024) }
function seconds(ms) { return sprintf("%.1f s", ms / 1000) }
# The requests a client on schedule sends in the room's time: one at once,
# then one per interval.
function expected(roomMs, interval) { return interval > 0 ? int(roomMs / interval) + 1 : 0 }
# On schedule: the count within one of the expected, and no gap (the ends of
# the room's time included) as long as two intervals.
function schedule(name, count, interval, gap, roomMs,    want) {
  want = expected(roomMs, interval)
  if (interval <= 0) { fail(name ": the server gave no interval"); return "no interval" }
  if (count < want - 1 || count > want + 1 || gap >= 2 * interval) {
    fail(sprintf("%s off schedule: %d received, %d expected, longest gap %s for an interval of %s", name, count,
                 want, seconds(gap), seconds(interval)))
    return "FAILED"
  }
  return "ok"
}
$1 == "rss_kb" { samples++; at[samples] = $2; kb[samples] = $3; next }
$1 == "server" { server = $0; sub(/^server /, "", server); next }
{ value[$1] = $2 }
END {
  duration = value["duration_s"] + 0
  # The baseline: the sample at minute 1; for a run shorter than two
  # minutes, the one at its middle.
  mark = duration >= 120 ? 60000 : duration * 500
  base = 0
  for (i = 1; i <= samples; ++i) if (at[i] >= mark) { base = i; break }
  growth = 0
  memory = "FAILED"
  if (base == 0 || kb[base] <= 0 || kb[samples] <= 0) {
    fail("resident memory: no sample at " seconds(mark))
  } else {
    growth = (kb[samples] - kb[base]) * 100.0 / kb[base]
    memory = growth < 1 ? "ok" : "FAILED"
    if (growth >= 1) fail(sprintf("resident memory grew %.2f %% from %s to the end (goal: under 1 %%)", growth,
                                  seconds(at[base])))
  }

  # Asked first: reading a key below makes it.
  gameKnown = "frames_encoded" in value
  pushed = value["frames_pushed"] + 0
  encoded = value["frames_encoded"] + 0
  repeated = value["frames_repeated"] + 0
  lost = value["frames_lost"] + 0
  frames = "ok"
  if (pushed == 0 || encoded == 0) { fail("no frames were pushed or encoded"); frames = "FAILED" }
  # The game's frames in the video are known (frames_encoded) only when the
  # media engine's last report adds up with the frames pushed; a frame the
  # library refused, which reaches no count of the media engine, or a last
  # report that never came, leaves them unknown.
  if (!gameKnown) {
    fail(sprintf("the media engine's last report does not add up with the %d frames pushed (%d in the video, %d lost): a frame refused by the library, or no report at the stream's end",
                 pushed, value["video_frames"], lost))
    frames = "FAILED"
  }
  # Whether the encoder keeps up with every frame depends on the machine, so
  # it is this benchmark's goal and no test's.
  if (lost != 0) {
    fail(sprintf("the media engine dropped %d of %d frames: the encoder did not keep up", lost, pushed))
    frames = "FAILED"
  }

  if (server == "" || server == "none") fail("the fake live server gave no report")
  roomMs = field(server, "room_ms") + 0
  hello = field(server, "hello") + 0
  helloInterval = field(server, "hello_interval_ms") + 0
  helloGap = field(server, "hello_max_gap_ms") + 0
  polls = field(server, "user_count") + 0
  pollInterval = field(server, "user_count_interval_ms") + 0
  pollGap = field(server, "user_count_max_gap_ms") + 0
  chatSent = field(server, "chat_sent") + 0
  giftsSent = field(server, "gifts_sent") + 0
  chatGot = value["chat_received"] + 0
  giftsGot = value["gifts_received"] + 0
  helloResult = schedule("hellos", hello, helloInterval, helloGap, roomMs)
  pollResult = schedule("user-count polls", polls, pollInterval, pollGap, roomMs)
  audience = "ok"
  if (chatGot == 0 || chatSent == 0) { fail("no chat message was sent or received"); audience = "FAILED" }
  if (value["left_room"] != "1") fail("the host did not leave the room in order")

  printf "Soak: %s streamed, %s game frames at %s fps into a %s mux; audience %s chat messages and %s gifts a second\n\n",
         seconds(duration * 1000), value["game_size"], value["frame_rate"], value["mux_size"], value["chat_rate"],
         value["gift_rate"]
  printf "| figure | measured | against | goal |\n"
  printf "|---|---|---|---|\n"
  printf "| resident memory of the host (VmRSS) | %s at %s | %s at the end (%s), %+.2f %% | under 1 %%: %s |\n",
         mb(kb[base]), seconds(at[base]), mb(kb[samples]), seconds(at[samples]), growth, memory
  printf "| frames | %d pushed, %d encoded | %d dropped by the media engine, %d sent again in the video | none refused or dropped: %s |\n",
         pushed, encoded, lost, repeated, frames
  printf "| one SendRawData call | median %.2f ms, 99th percentile %.2f ms | longest %.2f ms (%d calls) | - |\n",
         value["send_us_p50"] / 1000, value["send_us_p99"] / 1000, value["send_us_max"] / 1000, value["send_calls"]
  printf "| hellos received | %d, longest gap %s | %d expected, every %s in %s | on schedule: %s |\n",
         hello, seconds(helloGap), expected(roomMs, helloInterval), seconds(helloInterval), seconds(roomMs), helloResult
  printf "| user-count polls received | %d, longest gap %s | %d expected, every %s | on schedule: %s |\n",
         polls, seconds(pollGap), expected(roomMs, pollInterval), seconds(pollInterval), pollResult
  printf "| chat messages received | %d | %d sent | some: %s |\n", chatGot, chatSent, audience
  printf "| gifts received | %d | %d sent | - |\n", giftsGot, giftsSent
  for (i = 1; i <= failures; ++i) print "soak: goal failed: " failed[i] > "/dev/stderr"
  if (failures == 0) print "\nEvery goal holds."
  exit failures > 0 ? 1 : 0
}
