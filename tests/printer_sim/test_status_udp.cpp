// The LAN datagram rules: the answer echoes the 4-byte header (kind byte
// included); faults send stale headers before it or a newer one instead.
// The host side classifies answers by the monitor's rule: bytes 0..3 equal
// is the answer; otherwise byte 3 greater as a signed 8-bit value is a later
// answer, anything else a stale one.
#include <gtest/gtest.h>

#include "programs.h"
#include "status_udp.h"
#include "test_status_support.h"

namespace simtest {
namespace {

enum class Kind { kMatch, kStale, kNewer };

Kind Classify(const Bytes& request, const Bytes& reply) {
  if (std::equal(request.begin(), request.begin() + 4, reply.begin())) return Kind::kMatch;
  return static_cast<int8_t>(reply[3]) > static_cast<int8_t>(request[3]) ? Kind::kNewer : Kind::kStale;
}

Bytes Datagram(std::initializer_list<uint8_t> header, std::initializer_list<uint8_t> command) {
  Bytes d(header);
  d.insert(d.end(), command);
  return d;
}

TEST(StatusUdp, AnswerEchoesTheHeaderAndCarriesThePayload) {
  Harness printer(4, NetSpec(programs::LoopbackAddress(150, 24)));
  UdpHost host(programs::LoopbackAddress(150, 24), 3000);
  struct Row {
    Bytes request;
    size_t payload;
  };
  const Row rows[] = {
      {Datagram({0x10, 0x00, 0x01, 0x02}, {0x10, 0x04, 0x10}), 6},   // status block, kind byte 0x10
      {Datagram({0x00, 0x00, 0x01, 0x03}, {0x10, 0x19, 0x27}), 17},  // model block
      {Datagram({0x00, 0x00, 0x01, 0x04}, {0x10, 0x19, 0x11}), 1},   // S8
      {Datagram({0x7A, 0xFF, 0xFF, 0xFF}, {0x10, 0x04, 0x01}), 1},
  };
  for (const Row& r : rows) {
    host.Send(r.request);
    auto reply = host.Receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 4 + r.payload);
    EXPECT_EQ(Classify(r.request, *reply), Kind::kMatch);
  }
}

TEST(StatusUdp, RequestsThePrinterDoesNotKnowAreNotAnswered) {
  Harness printer(4, NetSpec(programs::LoopbackAddress(151, 24)));
  UdpHost host(programs::LoopbackAddress(151, 24), 3000);
  for (const Bytes& d : {Datagram({0x00, 0, 0, 1}, {0x1F, 0x36, 0x37, 0x00, 0xFF}),
                         Datagram({0x11, 0, 0, 2}, {0x10, 0x19, 0x83}), Datagram({0x00, 0, 0}, {}),
                         Datagram({0x00, 0, 0, 3}, {0x10, 0x04})}) {
    host.Send(d);
    EXPECT_FALSE(host.Receive(kSilenceMs)) << HexOf(d);
  }
}

TEST(StatusUdp, StaleHeadersComeFirstThenTheAnswer) {
  Harness printer(5, NetSpec(programs::LoopbackAddress(152, 24)), {});
  printer.Set({"udp-stale=2"});
  UdpHost host(programs::LoopbackAddress(152, 24), 3000);
  Bytes request = Datagram({0x10, 0x00, 0x00, 0x40}, {0x10, 0x04, 0x10});
  host.Send(request);
  std::vector<Kind> kinds;
  std::vector<uint8_t> sequence;
  for (int i = 0; i < 3; ++i) {
    auto reply = host.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 10u);
    kinds.push_back(Classify(request, *reply));
    sequence.push_back((*reply)[3]);
  }
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kStale, Kind::kStale, Kind::kMatch}));
  EXPECT_EQ(sequence, (std::vector<uint8_t>{0x3E, 0x3F, 0x40}));
  EXPECT_FALSE(host.Receive(kSilenceMs));
}

TEST(StatusUdp, NewerHeaderReplacesTheAnswer) {
  Harness printer(5, NetSpec(programs::LoopbackAddress(153, 24)));
  printer.Set({"udp-newer=1"});
  UdpHost host(programs::LoopbackAddress(153, 24), 3000);
  Bytes request = Datagram({0x00, 0x00, 0x00, 0x07}, {0x10, 0x19, 0x11});
  host.Send(request);
  auto reply = host.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Classify(request, *reply), Kind::kNewer);
  EXPECT_FALSE(host.Receive(kSilenceMs));
}

TEST(StatusUdp, StaleAnswerAcrossTheSignedBoundaryReadsAsNewer) {
  // The answer to request ..7F, arriving late for request ..80, is older,
  // but the signed comparison of byte 3 takes it for a later one.
  sim::Settings s;
  s.udpStale = 1;
  std::string note;
  Bytes request = Datagram({0x10, 0x00, 0x00, 0x80}, {0x10, 0x04, 0x10});
  auto answers = sim::AnswerDatagram(s, 4, request, &note);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0][3], 0x7F);
  EXPECT_EQ(Classify(request, answers[0]), Kind::kNewer);
  EXPECT_EQ(Classify(request, answers[1]), Kind::kMatch);
}

TEST(StatusUdp, SequenceBorrowKeepsTheKindByte) {
  sim::Settings s;
  s.udpStale = 1;
  std::string note;
  auto answers = sim::AnswerDatagram(s, 4, Datagram({0x10, 0x01, 0x00, 0x00}, {0x10, 0x04, 0x10}), &note);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(Bytes(answers[0].begin(), answers[0].begin() + 4), (Bytes{0x10, 0x00, 0xFF, 0xFF}));
}

TEST(StatusUdp, ShortAnswerFailsTheLengthChecks) {
  Harness printer(4, NetSpec(programs::LoopbackAddress(154, 24)));
  printer.Set({"short=5"});
  UdpHost host(programs::LoopbackAddress(154, 24), 3000);
  uint32_t seq = 0;
  EXPECT_FALSE(QueryLan(host, 4, &seq));  // model block of 4 + 5 bytes: under 15
  host.Send(Datagram({0x10, 0, 0, 9}, {0x10, 0x04, 0x10}));
  auto reply = host.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 9u);
}

TEST(StatusUdp, DstPortIsTheOneGiven) {
  Harness printer(4, NetSpec(programs::LoopbackAddress(155, 24), 3456));
  UdpHost other(programs::LoopbackAddress(155, 24), 3000);
  other.Send(Datagram({0x10, 0, 0, 1}, {0x10, 0x04, 0x10}));
  EXPECT_FALSE(other.Receive(kSilenceMs));
  UdpHost host(programs::LoopbackAddress(155, 24), 3456);
  uint32_t seq = 0;
  EXPECT_TRUE(QueryLan(host, 4, &seq));
}

}  // namespace
}  // namespace simtest
