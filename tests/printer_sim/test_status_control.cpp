// Settings and the control socket: what a test timeline is driven with.
#include <gtest/gtest.h>

#include "state_control.h"
#include "test_status_support.h"

namespace simtest {
namespace {

TEST(StatusControl, SettingValues) {
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {
      {"cover-open=1", true},  {"cover-open=on", true},  {"cover-open=2", false}, {"cover-open", false},
      {"=1", false},           {"late-ms=250", true},    {"late-ms=-1", false},   {"late-ms=x", false},
      {"short=off", true},     {"short=0", true},        {"drop=off", false},     {"s0=0xFF", true},
      {"s15=7", true},         {"s16=1", false},         {"s0=256", false},       {"s3=auto", true},
      {"s01=1", false},        {"paper=1", false},       {"reset-ms=0x10", true}, {"udp-stale=3", true},
  };
  for (const Row& r : rows) {
    sim::Settings s;
    std::string error;
    EXPECT_EQ(sim::ApplySetting(s, r.text, &error), r.ok) << r.text;
    EXPECT_EQ(error.empty(), r.ok) << r.text << ": " << error;
  }
}

TEST(StatusControl, EverySettingReadsBackAsItWasSet) {
  sim::Settings s;
  std::string error;
  for (const char* a : {"paper-end=1", "short=4", "s5=0x20", "reset-ms=20"}) {
    ASSERT_TRUE(sim::ApplySetting(s, a, &error)) << error;
  }
  sim::Settings copy;
  for (const std::string& line : sim::DescribeSettings(s)) ASSERT_TRUE(sim::ApplySetting(copy, line, &error)) << line;
  EXPECT_EQ(sim::DescribeSettings(copy), sim::DescribeSettings(s));
  EXPECT_NE(sim::SettingsHelp().find("slip-cover-open=0|1"), std::string::npos);
}

TEST(StatusControl, ApplyIsAllOrNothing) {
  sim::StateStore store;
  std::string error;
  EXPECT_FALSE(store.Apply({"cover-open=1", "nonsense=1"}, &error));
  EXPECT_FALSE(store.Snapshot().coverOpen);
  EXPECT_TRUE(store.Apply({"cover-open=1", "drop=1"}, &error));
  EXPECT_TRUE(store.Snapshot().coverOpen);
}

TEST(StatusControl, CommandsOverTheSocket) {
  sim::StateStore store;
  bool stopped = false;
  std::string path = TempPath("control.sock");
  std::string error;
  auto server = sim::ControlServer::Open(path, store, 8,
                                         {[] { return std::vector<std::string>{"/out/receipt-001.png"}; },
                                          [&stopped] { stopped = true; }},
                                         &error);
  ASSERT_TRUE(server) << error;
  int stop = ::eventfd(0, EFD_CLOEXEC);
  std::thread thread([&] { server->Run(stop); });

  // A second simulator on the same socket is refused; the running one keeps it.
  sim::StateStore other;
  EXPECT_FALSE(sim::ControlServer::Open(path, other, 8, {}, &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;

  std::vector<std::string> answer;
  ASSERT_TRUE(sim::ControlRequest(path, "set slip-jam=1 paper-end=1", &answer, &error)) << error;
  EXPECT_EQ(answer, (std::vector<std::string>{"ok"}));
  ASSERT_TRUE(sim::ControlRequest(path, "set paper-end=maybe", &answer, &error));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(answer[0].starts_with("error: bad value for paper-end")) << answer[0];
  ASSERT_TRUE(sim::ControlRequest(path, "get", &answer, &error));
  auto has = [&](const std::string& line) { return std::find(answer.begin(), answer.end(), line) != answer.end(); };
  EXPECT_TRUE(has("slip-jam=1"));
  EXPECT_TRUE(has("paper-end=1"));
  EXPECT_TRUE(has("status=12 12 16 72 64 00 00 00 00 00 01 00 00 00 00 00"));
  EXPECT_TRUE(has("image=/out/receipt-001.png"));
  EXPECT_EQ(answer.back(), "ok");
  ASSERT_TRUE(sim::ControlRequest(path, "fly", &answer, &error));
  EXPECT_TRUE(answer[0].starts_with("error: unknown command"));
  ASSERT_TRUE(sim::ControlRequest(path, "stop", &answer, &error));
  EXPECT_TRUE(stopped);

  uint64_t one = 1;
  ASSERT_EQ(::write(stop, &one, sizeof one), 8);
  thread.join();
  ::close(stop);
  server.reset();
  EXPECT_FALSE(sim::ControlRequest(path, "get", &answer, &error));
  EXPECT_NE(error.find("cannot reach"), std::string::npos);
}

}  // namespace
}  // namespace simtest
