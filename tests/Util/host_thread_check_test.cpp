// The entry points bound to the host's thread stop the program, naming
// themselves, when they are called on another thread; on the thread that
// first called them they run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "Control/CameraControl/CameraControl.h"
#include "Control/ChatMsgDPControl/ChatMsgDPControl.h"
#include "Control/EnterRoomControl/EnterRoomControl.h"
#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "Control/VideoFriendsSelectDPControl/VideoFriendsSelectDPControl.h"
#include "Control/VideoShareDPControl/VideoShareDPControl.h"
#include "Model/ChatMsgModel/ChatMsgModel.h"
#include "Model/EnterRoomModel/EnterRoomModel.h"
#include "Model/GameLiveEngine/AnchorLiveModel.h"
#include "Vornic/LiveEngine.h"

namespace {

// Calls the entry on this thread (which binds the object to it), says so,
// then calls it again on a thread of its own.
template <class Object, class Call>
void CallHereThenElsewhere(Object& object, Call call) {
  call(object);
  std::fputs("called on the owner thread\n", stderr);
  std::thread other([&] { call(object); });
  other.join();
}

struct EntryCase {
  const char* kind;
  const char* function;  // as the check names it
  std::function<void()> run;
};

const EntryCase kEntries[] = {
    {"model request", "EnterRoomModel::LiveHelloReq",
     [] {
       EnterRoomModel model;
       CallHereThenElsewhere(model, [](EnterRoomModel& m) { m.LiveHelloReq(); });
     }},
    {"model reply", "AnchorLiveModel::OnTimeOut",
     [] {
       AnchorLiveModel model;
       CallHereThenElsewhere(model, [](AnchorLiveModel& m) { m.OnTimeOut(nullptr); });
     }},
    {"model broadcast", "ChatMsgModel::OnBroadcast",
     [] {
       ChatMsgModel model;
       CallHereThenElsewhere(model, [](ChatMsgModel& m) { m.OnBroadcast(0, 0, nullptr); });
     }},
    {"control request", "EnterRoomControl::LiveEnterRoomReq",
     [] {
       EnterRoomControl control(nullptr);
       CallHereThenElsewhere(control, [](EnterRoomControl& c) { c.LiveEnterRoomReq(nullptr); });
     }},
    {"control event", "ChatMsgDPControl::OnMessage",
     [] {
       ChatMsgDPControl control(nullptr);
       CallHereThenElsewhere(control, [](ChatMsgDPControl& c) { c.OnMessage(nullptr); });
     }},
    {"control service", "VideoFriendsSelectDPControl::OnReqService",
     [] {
       VideoFriendsSelectDPControl control(nullptr);
       CallHereThenElsewhere(control, [](VideoFriendsSelectDPControl& c) { c.OnReqService(nullptr); });
     }},
    {"engine host operation", "LiveEngineT<.*>::GetFriendList",
     [] {
       CLiveEngine engine;
       CallHereThenElsewhere(engine, [](CLiveEngine& e) { e.GetFriendList(); });
     }},
};

TEST(HostThreadCheck, EntryCalledOffItsThreadStopsTheProgramNamingIt) {
#if !defined(VORNIC_THREAD_CHECKS)
  GTEST_SKIP() << "the check is compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const EntryCase& entry : kEntries) {
    SCOPED_TRACE(entry.kind);
    const std::string expected = std::string("called on the owner thread\n(.*\n)*vornic: [^\n]*") + entry.function +
                                 "[^\n]* called on thread [0-9]+; it belongs to thread [0-9]+\n";
    EXPECT_DEATH(entry.run(), expected);
  }
#endif
}

// Frames are the one host operation a host may make from a thread of its
// own (its game's frame thread): the engine takes them there, after its
// other operations bound it to the queue's thread.
TEST(HostThreadCheck, FramesFromTheHostsFrameThreadAreTaken) {
  CLiveEngine engine;
  engine.GetFriendList();
  const uint8_t pixel[4] = {};
  std::thread frames([&] { engine.SendRawData(pixel, 1, 1, 4); });
  frames.join();
  engine.GetFriendList();
}

}  // namespace
