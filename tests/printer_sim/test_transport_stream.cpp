// The stream transports: real-time requests answered wherever they sit in
// the stream, every byte passed on to the stream printer in order, answers
// on the connection that asked, printer commands with a side on the status
// side (GS I, GS d 6, ESC p), the file transport, and transport names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "programs.h"
#include "test_status_support.h"

namespace simtest {
namespace {

TEST(TransportStream, RealtimeRequestsAnywhereInTheStream) {
  Harness pty(4, PtySpec(), {});
  pty.Set({"cover-open=1", "paper-end=1"});
  SerialHost serial(pty.Where());
  struct Row {
    std::vector<Bytes> writes;
    Bytes answer;
  };
  const std::vector<Row> rows = {
      {{{0x10}, {0x04}, {0x02}}, {0x16}},                                      // split across writes
      {{{0x1B, 0x2A, 0x00, 0x04, 0x00, 0x10, 0x04, 0x04, 0xAA}}, {0x72}},      // inside raster data
      {{{0x10, 0x10, 0x04, 0x01}}, {0x12}},                                    // DLE DLE EOT 1
      {{{'a', 'b', 0x10, 0x19, 0x11, 'c'}}, {0x00}},                           // S8 between text
      {{{0x10, 0x04, 0x01, 0x10, 0x04, 0x03}}, {0x12, 0x12}},                  // two in one write
      {{{0x10, 0x05, 0x01, 0x10, 0x04, 0x09}}, {}},                            // not status requests
  };
  Bytes sent;
  for (const Row& r : rows) {
    for (const Bytes& w : r.writes) {
      ASSERT_TRUE(serial.Write(w));
      sent.insert(sent.end(), w.begin(), w.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Bytes got = r.answer.empty() ? ReadSome(serial.Fd(), kSilenceMs) : ReadExactly(serial.Fd(), r.answer.size(), kAnswerMs);
    EXPECT_EQ(got, r.answer) << HexOf(r.writes[0]);
  }
  // With the cover open and the paper out nothing prints; the receive
  // buffer prints whole once both are mended.
  EXPECT_TRUE(pty.Fed().empty());
  pty.Set({"cover-open=0", "paper-end=0"});
  EXPECT_EQ(pty.WaitFed(sent.size()), sent);
}

// A raw port printer serves one host at a time: a second host's bytes wait
// until the first has closed, so two jobs never mix.
TEST(TransportStream, NetworkAndUsbServeOneHostAtATime) {
  Bytes jobA(42 * 1024, 'a'), jobB(42 * 1024, 'b');
  {
    Harness net(8, NetSpec(programs::LoopbackAddress(130, 24)));
    net.Set({"slip-jam=1"});
    int a = TcpConnect(programs::LoopbackAddress(130, 24), 9100);
    int b = TcpConnect(programs::LoopbackAddress(130, 24), 9100);  // taken into the backlog
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const uint8_t askB[] = {0x10, 0x04, 0x03};
    ASSERT_EQ(::send(b, askB, 3, 0), 3);
    ASSERT_TRUE(sim::WriteAll(a, jobA));
    const uint8_t askA[] = {0x10, 0x19, 0x1D};
    ASSERT_EQ(::send(a, askA, 3, 0), 3);
    EXPECT_EQ(ReadExactly(a, 1, kAnswerMs), (Bytes{0x01}));
    EXPECT_TRUE(ReadSome(b, kSilenceMs).empty());  // not served while a is connected
    ::close(a);
    EXPECT_EQ(ReadExactly(b, 1, kAnswerMs), (Bytes{0x16}));
    ASSERT_TRUE(sim::WriteAll(b, jobB));
    ::close(b);
    Bytes want = jobA;
    want.insert(want.end(), askA, askA + 3);
    want.insert(want.end(), askB, askB + 3);
    want.insert(want.end(), jobB.begin(), jobB.end());
    EXPECT_TRUE(net.WaitFed(want.size()) == want);
  }
  {
    Harness usb(4, UsbSpec("one-at-a-time.sock"));
    UsbHost first(usb.Where()), second(usb.Where());
    ASSERT_TRUE(second.Send(kolv::usb::kFrameBulkOut, jobB));
    ASSERT_TRUE(first.Send(kolv::usb::kFrameBulkOut, jobA));
    usb.WaitFed(jobA.size());
    // The control pipe serves every host; the second's job data waits.
    EXPECT_TRUE(second.Get(64, {0x17, 0x01, 0x10}).has_value());
    EXPECT_EQ(usb.Fed(), jobA);
    first.Close();
    Bytes want = jobA;
    want.insert(want.end(), jobB.begin(), jobB.end());
    EXPECT_TRUE(usb.WaitFed(want.size()) == want);
  }
}

TEST(TransportStream, TcpExchangeLikeACommandRoundTrip) {
  // Send, wait, read what came: the raw-port exchange of a command.
  Harness net(5, NetSpec(programs::LoopbackAddress(131, 24)));
  int fd = TcpConnect(programs::LoopbackAddress(131, 24), 9100);
  ASSERT_GE(fd, 0);
  const uint8_t ask[] = {0x10, 0x19, 0x27};
  ASSERT_EQ(::send(fd, ask, 3, 0), 3);
  Bytes block = ReadExactly(fd, 17, kAnswerMs);
  ASSERT_EQ(block.size(), 17u);
  EXPECT_TRUE(ModelTextMatches(block, 1, 5));
  ::close(fd);
}

// The model block: "_", the model's name, zeros; 18 bytes for the slip
// station models (7, 8), 17 for the receipt models, on the serial line and
// as the USB vendor request.
TEST(TransportStream, ModelBlockLengthByModel) {
  const struct {
    int model;
    std::string name;
    size_t size;
  } rows[] = {{4, "KOLV-M6Z", 17}, {5, "KOLV-M4Z", 17}, {7, "K4400", 18}, {8, "K4600", 18}};
  for (const auto& r : rows) {
    Bytes expected(r.size, 0);
    expected[0] = '_';
    std::copy(r.name.begin(), r.name.end(), expected.begin() + 1);
    Harness pty(r.model, PtySpec(), {});
    SerialHost serial(pty.Where());
    ASSERT_TRUE(serial.Write({0x10, 0x19, 0x27}));
    // Read past the block: nothing more follows it.
    EXPECT_EQ(ReadExactly(serial.Fd(), 32, kSilenceMs * 2), expected) << r.model;
    Harness usb(r.model, UsbSpec("block-" + std::to_string(r.model) + ".sock"));
    UsbHost host(usb.Where());
    auto id = host.Get(32, {0x19, 0x04, 0x27});
    ASSERT_TRUE(id) << r.model;
    EXPECT_EQ(*id, expected) << r.model;
  }
}

TEST(TransportStream, ModelIdentityAndSelfTestAnswersFollowTheStream) {
  Harness usb9(9, UsbSpec("stream-9.sock"));
  UsbHost host(usb9.Where());
  host.Send(kolv::usb::kFrameBulkOut, {'t', 'e', 'x', 't', 0x1D, 0x49, 0x01});
  EXPECT_EQ(host.BulkIn(1, kAnswerMs), (Bytes{'$'}));
  host.Send(kolv::usb::kFrameBulkOut, {0x1D, 0x49, 0x02});  // other identities: not known
  EXPECT_TRUE(host.BulkIn(1, kSilenceMs).empty());
  // Model codes 9 and 10 do not know the vendor requests.
  auto r = host.Get(48, {0x17, 0x01, 0x10});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());

  Harness usb4(4, UsbSpec("stream-4.sock"));
  UsbHost host4(usb4.Where());
  host4.Send(kolv::usb::kFrameBulkOut, {0x1D, 0x64, 0x06, 0x1B, 0x70, 0x00, 0x0A, 0x64, 0x1D, 0x64, 0x01});
  EXPECT_EQ(host4.BulkIn(3, kAnswerMs).size(), 3u);  // test 6 reports its end
  EXPECT_TRUE(host4.BulkIn(1, kSilenceMs).empty());   // test 1 does not
  sim::Counters c = usb4.Store().CountersSnapshot();
  EXPECT_EQ(c.selfTests, 2);
  EXPECT_EQ(c.drawerKicks, 1);
}

TEST(TransportStream, FifoIsMadeAndReadAcrossWriters) {
  std::string path = TempPath("lpt.fifo");
  ::unlink(path.c_str());
  sim::TransportSpec spec;
  spec.kind = sim::TransportSpec::Kind::kFile;
  spec.path = path;
  Harness file(4, spec);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  for (const char* job : {"first job\x10\x04\x01", "second job\n"}) {
    std::ofstream out(path, std::ios::binary);
    out << job;
  }
  std::string expected = std::string("first job\x10\x04\x01") + "second job\n";
  EXPECT_EQ(file.WaitFed(expected.size()), Bytes(expected.begin(), expected.end()));
}

TEST(TransportStream, RegularFileIsFollowedAsItGrows) {
  std::string path = TempPath("lpt.bin");
  { std::ofstream(path, std::ios::binary) << "one"; }
  sim::TransportSpec spec;
  spec.kind = sim::TransportSpec::Kind::kFile;
  spec.path = path;
  Harness file(4, spec);
  { std::ofstream(path, std::ios::binary | std::ios::app) << "two"; }
  EXPECT_EQ(file.WaitFed(6), (Bytes{'o', 'n', 'e', 't', 'w', 'o'}));
}

TEST(TransportStream, TransportNames) {
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {
      {"pty", true},         {"tcp:127.0.0.77", true}, {"tcp:127.1.2.3", true},      {"tcp:10.0.0.1", false},
      {"tcp:0.0.0.0", false}, {"tcp:localhost", false}, {"tcp:127.0.0.256", false},  {"usb:/tmp/x.sock", true},
      {"usb:", false},       {"file:/tmp/lpt", true},  {"file:", false},            {"serial", false},
      {"", false},
  };
  for (const Row& r : rows) {
    sim::TransportSpec spec;
    std::string error;
    EXPECT_EQ(sim::ParseTransport(r.text, &spec, &error), r.ok) << r.text;
    EXPECT_EQ(error.empty(), r.ok) << r.text;
  }
}

TEST(TransportStream, AddressInUseIsAClearError) {
  Harness first(4, NetSpec(programs::LoopbackAddress(132, 24)));
  sim::StateStore store;
  sim::Device device(4, store, "");
  std::string error;
  EXPECT_FALSE(sim::OpenTransport(NetSpec(programs::LoopbackAddress(132, 24)), device, &error));
  EXPECT_NE(error.find(programs::LoopbackAddress(132, 24) + ":9100"), std::string::npos) << error;
}

}  // namespace
}  // namespace simtest
