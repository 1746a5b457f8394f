// A 1 MiB custom mask fetched as the game fetches a partner's: an HTTP request to the mask
// locker, which asks for the picture's chunks through the presence service over loopback (the
// owner's side in the same process, on a socket of its own, within its per-end budget), against
// the same bytes sent as bare datagrams of the same size, received and nothing read.
#include <benchmark/benchmark.h>
#include <rex/cvar.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "coop/mask_exchange.h"
#include "coop/presence_datagram.h"
#include "coop/presence_seam.h"
#include "coop/presence_state.h"
#include "online/custom_masks.h"
#include "online/locker_client.h"
#include "online/mask_locker.h"
#include "online/mask_locker_seam.h"
#include "online/mask_neighbours.h"
#include "online/sockets.h"

namespace {

using qel::invite::PeerEnd;

// The picture written to disk, the length check on each reply and both byte rates use this one
// size, so the two benchmarks stay comparable.
constexpr size_t kPictureBytes = 1048576;

// Each end holds its address in network byte order and its port in host byte order, the form that
// SendTo and Receive both rely on.
struct Ends {
  qel::zq::UniqueSocket asker;
  qel::zq::UniqueSocket owner;
  PeerEnd asker_end;
  PeerEnd owner_end;
};

// Built on the first call and never freed, because the detached receive threads go on using these
// sockets until the process ends.
Ends& Sockets() {
  static Ends& ends = *[] {
    auto* made = new Ends;
    qel::zq::StartWinsock();
    int error = 0;
    made->asker = qel::zq::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false, error);
    made->owner = qel::zq::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false, error);
    // UDP drops what does not fit the receive buffer, so 1 MiB is asked for to let a burst of
    // chunks wait while the receiving thread parses.
    for (SOCKET s : {made->asker.Get(), made->owner.Get()}) {
      int buffer = 0x100000;
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
                 static_cast<int>(sizeof(buffer)));
    }
    // The sockets were opened on port 0, so their real ports are known only now that they are
    // bound.
    made->asker_end = {htonl(INADDR_LOOPBACK), qel::zq::BoundPort(made->asker.Get())};
    made->owner_end = {htonl(INADDR_LOOPBACK), qel::zq::BoundPort(made->owner.Get())};
    return made;
  }();
  return ends;
}

// The address goes in as it is, and only the port needs htons. The result of sendto is ignored, so
// a failed send looks like a lost datagram.
void SendTo(SOCKET from, PeerEnd to, const std::string& datagram) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = to.address;
  address.sin_port = htons(to.port);
  sendto(from, datagram.data(), static_cast<int>(datagram.size()), 0,
         reinterpret_cast<const sockaddr*>(&address), static_cast<int>(sizeof(address)));
}

// Each side's datagrams leave from its own socket.
void Route(PeerEnd to, const std::string& datagram) {
  Ends& ends = Sockets();
  // The destination decides the sender: a request to the owner leaves from the asker's socket, so
  // the owner's loop sees the asker's end as its source and the answer finds its way back. Sending
  // both ways from one socket would make a side appear to talk to itself.
  SendTo(to == ends.owner_end ? ends.asker.Get() : ends.owner.Get(), to, datagram);
}

// One side's receive loop, as the presence loop hands mask datagrams on.
void Receive(SOCKET s) {
  char buffer[qel::invite::kMaxDatagramBytes];
  for (;;) {
    sockaddr_in from{};
    int length = static_cast<int>(sizeof(from));
    const int got = recvfrom(s, buffer, static_cast<int>(sizeof(buffer)), 0,
                             reinterpret_cast<sockaddr*>(&from), &length);
    // Errors and empty datagrams carry no message. The loop goes on, since leaving it would make
    // this end deaf for the rest of the run.
    if (got <= 0)
      continue;
    std::string type;
    qel::invite::KeyValueList pairs;
    // The source port is turned to host order so that the sender compares equal to the end under
    // which StartLocker entered that peer.
    if (qel::invite::ParseInviteMessage(buffer, static_cast<size_t>(got), type, pairs))
      qel::invite::ServeMaskList({from.sin_addr.s_addr, ntohs(from.sin_port)}, type, pairs);
  }
}

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count, so the setup is kept in statics and later calls get the same port and name.
uint16_t StartLocker(std::string& mask_name) {
  static uint16_t port = 0;
  static std::string name;
  if (port != 0) {
    mask_name = name;
    return port;
  }
  // The process id keeps two runs at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("qel_bench_masks_" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  {
    std::FILE* file = std::fopen((folder / "custom_mask_1.png").c_str(), "wb");
    // Only the length matters here: the bytes are one repeated letter, not a real image.
    std::string bytes(kPictureBytes, 'm');
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  rex::cvar::SetFlagByName("net_gamertag", "Asker");
  qel::invite::seam::Environment environment;
  // From here on the presence code's datagrams go through Route.
  environment.send = Route;
  qel::invite::seam::SetEnvironment(environment);
  qel::invite::seam::MarkStarted();
  Ends& ends = Sockets();
  {
    qel::invite::PresenceState& state = qel::invite::Presence();
    std::lock_guard lock(state.mutex);
    // Nothing in this benchmark refreshes last_seen, so it is set an hour ahead to keep both peers
    // from looking stale during a run.
    const int64_t far_future = qel::invite::SteadyNow() + 3600 * qel::invite::kSecond;
    for (const auto& [end, name] :
         {std::pair{ends.owner_end, "Owner"}, std::pair{ends.asker_end, "Asker"}}) {
      qel::invite::PresencePeer& peer = state.peers[end];
      peer.end = end;
      peer.name = name;
      peer.last_seen = far_future;
    }
  }
  // Started after the send function and both peers are in place, so the first datagram already
  // finds them.
  std::thread(Receive, ends.asker.Get()).detach();
  std::thread(Receive, ends.owner.Get()).detach();
  qel::masks::MaskNeighbours neighbours;
  neighbours.request_mask_list = qel::invite::RequestMaskList;
  neighbours.request_mask_data = qel::invite::RequestMaskData;
  qel::masks::SetMaskNeighbours(neighbours);
  qel::masks::seam::LockerOptions options;
  // Port 0 lets the system choose a free port, which is read back once the locker has started.
  options.port = 0;
  qel::masks::seam::SetLockerOptions(options);
  // The owner's pictures and the locker's (this process plays both players).
  qel::masks::StartMaskLocker(folder, {});
  port = qel::masks::MaskLockerPort();
  const qel::masks::testing::LockerReply list =
      qel::masks::testing::GetLocker(port, "/fileupload/locker2.jsp?cmd=dir&pers=Owner");
  const size_t at = list.body.find("name=\"");
  // The 6 skips the characters of name=" itself. With the match at 10 and the closing quote at 19,
  // the name starts at 16 and is 19 - 10 - 6 = 3 characters long.
  name =
      at == std::string::npos ? "" : list.body.substr(at + 6, list.body.find('"', at + 6) - at - 6);
  mask_name = name;
  return port;
}

void BM_MaskThroughLockerAndPresence(benchmark::State& state) {
  std::string name;
  const uint16_t port = StartLocker(name);
  for (auto _ : state) {
    const qel::masks::testing::LockerReply got = qel::masks::testing::GetLocker(
        port, "/fileupload/locker2.jsp?cmd=get&pers=Owner&name=" + name + "&type=FULL");
    // A short reply would still be counted as a full picture below, so it ends the run with an
    // error instead of giving a false rate.
    if (got.body.size() != kPictureBytes) {
      state.SkipWithError("the picture did not come whole");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPictureBytes));
}
// Other threads do much of the work while this one waits, so the rate is taken from wall time, not
// from this thread's CPU time.
BENCHMARK(BM_MaskThroughLockerAndPresence)->Unit(benchmark::kMillisecond)->UseRealTime();

// The physical limit: the same 1166 datagrams of a full chunk's size over loopback, 32 at a time.
void BM_SameBytesAsBareDatagrams(benchmark::State& state) {
  qel::zq::StartWinsock();
  int error = 0;
  qel::zq::UniqueSocket s = qel::zq::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false, error);
  int buffer_size = 0x100000;
  setsockopt(s.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer_size),
             static_cast<int>(sizeof(buffer_size)));
  const PeerEnd self{htonl(INADDR_LOOPBACK), qel::zq::BoundPort(s.Get())};
  const std::string datagram(1290, 'd');
  // Rounds up so that a partly filled last chunk counts: chunks of 1000 bytes would give 1049, not
  // 1048.
  const size_t count =
      (kPictureBytes + qel::invite::kMaskChunkBytes - 1) / qel::invite::kMaskChunkBytes;
  char buffer[2048];
  for (auto _ : state) {
    for (size_t sent = 0; sent < count;) {
      // The last block takes what is left: 1166 datagrams make 36 blocks of 32 and one of 14.
      const size_t block = std::min<size_t>(32, count - sent);
      for (size_t i = 0; i < block; ++i)
        SendTo(s.Get(), self, datagram);
      // Each block is drained before the next is sent, so at most 32 datagrams, 41,280 bytes, are
      // queued. A dropped one would leave this blocking recv waiting.
      for (size_t i = 0; i < block; ++i)
        recv(s.Get(), buffer, static_cast<int>(sizeof(buffer)), 0);
      sent += block;
    }
  }
  // Counts the picture's bytes, not the larger total of the datagrams, so that the rate compares
  // directly with the locker's.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPictureBytes));
}
BENCHMARK(BM_SameBytesAsBareDatagrams)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
