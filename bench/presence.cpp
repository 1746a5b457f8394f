// Presence datagrams over loopback: received, parsed and handled as the presence loop does,
// against a bare UDP echo of the same datagrams (receive and send back, nothing read).
#include <benchmark/benchmark.h>
#include <rex/cvar.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "coop/presence_datagram.h"
#include "coop/presence_handler.h"
#include "coop/presence_seam.h"
#include "online/sockets.h"

namespace {

using qel::invite::PeerEnd;

// Each address is where the other socket sends: a sends to b_address, b answers to a_address.
struct Pair {
  qel::zq::UniqueSocket a;
  qel::zq::UniqueSocket b;
  sockaddr_in b_address{};
  sockaddr_in a_address{};
};

// Both sockets are opened on port 0, so the system picks free ports and the addresses can be
// filled in only once the sockets exist.
Pair OpenPair() {
  qel::zq::StartWinsock();
  Pair pair;
  int error = 0;
  pair.a = qel::zq::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false, error);
  pair.b = qel::zq::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false, error);
  // The list holds pointers to the address members, so the loop fills the returned pair and not
  // copies.
  for (auto [socket, address] :
       {std::pair{pair.a.Get(), &pair.a_address}, std::pair{pair.b.Get(), &pair.b_address}}) {
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = htons(qel::zq::BoundPort(socket));
  }
  return pair;
}

// Built on the first call and kept, so the timed loop sends the same ready bytes in both
// benchmarks.
const std::string& Hello() {
  static const std::string text =
      qel::invite::BuildPresenceDatagram("HERE", {{"name", "Bench"},
                                                  {"iid", "12345678901234"},
                                                  {"hosting", "1"},
                                                  {"room", "public"},
                                                  {"ch", "Chapter 3"},
                                                  {"pl", "1"},
                                                  {"state", "game"},
                                                  {"sim_d", "1"},
                                                  {"sim_hz", "120"},
                                                  {"eff_d", "1"},
                                                  {"eff_hz", "120"}});
  return text;
}

// With handle false a pass is the bare echo; with true it adds parsing and handling between b's
// receive and its answer, so the two times differ by that work.
void Roundtrip(benchmark::State& state, bool handle) {
  qel::invite::seam::Environment environment;
  // An answer really sent to the peer would queue at a, where the pass's last receive could take
  // it for the echo.
  environment.send = [](PeerEnd, const std::string&) {};
  qel::invite::seam::SetEnvironment(environment);
  Pair pair = OpenPair();
  const std::string& text = Hello();
  char buffer[qel::invite::kMaxDatagramBytes];
  for (auto _ : state) {
    sendto(pair.a.Get(), text.data(), static_cast<int>(text.size()), 0,
           reinterpret_cast<const sockaddr*>(&pair.b_address),
           static_cast<int>(sizeof(pair.b_address)));
    sockaddr_in from{};
    // The receive overwrites this length, so it is set anew for each pass.
    int from_length = sizeof(from);
    int got = recvfrom(pair.b.Get(), buffer, static_cast<int>(sizeof(buffer)), 0,
                       reinterpret_cast<sockaddr*>(&from), &from_length);
    if (handle) {
      // Fresh for every datagram, so no pairs carry over and filling them counts in the measured
      // time.
      std::string type;
      qel::invite::KeyValueList pairs;
      // The handler gets the address in network order, as received, but the port in host order.
      if (qel::invite::ParseInviteMessage(buffer, static_cast<size_t>(got), type, pairs))
        qel::invite::HandleInviteMessage({from.sin_addr.s_addr, ntohs(from.sin_port)}, type, pairs);
    }
    // Back to the sender, as the echo answers; the handler's own answers went nowhere.
    sendto(pair.b.Get(), buffer, got, 0, reinterpret_cast<const sockaddr*>(&pair.a_address),
           static_cast<int>(sizeof(pair.a_address)));
    // Waiting here keeps one datagram in flight.
    recvfrom(pair.a.Get(), buffer, static_cast<int>(sizeof(buffer)), 0, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the text once per round trip, though it crosses loopback twice.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_BareUdpEcho(benchmark::State& state) {
  Roundtrip(state, false);
}
BENCHMARK(BM_BareUdpEcho);

void BM_ParseAndHandle(benchmark::State& state) {
  Roundtrip(state, true);
}
BENCHMARK(BM_ParseAndHandle);

}  // namespace
