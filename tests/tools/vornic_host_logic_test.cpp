// vornic-host's own logic, where a run cannot show it on demand: what the
// host keeps of the media engine's three kinds of report (figures, the
// causes of lost frames, and the link's) and how it words what they say;
// what it takes from its command line and environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Avformat.h"
#include "Host.h"
#include "Options.h"
#include "Text.h"
#include "Wording.h"

namespace {

using vornic_host::Host;
using vornic_host::OutputKind;

// Neither a causes nor a link report counts as figures: the figures stay
// those of the last figures report, and only figures reports are counted
// (the summary tells the stream's last report by that count). A link
// report's fourth value is frames lost to a slow output, never a failure.
TEST(VornicHostReports, CausesAndLinkReportsAreKeptApartFromTheFigures) {
  Host host(2500);
  host.OnMediaEngineData(452, 12, 1000000, 0, 2400);
  host.OnMediaEngineData(kMediaDataCauses, 9, 3, 0, 1000);
  host.OnMediaEngineData(kMediaDataLink, 1300, 950, 7, 1501);
  EXPECT_EQ(host.encoded.load(), 452u);
  EXPECT_EQ(host.lost.load(), 12u);
  EXPECT_EQ(host.bytes.load(), 1000000u);
  EXPECT_EQ(host.kbps.load(), 2400u);
  EXPECT_EQ(host.mediaReports.load(), 1u);
  EXPECT_EQ(host.outputError.load(), 0u);
  EXPECT_TRUE(host.haveCauses.load());
  EXPECT_EQ(host.lostToLink.load(), 9u);
  EXPECT_EQ(host.lostToMachine.load(), 3u);
  EXPECT_EQ(host.videoKbps.load(), 1000u);
  EXPECT_EQ(host.linkKbps.load(), 1300u);
  EXPECT_EQ(host.fitKbps.load(), 950u);
  EXPECT_EQ(host.lostToOutput.load(), 7u);
  EXPECT_EQ(host.openMs.load(), 1501u);

  // The next figures leave the causes and the link as they were.
  host.OnMediaEngineData(470, 15, 1100000, 0, 1100);
  EXPECT_EQ(host.encoded.load(), 470u);
  EXPECT_EQ(host.lost.load(), 15u);
  EXPECT_EQ(host.mediaReports.load(), 2u);
  EXPECT_EQ(host.lostToLink.load(), 9u);
  EXPECT_EQ(host.lostToMachine.load(), 3u);
  EXPECT_EQ(host.videoKbps.load(), 1000u);
  EXPECT_EQ(host.fitKbps.load(), 950u);
  EXPECT_EQ(host.lostToOutput.load(), 7u);
  EXPECT_EQ(host.outputError.load(), 0u);
}

// A slow output caught up once a whole interval of reports passed without
// more frames lost to it: a figures report after the one that came with
// the loss. A disk that froze loses more at every report, and never has.
TEST(VornicHostReports, ASlowOutputCaughtUpOnlyAfterAReportIntervalWithoutLoss) {
  struct Case {
    const char* what;
    // Before each figures report, a link report with these frames lost to
    // the output when they grew.
    std::vector<uint32_t> lostAtEachReport;
    bool caughtUp;
  };
  const Case cases[] = {
      {"nothing lost", {0, 0, 0}, false},
      {"lost, told with its figures", {0, 5}, false},
      {"lost, then a report without more", {0, 5, 5}, true},
      {"lost more at every report", {4, 9, 15, 22}, false},
      {"lost more, then a report without more", {4, 9, 9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(2500);
    uint32_t frames = 0, told = 0;
    for (const uint32_t lost : c.lostAtEachReport) {
      if (lost != told) host.OnMediaEngineData(kMediaDataLink, 0, 0, lost, 3);
      told = lost;
      host.OnMediaEngineData(frames += 15, lost, 1000, 0, 300);
    }
    EXPECT_EQ(host.OutputCaughtUp(), c.caughtUp);
  }
}

// Either kind of report may carry the stream's failure; the first is kept.
TEST(VornicHostReports, TheFirstFailureOfEitherKindOfReportIsKept) {
  Host host(2500);
  host.OnMediaEngineData(kMediaDataCauses, 0, 0, kStreamNoSpace, 2500);
  EXPECT_EQ(host.outputError.load(), static_cast<uint32_t>(kStreamNoSpace));
  EXPECT_EQ(host.mediaReports.load(), 0u);
  host.OnMediaEngineData(30, 0, 5000, kStreamWriteFailed, 0);
  EXPECT_EQ(host.outputError.load(), static_cast<uint32_t>(kStreamNoSpace));
}

// The link fell behind from the first causes report that says frames were
// lost to it or that the video's bit rate is below the one asked, and stays
// so when the link recovers (the line that says it is said once).
TEST(VornicHostReports, TheLinkFallsBehindWithFramesLostToItOrABitRateBelowTheOneAsked) {
  struct Report {
    uint32_t late, machine, videoKbps;
  };
  struct Case {
    const char* what;
    std::vector<Report> reports;
    bool behind;
  };
  const Case cases[] = {
      {"the stream's own rate, nothing lost", {{0, 0, 2500}}, false},
      {"frames lost to the machine only", {{0, 4, 2500}}, false},
      {"frames lost to the link", {{3, 0, 2500}}, true},
      {"the bit rate lowered", {{0, 0, 1000}}, true},
      {"lowered, then back to the rate asked", {{0, 0, 1000}, {0, 0, 2500}}, true},
      {"a report without a bit rate", {{0, 0, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(2500);
    for (const Report& r : c.reports) host.OnMediaEngineData(kMediaDataCauses, r.late, r.machine, 0, r.videoKbps);
    EXPECT_EQ(host.linkFellBehind.load(), c.behind);
  }
}

TEST(VornicHostWording, TheFramesDroppedAreSplitByCauseAndAddUp) {
  struct Case {
    uint64_t total, link, machine, output;
    const char* text;
    uint64_t other;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "dropped 0", 0},
      {583, 560, 23, 0,
       "dropped 583: 560 too late for the link, 23 the machine could not encode in time, 0 waiting for the output, 0 "
       "for other reasons",
       0},
      // No causes or link report came: every frame lost was lost otherwise.
      {5, 0, 0, 0,
       "dropped 5: 0 too late for the link, 0 the machine could not encode in time, 0 waiting for the output, 5 for "
       "other reasons",
       5},
      {52, 10, 20, 12,
       "dropped 52: 10 too late for the link, 20 the machine could not encode in time, 12 waiting for the output, 10 "
       "for other reasons",
       10},
      // Counts that do not add up (read from three reports) give no negative rest.
      {10, 4, 3, 5,
       "dropped 10: 4 too late for the link, 3 the machine could not encode in time, 5 waiting for the output, 0 for "
       "other reasons",
       0},
  };
  for (const Case& c : cases) {
    const vornic_host::LostFrames lost = vornic_host::SplitLost(c.total, c.link, c.machine, c.output);
    EXPECT_EQ(lost.other, c.other) << c.text;
    EXPECT_EQ(vornic_host::DroppedText(lost), c.text);
  }
}

// The link's line says what the link carried from its measure (too little,
// when it was never measured), what the media engine does about it, and
// names a --bit-rate only from the rate that fits the link; so does the
// summary's.
TEST(VornicHostWording, TheLinkIsToldWithWhatItCarriedAndOnlyTheRateThatFitsIt) {
  struct Case {
    uint32_t linkKbps, fitKbps;
    bool lowered;
    uint32_t late;
    const char* line;
    const char* summary;
  };
  const Case cases[] = {
      {1200, 950, true, 35,
       "The link fell behind the stream: it carried about 1200 kbit/s at its latest measure; the video's bit rate is "
       "lowered to follow it, and frames it cannot send within about 2 s of their time are dropped; a --bit-rate of "
       "950 or less fits it.",
       "fell behind the stream; it carried about 1200 kbit/s at its latest measure; a --bit-rate of 950 or less fits "
       "it"},
      {1200, 950, true, 0,
       "The link fell behind the stream: it carried about 1200 kbit/s at its latest measure; the video's bit rate is "
       "lowered to follow it; a --bit-rate of 950 or less fits it.",
       "fell behind the stream; it carried about 1200 kbit/s at its latest measure; a --bit-rate of 950 or less fits "
       "it"},
      // Measured, not settled: no rate is named.
      {1200, 0, true, 35,
       "The link fell behind the stream: it carried about 1200 kbit/s at its latest measure; the video's bit rate is "
       "lowered to follow it, and frames it cannot send within about 2 s of their time are dropped; a lower "
       "--bit-rate fits it.",
       "fell behind the stream; it carried about 1200 kbit/s at its latest measure; not measured long enough to name "
       "a --bit-rate that fits it: a lower one does"},
      // A link that is not measured (srt://).
      {0, 0, false, 3,
       "The link fell behind the stream: it carries less than the 2500 kbit/s asked; frames it cannot send within "
       "about 2 s of their time are dropped; a lower --bit-rate fits it.",
       "fell behind the stream; it carries less than the 2500 kbit/s asked (not measured); a lower --bit-rate fits "
       "it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vornic_host::LinkBehindLine(c.linkKbps, 2500, c.fitKbps, c.lowered, c.late), c.line);
    EXPECT_EQ(vornic_host::LinkSummaryText(c.linkKbps, 2500, c.fitKbps), c.summary);
  }
}

// Frames lost to a slow output are told as the fault of what was slow: a
// stream's receiver, with how long it took to answer; a file's disk; a
// pipe's or device's reader.
TEST(VornicHostWording, FramesLostToASlowOutputAreToldAsItsReceiversDisksOrReadersFault) {
  EXPECT_EQ(vornic_host::OutputSlowLine(OutputKind::kStream, 2601),
            "The receiver took 2.6 s to answer: frames that waited more than about 2 s for it were dropped.");
  EXPECT_EQ(vornic_host::OutputSlowLine(OutputKind::kFile, 3),
            "The disk holding the video took it more slowly than it came: frames waiting for it were dropped.");
  EXPECT_EQ(vornic_host::OutputSlowLine(OutputKind::kPipeOrDevice, 3),
            "The reader of the pipe or device took the video more slowly than it came: frames waiting for it were "
            "dropped.");
}

// A stream that failed is said in its own words; a full disk and a receiver
// that stopped taking the stream are not "writing failed".
TEST(VornicHostWording, EachStreamFailureHasItsOwnWords) {
  struct Case {
    uint32_t error;
    const char* text;
  };
  const Case cases[] = {
      {kStreamWriteFailed, "writing to it failed"},
      {kStreamTimedOut, "the receiver did not answer in time"},
      {kStreamNoSpace, "the disk holding it is full (no space left on the device, or the user's quota used up)"},
      {kStreamStalled, "the receiver stopped taking the stream (it took nothing for 5 s)"},
      {99, "an unknown fault"},
  };
  for (const Case& c : cases) EXPECT_STREQ(vornic_host::StreamErrorText(c.error), c.text) << c.error;
}

// The sentence of a failed stream says what befell it. A stop the user's
// signal asked for that gave up on the output is the signal's doing, and
// says whether the receiver had answered (the output took bytes) or, for a
// file, that its disk did not take the writes; a file's own time-out is its
// disk's; a receiver's words on why it refused the stream follow its reason.
TEST(VornicHostWording, AFailedStreamSaysWhatBefellItAndQuotesTheReceiversWords) {
  using vornic_host::StreamFault;
  const auto fault = [](uint32_t error, OutputKind kind, const char* interruptedBy, bool tookAny) {
    StreamFault f;
    f.error = error;
    f.kind = kind;
    f.interruptedBy = interruptedBy;
    f.outputTookAny = tookAny;
    return f;
  };
  StreamFault refused = fault(kStreamOpenFailed, OutputKind::kStream, "", false);
  refused.serverSaid = "Already publishing";
  StreamFault unread = fault(kStreamOpenFailed, OutputKind::kPipeOrDevice, "", false);
  unread.pipeWithoutReader = true;
  const std::pair<StreamFault, const char*> cases[] = {
      {fault(kStreamTimedOut, OutputKind::kStream, "interrupted", false), "was interrupted before the receiver answered"},
      {fault(kStreamTimedOut, OutputKind::kStream, "interrupted", true),
       "was interrupted while the receiver had stopped taking it"},
      {fault(kStreamTimedOut, OutputKind::kPipeOrDevice, "ended by SIGTERM", true),
       "was ended by SIGTERM while the receiver had stopped taking it"},
      {fault(kStreamTimedOut, OutputKind::kFile, "interrupted", true),
       "was interrupted while the disk holding it did not take the writes"},
      {fault(kStreamTimedOut, OutputKind::kFile, "", true),
       "failed: the disk holding it did not take the writes in time (it froze, or crawls)"},
      {fault(kStreamTimedOut, OutputKind::kStream, "", true), "failed: the receiver did not answer in time"},
      // A receiver that stopped before the signal came stays the receiver's doing.
      {fault(kStreamStalled, OutputKind::kStream, "interrupted", true),
       "failed: the receiver stopped taking the stream (it took nothing for 5 s)"},
      {unread, "failed: it could not be opened, as no process reads the pipe"},
      {refused, "failed: it could not be opened; the server said \"Already publishing\""},
  };
  for (const auto& c : cases) EXPECT_EQ(vornic_host::StreamFaultText(c.first), c.second);
}

// After a failed stream, a file's bytes are what it holds against what was
// encoded; a pipe's or device's end may be lost; a stream's figures and
// those of a whole run are as reported.
TEST(VornicHostWording, AFailedOutputsBytesSayWhatItHoldsAndThatItsEndWasLost) {
  struct Case {
    const char* what;
    OutputKind kind;
    bool failed;
    uint64_t encoded;
    int64_t fileBytes;
    const char* bytes;
  };
  const Case cases[] = {
      {"a whole run to a file", OutputKind::kFile, false, 1230000, 1250000, "1.23 MB"},
      {"a failed file", OutputKind::kFile, true, 1230000, 1030000,
       "1.03 MB (the file; 1.23 MB were encoded, the rest was lost when writing failed)"},
      {"a failed file that holds more than was encoded (its container's bytes)", OutputKind::kFile, true, 1230000,
       1240000, "1.24 MB (the file; 1.23 MB were encoded, and its end was lost when writing failed)"},
      {"a failed file that cannot be measured", OutputKind::kFile, true, 1230000, -1,
       "1.23 MB (handed to the output; the file's size cannot be read, and the video's end was lost when writing "
       "failed)"},
      {"a failed pipe", OutputKind::kPipeOrDevice, true, 1230000, -1,
       "1.23 MB (handed to the output; the video's end may be lost, as writing failed)"},
      {"a failed stream", OutputKind::kStream, true, 1230000, -1, "1.23 MB"},
      {"a file that failed before anything was encoded", OutputKind::kFile, true, 0, 0, "0.00 MB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vornic_host::BytesWrittenText(c.encoded, c.kind, c.failed, c.fileBytes), c.bytes) << c.what;
  }
}

// After a failed stream, the video frames line says what the output holds
// of the frames handed to it: a file read back, how many it holds; one not
// read back whole, at most those; one that does not open, that it cannot be
// played, and for an .mp4 (whose index is written last) which containers
// keep what was written. A pipe's end may be lost; a stream and a whole run
// add nothing.
TEST(VornicHostWording, AFailedOutputsFramesAreThoseTheFileHoldsOrItCannotBePlayed) {
  using vornic_host::FileFrames;
  struct Case {
    const char* what;
    OutputKind kind;
    bool failed;
    uint64_t frames;
    FileFrames file;
    bool mp4;
    const char* note;
  };
  const FileFrames read{FileFrames::kRead, 202}, notRead{}, unplayable{FileFrames::kUnplayable, 0};
  const Case cases[] = {
      {"a whole run to a file", OutputKind::kFile, false, 241, notRead, false, ""},
      {"a failed .mkv read back", OutputKind::kFile, true, 241, read, false,
       "; the file holds 202 of them, its end lost when writing failed"},
      {"a failed file not read back whole", OutputKind::kFile, true, 241, notRead, false,
       "; the file holds at most these, its end lost when writing failed"},
      {"a failed .mp4", OutputKind::kFile, true, 241, unplayable, true,
       "; the file cannot be played: an .mp4 keeps its index at its end, which was lost when writing failed (.mkv "
       "or .flv keep what was written)"},
      {"a failed .mkv that does not open", OutputKind::kFile, true, 241, unplayable, false,
       "; the file cannot be played: its end was lost when writing failed, and what it holds does not open"},
      {"a failed pipe", OutputKind::kPipeOrDevice, true, 241, notRead, false,
       "; the video's end may be lost, as writing failed"},
      {"a failed stream", OutputKind::kStream, true, 241, notRead, false, ""},
      {"a file that failed before a frame was handed to it", OutputKind::kFile, true, 0, unplayable, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vornic_host::VideoEndNote(c.kind, c.failed, c.frames, c.file, c.mp4), c.note) << c.what;
  }
}

// A streaming address is taken only when it holds no space or control
// character anywhere, its host is a host name (letters, digits, '-', '.')
// or an IPv6 address in brackets that the system reads as one, and a port,
// when a ':' announces one, is a number from 1 to 65535; each refusal is one
// sentence that says which. A scheme is read in any case, and rtmps:// is
// taken where the system's FFmpeg has TLS.
TEST(VornicHostOptions, AStreamingAddressNeedsAHostNameAPortAfterItsColonAndNoBlankOrControlCharacter) {
  const char kHostName[] = "which is no host name: a host is letters, digits, '-' and '.', or an IPv6 address in "
                           "brackets, such as [::1].";
  const char kRtmpForm[] = ": an rtmp:// address is rtmp://host[:port]/application/stream, such as "
                           "rtmp://127.0.0.1:1935/live/test.";
  const bool tls = vornic_host::AvformatWrites("rtmps");
  struct Case {
    std::string output;
    std::string error;  // empty: taken
  };
  const Case cases[] = {
      {"rtmp://127.0.0.1:1935/live/x", ""},
      {"rtmp://[::1]:1935/live/x", ""},
      {"rtmp://[::ffff:127.0.0.1]/live/x", ""},
      {"RTMP://127.0.0.1:1935/live/x", ""},
      {"Srt://[::1]:9000", ""},
      {"rtmps://ingest.example/live/x",
       tls ? "" : "--output rtmps://ingest.example/live/x needs TLS, which is not supported here: the system's FFmpeg "
                  "(libavformat), which the media engine writes with, was built without it; stream to rtmp:// "
                  "instead."},
      {"RTMPS://ingest.example/live",
       "--output RTMPS://ingest.example/live lacks the stream name: an rtmps:// address is "
       "rtmps://host[:port]/application/stream, such as rtmps://ingest.example/live/test."},
      {"rtmp://127.0.0.1:/live/a", std::string("--output rtmp://127.0.0.1:/live/a lacks the port after its ':'") + kRtmpForm},
      {"rtmp://[:]:1935/live/a", std::string("--output rtmp://[:]:1935/live/a names the host \"[:]\", ") + kHostName},
      {"rtmp://[1:2:3]/live/a", std::string("--output rtmp://[1:2:3]/live/a names the host \"[1:2:3]\", ") + kHostName},
      {"rtmp://ingest-1.example/live/x?key=a%20b", ""},
      {"rtmp://me:p@ss@127.0.0.1/live/x", ""},
      {"srt://[::1]:9000?mode=caller", ""},
      {"srt://ingest.example:9000", ""},
      {"rtmp://127.0.0.1:1935/live/a b",
       "--output \"rtmp://127.0.0.1:1935/live/a b\" holds a space, which no rtmp:// address may hold as it is (a URL "
       "writes it escaped, as %20)."},
      // Quoted as given: the program escapes the sentence where it prints it.
      {"srt://127.0.0.1:9000?streamid=\x01x",
       "--output \"srt://127.0.0.1:9000?streamid=\x01x\" holds a control character, which no srt:// address may "
       "hold as it is (a URL writes it escaped, as %01)."},
      {"rtmp://127.0.0.1/live/x\n",
       "--output \"rtmp://127.0.0.1/live/x\n\" holds a control character, which no rtmp:// address may hold as it "
       "is (a URL writes it escaped, as %0A)."},
      {"rtmp://[::1/live/x", std::string("--output rtmp://[::1/live/x names the host \"[::1\", ") + kHostName},
      {"rtmp://[nothex]/live/x", std::string("--output rtmp://[nothex]/live/x names the host \"[nothex]\", ") + kHostName},
      {"srt://ex%61mple:9000", std::string("--output srt://ex%61mple:9000 names the host \"ex%61mple\", ") + kHostName},
      {"rtmp://h\xC3\xB4st/live/x", std::string("--output rtmp://h\xC3\xB4st/live/x names the host \"h\xC3\xB4st\", ") + kHostName},
      {"rtmp://127.0.0.1:19x5/live/x", std::string("--output rtmp://127.0.0.1:19x5/live/x lacks a port from 1 to 65535") + kRtmpForm},
      {"rtmp://127.0.0.1:0/live/x", std::string("--output rtmp://127.0.0.1:0/live/x lacks a port from 1 to 65535") + kRtmpForm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string program = "vornic-host", option = "--output", value = c.output;
    char* argv[] = {program.data(), option.data(), value.data()};
    vornic_host::Options options;
    std::string error;
    EXPECT_EQ(vornic_host::ParseOptions(3, argv, &options, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

// What a sentence quotes is printed on one line and never steers a
// terminal: C0 controls, DEL and C1 controls (in UTF-8) are shown as \xNN;
// other text, UTF-8 beyond them included, is kept.
TEST(VornicHostWording, ControlCharactersInASentenceAreShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"unknown option --sta\x1B[31mts", "unknown option --sta\\x1B[31mts"},
      {"a\nb\tc\rd\x7F", "a\\x0Ab\\x09c\\x0Dd\\x7F"},
      {"csi \xC2\x9B" "31m", "csi \\xC2\\x9B31m"},
      {"caf\xC3\xA9 \xC2\xA0 \xE2\x80\x93", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\x93"},
      {"a lone \xC2", "a lone \xC2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vornic_host::Escaped(c.first), c.second) << c.second;
}

// A "file:" output names the path after it, as the media engine reads it,
// so the run claims and measures the file the engine writes.
TEST(VornicHostOptions, AFileUrlNamesThePathAfterIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///tmp/v.mkv", "///tmp/v.mkv"},
      {"file:v.flv", "v.flv"},
      {"FILE:v.flv", "v.flv"},
      {"v.mp4", "v.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string program = "vornic-host", option = "--output", value = c.first;
    char* argv[] = {program.data(), option.data(), value.data()};
    vornic_host::Options options;
    std::string error;
    EXPECT_TRUE(vornic_host::ParseOptions(3, argv, &options, &error)) << error;
    EXPECT_EQ(options.output, c.second);
  }
  // A stream's address behind "file:" is the engine's file of that name,
  // never the stream: refused rather than streamed.
  std::string program = "vornic-host", option = "--output", value = "file:rtmp://127.0.0.1/live/x";
  char* argv[] = {program.data(), option.data(), value.data()};
  vornic_host::Options options;
  std::string error;
  EXPECT_FALSE(vornic_host::ParseOptions(3, argv, &options, &error));
  EXPECT_EQ(error,
            "--output file:rtmp://127.0.0.1/live/x names a file, and \"rtmp://127.0.0.1/live/x\" is no file's name: "
            "give a stream's address without file:.");
}

// The host's own pause for tests: two numbers of seconds, or refused with a
// sentence that names the variable, so that a test never runs without the
// pause it asked for.
TEST(VornicHostOptions, ThePauseForTestsIsReadOrRefused) {
  struct Case {
    const char* value;  // nullptr: unset
    bool accepted;
    double start, length;
  };
  const Case cases[] = {
      {nullptr, true, -1, 0}, {"", true, -1, 0},       {"2,3", true, 2, 3},     {"0,0.5", true, 0, 0.5},
      {"2", false, 0, 0},     {"2,0", false, 0, 0},     {"-1,3", false, 0, 0},   {"2,x", false, 0, 0},
      {"2,3,4", false, 0, 0}, {"nan,1", false, 0, 0},   {",3", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      unsetenv("VORNIC_HOST_PAUSE_FOR_TESTING");
    } else {
      setenv("VORNIC_HOST_PAUSE_FOR_TESTING", c.value, 1);
    }
    vornic_host::Options options;
    std::string error;
    EXPECT_EQ(vornic_host::ReadPauseForTesting(&options, &error), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(options.pauseStartForTesting, c.start);
      EXPECT_EQ(options.pauseLengthForTesting, c.length);
    } else {
      EXPECT_EQ(error, std::string("VORNIC_HOST_PAUSE_FOR_TESTING takes <start seconds>,<length seconds> with a "
                                   "length above 0, not \"") +
                           c.value + "\".");
      EXPECT_EQ(options.pauseStartForTesting, -1);
    }
  }
  unsetenv("VORNIC_HOST_PAUSE_FOR_TESTING");
}

}  // namespace
