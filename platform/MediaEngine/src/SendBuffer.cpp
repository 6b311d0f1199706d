#include "SendBuffer.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavcodec/packet.h>
}

#include "Log.h"
#include "MediaEngine/IMediaEngine.h"

namespace mediaengine {

void SendBuffer::Free(Packet* packet) { av_packet_free(&packet->packet); }

void SendBuffer::Start(Output* output, std::function<void()> wake, uint64_t videoBitsPerSecond,
                       uint64_t audioBitsPerSecond) {
  Stop(true);
  {
    vornic::MutexLock hold(lock_);
    output_ = output;
    failureWake_ = std::move(wake);
    queuedBytes_ = 0;
    inFlight_ = false;
    sent_.clear();
    sentBytes_ = 0;
    sentPackets_ = 0;
    lastKeyBytes_ = 0;
    audioBytesPut_ = audioPacketsPut_ = videoPacketsPut_ = 0;
    videoPut_ = 0;
    putVideo_.clear();
    firstMs_ = INT64_MIN;
    wireKnown_ = false;
    overheadPerPacket_ = 0;
    opened_ = openDone_ = false;
    dryAt_ = Clock::now();
    handedAt_ = emptyCountedTo_ = Clock::time_point{};
    emptySpells_.clear();
    link_.Start(videoBitsPerSecond, Clock::now());
    videoBitRate_.store(videoBitsPerSecond);
    audioBitRate_ = audioBitsPerSecond;
    newestMs_ = lastKeyMs_ = skippedToMs_ = INT64_MIN;
    behindSinceMs_ = -1;
    failure_ = 0;
    failureReason_.clear();
    stopping_ = false;
  }
  ClearCounts();
  sender_ = std::thread(&SendBuffer::Run, this);
}

void SendBuffer::ClearCounts() {
  keyRequested_.store(false);
  hostSent_.store(0);
  repeatsSent_.store(0);
  hostDropped_.store(0);
  repeatsDropped_.store(0);
  hostHeld_.store(0);
  hostDroppedOpening_.store(0);
  openMs_.store(-1);
  measuredLink_.store(0);
  fitBitRate_.store(0);
}

uint32_t SendBuffer::Failure(std::string* reason) const {
  vornic::MutexLock hold(lock_);
  if (failure_ != 0 && reason != nullptr) *reason = failureReason_;
  return failure_;
}

void SendBuffer::Stop(bool interrupt) {
  if (!sender_.joinable()) return;
  {
    vornic::MutexLock hold(lock_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (interrupt) output_->Interrupt();
  sender_.join();
  vornic::MutexLock hold(lock_);
  // The host's frames freed here stay counted in hostHeld: they went down
  // with the output, and the writer counts them so.
  for (Packet& p : queue_) Free(&p);
  queue_.clear();
  queuedBytes_ = 0;
  idle_.notify_all();
}

uint32_t SendBuffer::Put(AVPacket* packet, int index, bool video, bool key, bool repeat, int64_t ms,
                         std::string* reason) {
  Packet p;
  p.packet = av_packet_alloc();
  if (p.packet == nullptr) {
    av_packet_unref(packet);
    if (reason != nullptr) *reason = "out of memory";
    return MediaEngine::kOutputWriteFailed;
  }
  av_packet_move_ref(p.packet, packet);
  p.index = index;
  p.video = video;
  p.key = key;
  p.repeat = repeat;
  p.ms = ms;
  p.bytes = static_cast<uint64_t>(p.packet->size);
  Dropped dropped;
  {
    vornic::MutexLock hold(lock_);
    if (failure_ != 0) {
      Free(&p);
      if (reason != nullptr) *reason = failureReason_;
      return failure_;
    }
    // What the receiver took, between the sender's writes too (a write
    // may wait long for a slow link).
    SampleLocked();
    if (firstMs_ == INT64_MIN) firstMs_ = ms;
    if (video) {
      videoPut_ += p.bytes;
      putVideo_.push_back({ms, videoPut_});
      while (putVideo_.size() > 2 && ms - putVideo_[1].ms >= 1000) putVideo_.pop_front();
    }
    if (video) {
      ++videoPacketsPut_;
    } else {
      audioBytesPut_ += p.bytes;
      ++audioPacketsPut_;
    }
    if (video && !repeat) {
      hostHeld_.fetch_add(1);
      // A frame of the host's made a key frame while only repeats wait
      // ahead of it: they give way, so that the game's frame is not kept
      // waiting for repeats of an older one.
      if (key && RepeatsOnlyWaitLocked() && DropDelayLocked() > kBehindMs) {
        dropped.behindMs = newestMs_ - OldestUntakenLocked();
        skippedToMs_ = ms;
        DropLocked(0, queue_.size(), &dropped);
      }
    }
    queue_.push_back(p);
    queuedBytes_ += p.bytes;
    newestMs_ = std::max(newestMs_, ms);
    if (video && key) {
      lastKeyMs_ = std::max(lastKeyMs_, ms);
      lastKeyBytes_ = p.bytes;
    }
    // The kernel is not looked at here (the sender's thread measures it):
    // what it holds may be as old as the sender's last turn.
    ApplyRuleLocked(&dropped, false);
    wake_.notify_one();
  }
  Log(dropped);
  return MediaEngine::kOutputOk;
}

bool SendBuffer::RepeatsOnlyWaitLocked() const {
  bool any = false;
  for (const Packet& p : queue_) {
    if (!p.video) continue;
    if (!p.repeat) return false;
    any = true;
  }
  return any;
}

bool SendBuffer::KeyForHostFrame() {
  vornic::MutexLock hold(lock_);
  return RepeatsOnlyWaitLocked() && DropDelayLocked() > kBehindMs;
}

uint32_t SendBuffer::Drain(std::string* reason) {
  Dropped dropped;
  uint32_t failure = 0;
  {
    vornic::UniqueLock hold(lock_);
    TrimForStopLocked(&dropped);
    wake_.notify_one();
    // The output's open comes first, whatever waits: the trailer needs its
    // header.
    while (failure_ == 0 && !stopping_ && (!openDone_ || inFlight_ || !queue_.empty())) idle_.wait(hold.Native());
    failure = failure_;
    if (failure != 0 && reason != nullptr) *reason = failureReason_;
  }
  Log(dropped);
  return failure;
}

int64_t SendBuffer::OldestUntakenLocked() {
  int64_t oldest = newestMs_;
  const int64_t unacknowledged = output_->unacknowledged();
  if (unacknowledged < 0) {
    sent_.clear();
  } else {
    // What the receiver acknowledged is gone from the kernel; the first
    // packet whose end it has not acknowledged is the oldest it lacks.
    const uint64_t taken = sentBytes_ > static_cast<uint64_t>(unacknowledged)
                               ? sentBytes_ - static_cast<uint64_t>(unacknowledged)
                               : 0;
    while (!sent_.empty() && sent_.front().end <= taken) sent_.pop_front();
  }
  if (!sent_.empty()) {
    oldest = sent_.front().ms;
  } else if (inFlight_) {
    oldest = inFlightMs_;
  } else if (!queue_.empty()) {
    oldest = queue_.front().ms;
  }
  return oldest;
}

void SendBuffer::SampleLocked() {
  Clock::time_point at;
  const uint64_t accepted = output_->accepted(&at);
  link_.Sample(at, accepted);
}

int64_t SendBuffer::PathMsLocked() const { return std::max<int64_t>(0, output_->leastRoundTripUs() / 1000); }

int64_t SendBuffer::DropDelayLocked() {
  return std::max<int64_t>(0, newestMs_ - std::max(OldestUntakenLocked(), skippedToMs_) - PathMsLocked());
}

void SendBuffer::LookLocked() {
  output_->Measure();
  SampleLocked();
  OldestUntakenLocked();  // forgets what was acknowledged
  // The kernel had nothing left to send (the sender waited for packets
  // while the link took the last, or a loaded machine held the sender up).
  // Nothing waiting here is no idle link while the kernel still sends.
  if (output_->unacknowledged() == 0) NoteEmptyLocked(Clock::now(), output_->heldAt());
}

void SendBuffer::NoteEmptyLocked(Clock::time_point now, Clock::time_point heldAt) {
  // Empty since a measure last found it holding bytes, or the last write
  // handed it some, and not counted yet.
  const Clock::time_point from = std::max({heldAt, handedAt_, emptyCountedTo_});
  emptyCountedTo_ = now;
  if (now <= from) return;
  const Clock::duration spell = now - from;
  while (!emptySpells_.empty() && now - emptySpells_.front().first > std::chrono::milliseconds(LinkRate::kMeasureMs)) {
    emptySpells_.pop_front();
  }
  emptySpells_.emplace_back(now, spell);
  Clock::duration within{};
  for (const auto& s : emptySpells_) within += s.second;
  if (spell > std::chrono::milliseconds(kDryMs) || within > std::chrono::milliseconds(2 * kDryMs)) {
    dryAt_ = now;
    emptySpells_.clear();
  }
}

uint64_t SendBuffer::RoomBytesLocked() {
  // What a packet costs on the wire beyond its own bytes (the container's
  // tag, the protocol's chunk headers): what was handed to the kernel less
  // what was written, over the packets written since the first measure.
  const int64_t handed = output_->handed();
  if (handed >= 0 && !wireKnown_) {
    wireKnown_ = true;
    wireHanded0_ = static_cast<uint64_t>(handed);
    wireSent0_ = sentBytes_;
    wirePackets0_ = sentPackets_;
  } else if (handed >= 0 && sentPackets_ >= wirePackets0_ + 16 &&
             static_cast<uint64_t>(handed) >= wireHanded0_ + (sentBytes_ - wireSent0_)) {
    overheadPerPacket_ = static_cast<double>(static_cast<uint64_t>(handed) - wireHanded0_ - (sentBytes_ - wireSent0_)) /
                         static_cast<double>(sentPackets_ - wirePackets0_);
  }
  const double taken = link_.LatestRate();
  if (taken <= 0) return 0;  // nothing measured yet: the least room
  const uint64_t encoder = (videoBitRate_.load() + audioBitRate_) / 8;
  // Written long ago and still not acknowledged: the link is slower than
  // the encoder, and the kernel is given what it takes, not more.
  const int64_t pathMs = PathMsLocked();
  const int64_t slowMs = std::max<int64_t>(kSlowLinkMs, 2 * pathMs);
  const bool slow = !sent_.empty() && Clock::now() - sent_.front().at > std::chrono::milliseconds(slowMs);
  const uint64_t rate = slow ? std::min(encoder, static_cast<uint64_t>(taken)) : encoder;
  return rate * static_cast<uint64_t>(std::max<int64_t>(kRoomMs, 2 * pathMs)) / 1000;
}

double SendBuffer::VideoBytesPerSecondLocked() const {
  if (putVideo_.size() < 2) return 0;
  const int64_t spanMs = putVideo_.back().ms - putVideo_.front().ms;
  if (spanMs < 500) return 0;
  return static_cast<double>(putVideo_.back().bytes - putVideo_.front().bytes) * 1000 / static_cast<double>(spanMs);
}

double SendBuffer::OtherBytesPerSecondLocked() const {
  // Before half a second of the stream is in, what the mux was asked for.
  const int64_t spanMs = firstMs_ == INT64_MIN ? 0 : newestMs_ - firstMs_;
  if (spanMs < 500) return static_cast<double>(audioBitRate_) / 8;
  const double seconds = static_cast<double>(spanMs) / 1000;
  return (static_cast<double>(audioBytesPut_) +
          overheadPerPacket_ * static_cast<double>(audioPacketsPut_ + videoPacketsPut_)) /
         seconds;
}

void SendBuffer::ApplyRuleLocked(Dropped* dropped, bool looked) {
  const bool empty = queue_.empty() && !inFlight_ && sent_.empty();
  // The rate fits the link only where the receiver is measured (a TCP
  // receiver's acknowledgements), to the delay less the path's own round
  // trip, which no rate shortens (a satellite's half second is no slow link).
  if (output_->unacknowledged() >= 0) {
    const int64_t delayMs = empty ? 0 : std::max<int64_t>(0, newestMs_ - OldestUntakenLocked() - PathMsLocked());
    LinkRate::Seen seen;
    seen.delayMs = delayMs;
    seen.otherBytesPerSecond = OtherBytesPerSecondLocked();
    seen.videoBytesPerSecond = VideoBytesPerSecondLocked();
    seen.busySince = dryAt_;
    seen.looked = looked;
    const LinkRate::Change change = link_.Update(Clock::now(), seen);
    if (change.changed) {
      videoBitRate_.store(change.to);
      dropped->rate = change;
    }
    measuredLink_.store(static_cast<uint64_t>(link_.measuredLink()));
    fitBitRate_.store(link_.fitBitRate());
  }
  if (empty) {
    behindSinceMs_ = -1;
    return;
  }
  const int64_t behindMs = DropDelayLocked();
  if (behindMs <= kBehindMs) {
    behindSinceMs_ = -1;
    return;
  }
  // Behind: a recent key frame to go on from when a drop comes, as often as
  // the link can carry one.
  const double rate = link_.LatestRate();
  const int64_t keyEveryMs =
      rate > 0 ? std::max<int64_t>(kPieceMs, static_cast<int64_t>(2000.0 * static_cast<double>(lastKeyBytes_) / rate))
               : kPieceMs;
  if (lastKeyMs_ == INT64_MIN || newestMs_ - lastKeyMs_ >= keyEveryMs) keyRequested_.store(true);
  if (behindSinceMs_ < 0) behindSinceMs_ = newestMs_;
  const int64_t seenMs = newestMs_ - OldestUntakenLocked();  // as the receiver sees it
  if (behindMs > kLateMs) {
    if (SkipToKeyLocked(kAfterDropMs, seenMs, dropped)) behindSinceMs_ = -1;
  } else if (newestMs_ - behindSinceMs_ >= kSettleMs) {
    if (SkipToKeyLocked(0, seenMs, dropped)) behindSinceMs_ = -1;
  }
}

bool SendBuffer::SkipToKeyLocked(int64_t withinMs, int64_t behindMs, Dropped* dropped) {
  // The oldest key frame within withinMs of the newest packet, and whose
  // packets from there the link sends within withinMs at the rate it took
  // at its latest measure; else the newest key frame: as little dropped as
  // brings the delay down to that, and no more kept than the link can send
  // in that time.
  const double rate = link_.LatestRate();
  uint64_t after = queuedBytes_;  // the bytes from queue_[i] on
  size_t key = 0;
  for (size_t i = 1; i < queue_.size(); ++i) {
    after -= queue_[i - 1].bytes;
    if (!queue_[i].video || !queue_[i].key) continue;
    key = i;
    const bool sendable = rate <= 0 || static_cast<double>(after) <= rate * static_cast<double>(withinMs) / 1000;
    if (newestMs_ - queue_[i].ms <= withinMs && sendable) break;
  }
  // None after the first packet: the drop waits for the next key frame,
  // which the rule asks for at least every kPieceMs while behind. Asking
  // for one at every look would make each frame a key frame, each dropped
  // in turn while the packet being written keeps the delay up.
  if (key == 0) return false;
  // A key frame first among the video waiting, none of it sent yet (the one
  // a drop before went on from, while the link took nothing), is kept with
  // what waits before it: every drop leaves the viewer a frame of its own.
  size_t from = 0;
  for (size_t i = 0; i < key; ++i) {
    if (!queue_[i].video) continue;
    if (queue_[i].key) from = i + 1;
    break;
  }
  dropped->behindMs = std::max(dropped->behindMs, behindMs);
  skippedToMs_ = queue_[key].ms;
  DropLocked(from, key, dropped);
  return true;
}

void SendBuffer::DropLocked(size_t from, size_t to, Dropped* dropped) {
  for (size_t i = from; i < to; ++i) {
    Packet& p = queue_[i];
    if (dropped->host + dropped->repeats == 0) dropped->fromMs = p.ms;
    if (p.video) {
      dropped->toMs = std::max(dropped->toMs, p.ms);
      if (p.repeat) {
        ++dropped->repeats;
        repeatsDropped_.fetch_add(1);
      } else {
        ++dropped->host;
        // Before the output opened, the receiver was still answering: no
        // link had its chance yet.
        (opened_ ? hostDropped_ : hostDroppedOpening_).fetch_add(1);
        hostHeld_.fetch_sub(1);
      }
    }
    queuedBytes_ -= p.bytes;
    Free(&p);
  }
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(from), queue_.begin() + static_cast<std::ptrdiff_t>(to));
}

void SendBuffer::TrimForStopLocked(Dropped* dropped) {
  dropped->atStop = true;
  const Clock::time_point deadline = output_->stopDeadline();
  const double rate = link_.LatestRate();
  if (deadline == Clock::time_point::max() || rate <= 0 || queue_.empty()) return;
  const double seconds =
      std::chrono::duration<double>(deadline - Clock::now()).count() - static_cast<double>(kStopMarginMs) / 1000;
  // What the receiver can still take before the deadline, less what the
  // kernel already holds for it.
  const double room = rate * std::max(seconds, 0.0) - static_cast<double>(std::max<int64_t>(output_->unacknowledged(), 0));
  if (static_cast<double>(queuedBytes_) <= room) return;
  const int64_t behindMs = newestMs_ - OldestUntakenLocked();
  if (!SkipToKeyLocked(0, behindMs, dropped) || static_cast<double>(queuedBytes_) > room) {
    dropped->behindMs = std::max(dropped->behindMs, behindMs);
    DropLocked(0, queue_.size(), dropped);
  }
}

void SendBuffer::Log(const Dropped& dropped) {
  if (dropped.rate.changed && dropped.rate.to < dropped.rate.from && dropped.rate.linkBytesPerSecond > 0) {
    ME_LOG(u"MediaEngine output takes about %llu kbit/s (%llu kbit/s of it not video), less than the stream: video "
           u"bit rate lowered from %llu to %llu kbit/s",
           static_cast<unsigned long long>(dropped.rate.linkBytesPerSecond * 8 / 1000),
           static_cast<unsigned long long>(dropped.rate.otherBytesPerSecond * 8 / 1000),
           static_cast<unsigned long long>(dropped.rate.from / 1000),
           static_cast<unsigned long long>(dropped.rate.to / 1000));
  } else if (dropped.rate.changed && dropped.rate.to < dropped.rate.from) {
    ME_LOG(u"MediaEngine output fell behind a raise: video bit rate back from %llu to %llu kbit/s",
           static_cast<unsigned long long>(dropped.rate.from / 1000),
           static_cast<unsigned long long>(dropped.rate.to / 1000));
  } else if (dropped.rate.changed) {
    ME_LOG(u"MediaEngine output keeps up: video bit rate raised from %llu to %llu kbit/s",
           static_cast<unsigned long long>(dropped.rate.from / 1000),
           static_cast<unsigned long long>(dropped.rate.to / 1000));
  }
  if (dropped.host + dropped.repeats == 0) return;
  ME_LOG(u"MediaEngine output %lld ms behind%s: dropped %llu frames (%llu of the host's, %llu repeated) from %lld "
         u"to %lld ms of the stream",
         static_cast<long long>(dropped.behindMs), dropped.atStop ? " at the stop" : "",
         static_cast<unsigned long long>(dropped.host + dropped.repeats),
         static_cast<unsigned long long>(dropped.host), static_cast<unsigned long long>(dropped.repeats),
         static_cast<long long>(dropped.fromMs), static_cast<long long>(dropped.toMs));
}

void SendBuffer::Run() {
  // The output opens here, so that the encoders go on meanwhile.
  const Clock::time_point started = Clock::now();
  std::string openReason;
  const uint32_t opened = output_->Open(&openReason);
  vornic::UniqueLock hold(lock_);
  openDone_ = true;
  if (opened != MediaEngine::kOutputOk) {
    // An open that Stop ended is no failure of the output's.
    if (!stopping_) {
      failure_ = opened;
      failureReason_ = std::move(openReason);
    }
  } else {
    opened_ = true;
    openMs_.store(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  }
  idle_.notify_all();
  while (opened == MediaEngine::kOutputOk) {
    while (queue_.empty() && !stopping_) {
      idle_.notify_all();
      wake_.wait(hold.Native());
    }
    if (stopping_) break;
    Dropped dropped;
    // What the kernel holds now, so that the rule tells a backlog in the
    // link from one a held-up sender left here.
    LookLocked();
    ApplyRuleLocked(&dropped, true);
    if (queue_.empty()) {
      hold.Unlock();
      Log(dropped);
      hold.Lock();
      continue;
    }
    Packet p = queue_.front();
    queue_.pop_front();
    queuedBytes_ -= p.bytes;
    inFlight_ = true;
    inFlightMs_ = p.ms;
    const uint64_t room = RoomBytesLocked();
    hold.Unlock();
    Log(dropped);
    std::string reason;
    uint32_t code = output_->WaitForRoom(room, &reason);
    // What the receiver will have taken once it took all the kernel held at
    // the wait's last look. The write below fills the kernel again before
    // the next look, so a kernel that ran dry in between (a sender a loaded
    // machine held up in the wait, or after it, before the write) shows only
    // as the receiver having taken all that by the measure after the write:
    // the link may have idled since then.
    // It ran dry no sooner than the kernel was last seen holding something,
    // or the write before handed it bytes (NoteEmptyLocked).
    Clock::time_point at;
    const int64_t kernel = output_->unacknowledged();
    const uint64_t acceptedBefore = output_->accepted(&at);
    const uint64_t allTaken = acceptedBefore + static_cast<uint64_t>(std::max<int64_t>(kernel, 0));
    const Clock::time_point heldAt = output_->heldAt();
    if (code == MediaEngine::kOutputOk) code = output_->Write(p.packet, p.index, &reason);
    const Clock::time_point written = Clock::now();
    Free(&p);
    output_->Measure();
    const uint64_t acceptedAfter = output_->accepted(&at);
    const bool drained = code == MediaEngine::kOutputOk && kernel >= 0 && acceptedAfter >= allTaken;
    // The write reached the link: its bytes wait in the kernel, or were
    // taken already (a muxer that holds a packet back hands nothing).
    const bool handed = code == MediaEngine::kOutputOk && (output_->unacknowledged() > 0 || acceptedAfter > acceptedBefore);
    const Clock::time_point measured = Clock::now();
    hold.Lock();
    inFlight_ = false;
    if (drained) NoteEmptyLocked(measured, heldAt);
    if (handed) handedAt_ = written;
    if (code != MediaEngine::kOutputOk) {
      // A write that Stop ended is no failure of the output's.
      if (!stopping_) {
        failure_ = code;
        failureReason_ = std::move(reason);
      }
      idle_.notify_all();
      break;
    }
    const Clock::time_point now = Clock::now();
    sentBytes_ += p.bytes;
    ++sentPackets_;
    sent_.push_back({sentBytes_, p.ms, now});
    SampleLocked();
    if (p.video) {
      if (p.repeat) {
        repeatsSent_.fetch_add(1);
      } else {
        hostSent_.fetch_add(1);
        hostHeld_.fetch_sub(1);
      }
    }
  }
  const bool failed = failure_ != 0 && !stopping_;
  hold.Unlock();
  if (failed && failureWake_) failureWake_();
}

}  // namespace mediaengine
