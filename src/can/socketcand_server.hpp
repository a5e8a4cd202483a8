// A socketcand-compatible TCP server in front of the in-process virtual bus,
// so that separate processes (the utility, test tools, socketcand clients)
// share one simulated CAN channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "can/frame.hpp"
#include "can/tcp.hpp"
#include "util/clock.hpp"

namespace vantle::can {

/// Connections served at once; each costs two threads. Beyond it a client is
/// told so and closed.
inline constexpr std::size_t kServerMaxClients = 64;
/// Bus names open at once; each is a channel with its own delivery thread and
/// whatever on_open attaches to it (simulated nodes).
inline constexpr std::size_t kServerMaxBuses = 32;
/// A connection that has not opened a bus by then is closed: a real client
/// opens one straight after the greeting.
inline constexpr std::chrono::milliseconds kServerOpenDeadline{10000};
/// Messages waiting for one client: half a second of a full bus. A client
/// that lags further is not reading and is dropped.
inline constexpr std::size_t kServerClientQueueMessages = 4096;
/// Frames queued on a bus (on its wire, or due and not yet handed out) below
/// which a client's next frame is taken: about a millisecond of a full
/// 1 Mbit/s wire. Clients send in turn, one frame each; so a frame waits
/// behind one frame per other sending client and at most these.
inline constexpr std::size_t kServerBusQueueFrames = 8;
/// Frames per second all clients of one bus may send together on top of
/// that; 0: the wire alone sets the pace. A client sending faster is read more
/// slowly.
inline constexpr double kServerBusFramesPerSecond = 0;
/// Frames a bus takes at once before that pacing starts: a node scan or a
/// segmented transfer passes unhindered.
inline constexpr std::size_t kServerBusBurstFrames = 1000;
/// The system's send buffer per client: with the queue above, what a client
/// that stops reading can hold; about 0.2 s of a full bus.
inline constexpr std::size_t kServerClientSocketBuffer = 64 * 1024;
/// Longest one write to a client may take before the client is dropped.
inline constexpr std::chrono::milliseconds kServerClientSendTimeout{2000};
/// How long a bus, and what on_open attached to it, stays after its last
/// client has left: a client that closes and reconnects (the window's
/// configuration upload hands the bus to the runner and back) finds the same
/// nodes. Longest setting allowed: kServerMaxIdleBusKeep.
inline constexpr std::chrono::milliseconds kServerIdleBusKeep{60000};
inline constexpr std::chrono::milliseconds kServerMaxIdleBusKeep{3600000};

/// What one server allows; the defaults are the constants above.
struct SocketcandServerLimits {
  std::size_t max_clients = kServerMaxClients;
  std::size_t max_buses = kServerMaxBuses;
  std::chrono::milliseconds open_deadline = kServerOpenDeadline;
  std::size_t client_queue_messages = kServerClientQueueMessages;
  std::size_t bus_queue_frames = kServerBusQueueFrames;
  /// Zero or less: no pacing.
  double bus_frames_per_second = kServerBusFramesPerSecond;
  std::size_t bus_burst_frames = kServerBusBurstFrames;
  std::chrono::milliseconds client_send_timeout = kServerClientSendTimeout;
  std::size_t client_socket_buffer = kServerClientSocketBuffer;
  /// Zero: a bus goes as soon as its last client leaves.
  std::chrono::milliseconds idle_bus_keep = kServerIdleBusKeep;
};

/// Serves the raw mode of the socketcand protocol. A client that opens BUS
/// gets an endpoint on the VirtualBus channel named BUS: its "< send ... >"
/// frames go to every other endpoint of that channel, and every frame that
/// arrives on the channel reaches it as "< frame ... >" once it has asked for
/// raw mode.
///
/// Each client has a reading thread and a writing thread of its own, and its
/// own bounded queue of messages to write, filled without blocking by
/// whichever thread delivers the channel's frames; a message that finds the
/// queue empty goes to the socket at once when the socket takes it. A frame a
/// client sends is delivered on its reading thread when the channel is idle
/// (VirtualBus::send_delivering). The clients of a bus send in turn, one frame
/// each, in the order they opened it, and only while the bus has few frames
/// queued: the wire sets the pace, and a flooding client gets its share and
/// no more. A client that fails or misbehaves (stops reading, floods, never
/// opens a bus) affects only its own connection: it is paced, or dropped, or
/// both. Threads of departed clients are joined at once by the server's
/// reaper thread.
class SocketcandServer {
 public:
  using Limits = SocketcandServerLimits;

  /// Called with the bus name whenever a client opens a bus, before the client
  /// is answered, so that simulated nodes can join that channel first. An
  /// exception it throws is sent back to the client as an error. Set before
  /// start().
  std::function<void(const std::string& bus)> on_open;
  /// Called with the bus name once the last client of that bus has left and
  /// Limits::idle_bus_keep has passed with no client coming back (measured on
  /// the process clock, vantle::clock()), so that what on_open attached can
  /// go. An idle bus still counts towards Limits::max_buses; when a new bus
  /// finds the cap reached, the bus idle the longest goes first. stop()
  /// releases the idle buses at once. Set before start().
  ///
  /// on_open and on_release run on client threads, one call at a time (never
  /// two at once), and must not call into the server.
  std::function<void(const std::string& bus)> on_release;
  /// How long a client's reading thread, once it has a bus, keeps looking for
  /// the client's next message before it sleeps. A client that waits for
  /// each answer sends its next request within microseconds; finding it
  /// awake spares waking a thread, and an idle processor. Costs processor
  /// time while a client is busy; 0 (the default) sleeps at once. Set
  /// before start().
  std::chrono::microseconds receive_spin{0};

  /// A server for `port` (0: any free port) on `bind_address`; it listens only
  /// once started.
  explicit SocketcandServer(std::uint16_t port, std::string bind_address = "127.0.0.1",
                            Limits limits = Limits());
  ~SocketcandServer();
  SocketcandServer(const SocketcandServer&) = delete;
  SocketcandServer& operator=(const SocketcandServer&) = delete;

  /// Binds, listens and starts accepting. Throws BusError naming the address
  /// when the port cannot be bound, or when already started.
  void start();

  /// Closes the listener and every client connection and joins all threads.
  /// Idempotent; start() may be called again afterwards. Not from a hook.
  void stop();

  /// The port listened on (the one picked when constructed with 0); 0 before
  /// start().
  std::uint16_t port() const;

  /// Connections being served now. Any thread.
  std::size_t client_count();

  /// Clients of all buses that have a frame ready and wait for their turn
  /// or for room on the bus (tests wait for a flood to build up). Any thread.
  std::size_t clients_waiting_to_send();

 private:
  struct Client;
  struct BusUse;

  void accept_loop();
  void admit(tcp::Socket socket);
  /// Clients whose reader has not ended; with clients_mutex_ held.
  std::size_t served_locked() const;
  void reap_loop();
  void serve(Client& client);
  void handle(Client& client, const std::string& message);
  void send_in_turn(Client& client, const Frame& frame);
  void open_bus(Client& client, const std::string& bus);
  void leave_bus(Client& client);
  /// Idle buses whose time is up go; the rest wait. Its own thread.
  void sweep_loop();
  /// Forgets `bus` and calls on_release; with buses_mutex_ held. By value:
  /// callers pass the key of the entry it erases.
  void release_locked(std::string bus);

  const std::uint16_t requested_port_;
  const std::string bind_address_;
  const Limits limits_;
  // The clock idle buses are timed on: the process clock when constructed.
  const std::shared_ptr<vantle::Clock> clock_;

  std::unique_ptr<tcp::Listener> listener_;
  std::thread accept_thread_;
  std::thread reap_thread_;

  std::mutex clients_mutex_;
  std::condition_variable clients_changed_;  // a client finished, or stopping
  std::list<std::shared_ptr<Client>> clients_;
  bool stopping_ = false;

  // Held while a bus is opened or left, and around the hooks.
  std::mutex buses_mutex_;
  std::map<std::string, std::shared_ptr<BusUse>> buses_;
  std::condition_variable idle_changed_;  // a bus went idle or back in use, or stopping
  bool idle_news_ = false;                // guarded by buses_mutex_
  bool sweep_stopping_ = false;           // guarded by buses_mutex_
  std::thread sweep_thread_;
};

}  // namespace vantle::can
