// Fault injection as hosts see it: answers held back, late, cut short or
// paced; an unplugged device; a printer that stops taking data; a reset.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "programs.h"
#include "test_status_support.h"

namespace simtest {
namespace {

const Bytes kStatusBlock = {0x17, 0x01, 0x10};

TEST(TransportFaults, NoAnswerOnEveryTransport) {
  Harness usb(4, UsbSpec("faults-noanswer.sock"));
  Harness pty(4, PtySpec());
  Harness net(4, NetSpec(programs::LoopbackAddress(140, 24)));
  for (Harness* h : {&usb, &pty, &net}) h->Set({"no-answer=1"});
  UsbHost usbHost(usb.Where());
  EXPECT_FALSE(usbHost.Get(48, kStatusBlock, kSilenceMs));
  SerialHost serial(pty.Where());
  serial.Write({0x10, 0x04, 0x01});
  EXPECT_TRUE(ReadSome(serial.Fd(), kSilenceMs).empty());
  UdpHost udp(programs::LoopbackAddress(140, 24), 3000);
  udp.Send({0x10, 0, 0, 1, 0x10, 0x04, 0x10});
  EXPECT_FALSE(udp.Receive(kSilenceMs));

  // Answering again: the held-back USB answer is gone, not queued.
  usb.Set({"no-answer=0"});
  auto reply = usbHost.Get(48, kStatusBlock);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 8u);
  EXPECT_FALSE(usbHost.Next(kSilenceMs));
}

TEST(TransportFaults, DropTakesTheNextAnswersOnly) {
  Harness usb(5, UsbSpec("faults-drop.sock"));
  usb.Set({"drop=2"});
  UsbHost host(usb.Where());
  EXPECT_FALSE(host.Get(8, {0x19, 0x04, 0x11}, kSilenceMs));
  EXPECT_FALSE(host.Get(8, {0x19, 0x04, 0x11}, kSilenceMs));
  EXPECT_TRUE(host.Get(8, {0x19, 0x04, 0x11}));
  EXPECT_EQ(usb.Store().CountersSnapshot().unanswered, 2);
}

TEST(TransportFaults, LateAnswerComesAfterTheDelay) {
  Harness pty(4, PtySpec());
  pty.Set({"late-ms=300"});
  SerialHost serial(pty.Where());
  serial.Write({0x10, 0x04, 0x02});
  EXPECT_TRUE(ReadSome(serial.Fd(), kSilenceMs).empty());
  EXPECT_EQ(ReadExactly(serial.Fd(), 1, kAnswerMs), (Bytes{0x12}));
}

TEST(TransportFaults, ShortRepliesPerTransport) {
  Harness usb(4, UsbSpec("faults-short.sock"));
  usb.Set({"short=3"});
  UsbHost host(usb.Where());
  auto id = host.Get(17, {0x19, 0x04, 0x27});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, (Bytes{'_', 'K', 'O'}));
  EXPECT_FALSE(QueryUsb(host, 4));

  Harness pty(4, PtySpec());
  pty.Set({"short=0"});
  SerialHost serial(pty.Where());
  serial.Write({0x10, 0x04, 0x10});
  EXPECT_TRUE(ReadSome(serial.Fd(), kSilenceMs).empty());
}

TEST(TransportFaults, PacedAnswerArrivesByteByByte) {
  Harness usb(4, UsbSpec("faults-pace.sock"));
  usb.Set({"pace-ms=20", "cover-open=1"});
  UsbHost host(usb.Where());
  host.Send(kolv::usb::kFrameBulkOut, {0x10, 0x04, 0x10});
  std::vector<size_t> sizes;
  Bytes all;
  while (auto frame = host.Next(kAnswerMs)) {
    ASSERT_EQ(frame->first, kolv::usb::kFrameBulkIn);
    sizes.push_back(frame->second.size());
    all.insert(all.end(), frame->second.begin(), frame->second.end());
    if (all.size() == 6) break;
  }
  EXPECT_EQ(sizes, std::vector<size_t>(6, 1));
  EXPECT_EQ(all, (Bytes{0x12, 0x16, 0x12, 0x12, 0x00, 0x00}));
}

TEST(TransportFaults, PacedSerialAnswerSplitsAcrossReads) {
  // A reader that takes one read per request gets the first byte only and
  // finds the rest in front of the next answer.
  Harness pty(4, PtySpec());
  pty.Set({"pace-ms=100", "paper-end=1"});
  SerialHost serial(pty.Where());
  serial.Write({0x10, 0x04, 0x10});
  Bytes first = ReadSome(serial.Fd(), kAnswerMs);
  ASSERT_FALSE(first.empty());
  EXPECT_LT(first.size(), 6u);
  Bytes rest = ReadExactly(serial.Fd(), 6 - first.size(), kAnswerMs);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, (Bytes{0x12, 0x12, 0x12, 0x72, 0x00, 0x00}));
}

TEST(TransportFaults, SplitSerialAnswerComesInTwoPieces) {
  // The model block of a slip-station printer: "_", the model's name, 18
  // bytes in all; a reader that stops at the model text leaves 12 behind.
  Harness pty(8, PtySpec());
  pty.Set({"split=6", "split-ms=500"});
  SerialHost serial(pty.Where());
  serial.Write({0x10, 0x19, 0x27});
  const Bytes first = ReadSome(serial.Fd(), kAnswerMs);
  EXPECT_EQ(first, (Bytes{'_', 'K', '4', '6', '0', '0'}));
  const Bytes rest = ReadExactly(serial.Fd(), 18 - first.size(), kAnswerMs);
  EXPECT_EQ(first.size() + rest.size(), 18u);
  EXPECT_TRUE(ReadSome(serial.Fd(), kSilenceMs).empty());
  // An answer no longer than the first piece goes whole.
  serial.Write({0x10, 0x04, 0x10});
  EXPECT_EQ(ReadExactly(serial.Fd(), 6, kAnswerMs).size(), 6u);
}

TEST(TransportFaults, UnpluggedUsbDeviceClosesAndRefuses) {
  Harness usb(4, UsbSpec("faults-unplug.sock"));
  UsbHost host(usb.Where());
  ASSERT_TRUE(host.Get(48, kStatusBlock));
  usb.Set({"unplug=1"});
  bool closed = false;
  EXPECT_FALSE(host.Next(kAnswerMs, &closed));
  EXPECT_TRUE(closed);
  UsbHost again(usb.Where());
  closed = false;
  if (again.Connected()) {
    again.Send(kolv::usb::kFrameVendorGet, {1, 0, 0, 0, 48, 0, 0, 0, 0x17, 0x01, 0x10});
    EXPECT_FALSE(again.Next(kAnswerMs, &closed));
    EXPECT_TRUE(closed);
  }
  usb.Set({"unplug=0"});
  // Plugged in again, the device is there to connect to within a moment.
  auto plugged = std::make_unique<UsbHost>(usb.Where());
  for (int i = 0; i < kAnswerMs / 10 && !plugged->Connected(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    plugged = std::make_unique<UsbHost>(usb.Where());
  }
  EXPECT_TRUE(plugged->Get(48, kStatusBlock));
}

TEST(TransportFaults, UnpluggedNetworkPrinterDropsAndRefusesConnections) {
  Harness net(4, NetSpec(programs::LoopbackAddress(141, 24)));
  int fd = TcpConnect(programs::LoopbackAddress(141, 24), 9100);
  ASSERT_GE(fd, 0);
  net.Set({"unplug=1"});
  // The printer closes the connection: the host reads the end of the stream
  // (or a reset, had the connection not been accepted yet), not a time-out.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the connection stayed open";
  uint8_t byte = 0;
  EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
  ::close(fd);
  // A new connection is refused, not taken into the backlog.
  EXPECT_LT(TcpConnect(programs::LoopbackAddress(141, 24), 9100), 0);
  UdpHost udp(programs::LoopbackAddress(141, 24), 3000);
  udp.Send({0x10, 0, 0, 1, 0x10, 0x04, 0x10});
  EXPECT_FALSE(udp.Receive(kSilenceMs));
  // Plugged in again, the printer takes connections within a moment.
  net.Set({"unplug=0"});
  int again = -1;
  for (int i = 0; i < 200 && (again = TcpConnect(programs::LoopbackAddress(141, 24), 9100)) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(again, 0);
  ::close(again);
}

TEST(TransportFaults, StalledPrinterTakesNoDataUntilReleased) {
  Harness usb(4, UsbSpec("faults-stall.sock"));
  usb.Set({"stall=1"});
  UsbHost host(usb.Where());
  const size_t data = 65536;
  Bytes frame(5 + data, 'x');
  frame[0] = kolv::usb::kFrameBulkOut;
  frame[1] = 0, frame[2] = 0, frame[3] = 1, frame[4] = 0;
  size_t sent = 0;  // bytes of the frame stream, maybe ending inside a frame
  while (true) {
    size_t at = sent % frame.size();
    ssize_t n = ::send(host.Fd(), frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    sent += static_cast<size_t>(n);
    ASSERT_LT(sent, 64 * frame.size()) << "the stalled printer kept reading";
  }
  // The control pipe is answered while the bulk pipe takes nothing.
  EXPECT_TRUE(host.Get(48, kStatusBlock));
  usb.Set({"stall=0"});
  if (size_t at = sent % frame.size()) {
    ASSERT_TRUE(sim::WriteAll(host.Fd(), std::span<const uint8_t>(frame).subspan(at), kAnswerMs));
    sent += frame.size() - at;
  }
  // Everything sent is taken once the printer reads again.
  const size_t want = sent / frame.size() * data;
  EXPECT_EQ(usb.WaitFed(want).size(), want);
}

TEST(TransportFaults, ResetSilencesThePrinterForAWhile) {
  Harness usb(8, UsbSpec("faults-reset.sock"));
  usb.Set({"reset-ms=600"});
  UsbHost host(usb.Where());
  auto ack = host.Vendor(kolv::usb::kFrameVendorSet, 1, {0x18, 0x02, 0x01});
  ASSERT_TRUE(ack);
  EXPECT_TRUE(ack->empty());
  EXPECT_FALSE(host.Get(48, kStatusBlock, kSilenceMs));
  auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  std::optional<Bytes> reply;
  // Each poll on a connection of its own: an answer that comes after its
  // poll gave up must not be taken for the next poll's.
  while (!reply && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply = UsbHost(usb.Where()).Get(48, kStatusBlock, kSilenceMs);
  }
  EXPECT_TRUE(reply);
  EXPECT_EQ(usb.Store().CountersSnapshot().resets, 1);
}

TEST(TransportFaults, OtherSetRequestsAreAcknowledged) {
  Harness usb(4, UsbSpec("faults-set.sock"));
  UsbHost host(usb.Where());
  auto ack = host.Vendor(kolv::usb::kFrameVendorSet, 0, {0x1F, 0x36, 0x37, 0x00, 0xFF});
  ASSERT_TRUE(ack);
  EXPECT_EQ(usb.Store().CountersSnapshot().resets, 0);
  EXPECT_TRUE(host.Get(48, kStatusBlock));
}

TEST(TransportFaults, BrokenUsbFramingEndsTheConnection) {
  Harness usb(4, UsbSpec("faults-framing.sock"));
  const struct {
    bool control;
    Bytes bad;
  } rows[] = {
      {false, {'X', 0, 0, 0, 0}},
      {false, {'W', 0xFF, 0xFF, 0xFF, 0xFF}},
      {false, {'G', 11, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0x17, 0x01, 0x10}},  // a vendor request on the bulk pipe
      {true, {'G', 6, 0, 0, 0, 1, 0, 0, 0, 8, 0}},                          // without its whole capacity
      {true, {'W', 1, 0, 0, 0, 'x'}},                           // job data on the control pipe
      {true, {'X', 0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    UsbHost host(usb.Where());
    const int fd = row.control ? host.ControlFd() : host.Fd();
    ASSERT_EQ(::send(fd, row.bad.data(), row.bad.size(), MSG_NOSIGNAL), ssize_t(row.bad.size()));
    bool closed = false;
    EXPECT_FALSE(host.Next(kAnswerMs, &closed));
    EXPECT_TRUE(closed) << HexOf(row.bad) << (row.control ? " on the control pipe" : " on the bulk pipe");
  }
  UsbHost good(usb.Where());
  EXPECT_TRUE(good.Get(48, kStatusBlock));
}

}  // namespace
}  // namespace simtest
