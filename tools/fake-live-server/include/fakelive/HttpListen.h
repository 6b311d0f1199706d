// Runs a bound cpp-httplib server's listening loop on a thread of its own,
// for the fake services and the tests' loopback servers.
//
// Guarantees: ListenAfterBind returns once the loop runs (or has already
// ended), so that a stop() at any moment after it is never lost: stop() only
// reaches a loop that is running, and one called earlier would leave the
// thread in accept() for good and its join hanging. The caller stops the
// server and joins the thread.
//
// Not guaranteed: the server must be bound (bind_to_port or
// bind_to_any_port) before the call; works with any type with the members
// listen_after_bind() and is_running() (httplib::Server, httplib::SSLServer).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace fakelive {

template <class Server>
std::thread ListenAfterBind(Server& server) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([&server, ended] {
    server.listen_after_bind();
    *ended = true;
  });
  while (!server.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return thread;
}

}  // namespace fakelive
