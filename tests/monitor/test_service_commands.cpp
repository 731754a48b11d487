// The language monitor's printer-data commands as a person uses them: the
// inputs stored with `spool set-data` (a number, a text, one byte), the
// command asked with `spool get-data` of a printer whose port the spool
// service holds, on one printer-sim process per transport. Oracles are the
// simulator's: its capture of the stream (what reached the printer), its
// status log (what it was asked and answered) and its own status bytes.
#include <cctype>
#include <map>
#include <sstream>
#include <vector>

#include "service_fixture.h"

namespace {

using montest::Background;
using montest::Shell;
using montest::Via;
using montest::ViaName;

std::string Hex(const std::string& bytes, const char* gap = "") {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(bytes[i]));
    out += (i ? gap : "") + std::string(b);
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One input value as `spool set-data` stores it.
struct Input {
  const char* name;
  const char* kind;  // --dword, --sz, --binary
  std::string value;
};

// Where the expected output comes from.
enum class Out {
  kNone,   // nothing printed
  kZero,   // the zero result: one byte 0
  kBlock,  // the status block, from the simulator's own status bytes
  kReply,  // the simulator's logged answer to the bytes sent, cut or padded to the Rx size
};

struct Step {
  const char* what;
  std::vector<Input> set;
  std::string tx;  // the command file's bytes (TxRx inputs written when not empty)
  std::string command;  // get-data's VALUE and options
  unsigned code;           // 0: success; else the ReturnValue of the failure
  Out out = Out::kNone;
  std::string fed;  // the job-stream bytes the printer gets from the step
  std::string log;  // a text the simulator's status log gains
};

class ServiceCommands : public montest::ServiceOnSim {
 protected:
  void AddPrinter(Via via, int host) {
    // A reset lasts a tenth of a second here, not the printer's second.
    ServiceOnSim::AddPrinter(via, host, {"set reset-ms=100"});
  }
  void Set(const Input& in) {
    // Each input is stored once until it changes ("ReturnValue" is the monitor's to change).
    const std::string key = in.name, value = std::string(in.kind) + " " + in.value;
    if (key != "ReturnValue" && stored_[key] == value) return;
    stored_[key] = value;
    SetData(in.name, in.kind, in.value);
  }
  // The TxRx inputs: the bytes in a file under the root, named by its Windows path.
  void SetTx(const std::string& tx) {
    std::ofstream(root_ / "C" / "cmd.bin", std::ios::binary) << tx;
    Set({"TxRx_Input_Tx_Name", "--sz", "C:\\cmd.bin"});
    Set({"TxRx_Input_Tx_Size", "--dword", std::to_string(tx.size())});
  }
  // The status block from the simulator's own bytes: S0..S7 on USB, S0..S5
  // elsewhere, S8, then zeros.
  std::string Block(Via via) {
    std::string answer;
    EXPECT_TRUE(sim_->Control("get", &answer));
    const size_t at = answer.find("status=");
    std::istringstream hex(answer.substr(at + 7, 16 * 3));
    std::string block(16, '\0');
    for (int i = 0; i < 9; ++i) {
      unsigned b = 0;
      hex >> std::hex >> b;
      if (i < (via == Via::kUsb ? 8 : 6) || i == 8) block[i] = static_cast<char>(b);
    }
    return Lower(Hex(block));
  }
  std::string Log() const { return sim_->StatusLog(); }
  // The simulator's count of status answers given.
  long Answers() const {
    std::string answer;
    EXPECT_TRUE(sim_->Control("get", &answer));
    const size_t at = answer.find("\nanswers=");
    return at == std::string::npos ? -1 : std::stol(answer.substr(at + 9));
  }
  // Waits (bounded) until the log past `from` holds the text; its line's rest.
  std::string WaitLog(size_t from, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      const std::string log = Log();
      const size_t at = log.size() > from ? log.find(text, from) : std::string::npos;
      if (at != std::string::npos) return log.substr(at + text.size(), log.find('\n', at) - at - text.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the simulator's log never showed \"" << text << "\"";
    return "";
  }
  // Runs the steps in turn; each one's output, code and bytes at the printer.
  void Run(Via via, const std::vector<Step>& steps) {
    std::string fed = montest::JobData(sim_->Capture());
    for (const Step& s : steps) {
      const std::string what = ViaName(via) + ": " + s.what;
      for (const Input& in : s.set) Set(in);
      if (!s.tx.empty()) SetTx(s.tx);
      if (s.code != 0) Set({"ReturnValue", "--dword", "0"});
      const size_t logFrom = Log().size();
      std::string out;
      const int exit = Shell(Spool("get-data R " + s.command), &out);
      if (s.code != 0) {
        EXPECT_EQ(exit, 1) << what << ": " << out;
        EXPECT_NE(out.find("left ReturnValue " + std::to_string(s.code) + " ("), std::string::npos) << what << ": "
                                                                                                    << out;
      } else {
        EXPECT_EQ(exit, 0) << what << ": " << out;
        std::string want;
        if (s.out == Out::kZero) want = "00\n";
        if (s.out == Out::kBlock) want = Block(via) + "\n";
        if (s.out == Out::kReply) {
          // "GET 17 01 10 -> [..]" on USB's control pipe, "pty: 10 04 01 -> .." on a stream.
          const bool vendor = std::any_of(s.set.begin(), s.set.end(), [](const Input& in) {
            return std::string(in.name) == "TxRx_Type" && in.value == "1";
          });
          std::string reply = WaitLog(logFrom, std::string(vendor ? ": GET " : ": ") + Hex(s.tx, " ") + " -> ");
          reply.erase(std::remove_if(reply.begin(), reply.end(), [](char c) { return c == ' ' || c == '[' || c == ']'; }),
                      reply.end());
          want = Lower(reply);
          want.resize(rx_ * 2, '0');  // a vendor reply buffer is cleared past what came
          want += "\n";
        }
        EXPECT_EQ(out, want) << what;
      }
      if (!s.log.empty()) WaitLog(logFrom, s.log);
      fed += s.fed;
      EXPECT_EQ(Hex(montest::JobData(sim_->WaitJobData(fed.size(), 30)), " "), Hex(fed, " ")) << what;
    }
  }
  // The TxRx inputs of a step: type, reply size, time-out.
  static std::vector<Input> TxRx(int type, unsigned rx, unsigned timeoutMs = 1000) {
    return {{"TxRx_Type", "--dword", std::to_string(type)},
            {"TxRx_Input_Rx_Size", "--dword", std::to_string(rx)},
            {"TxRx_Input_TimeOut", "--dword", std::to_string(timeoutMs)}};
  }

  std::map<std::string, std::string> stored_;
  unsigned rx_ = 0;
};

const std::string kEot1 = std::string("\x10\x04\x01", 3);
const std::string kModel = std::string("\x10\x19\x27", 3);
const std::string kSpacing = "\x1b\x33\x20";  // ESC 3 n: no answer

TEST_P(ServiceCommands, EachCommandThroughGetDataWithItsInputs) {
  const Via via = GetParam();
  AddPrinter(via, 10 + static_cast<int>(via));
  // Nothing set yet: every command that reads an input fails with 16.
  Run(via, {
               {"self test without inputs", {}, "", "PerformSelfTest", 16},
               {"paper-low without its byte", {}, "", "PaperLowTrigger", 16},
               {"event log without its byte", {}, "", "AddEvent", 16},
               {"reset without its type", {}, "", "ResetEx", 16},
               {"exchange without inputs", {}, "", "TxRx", 16},
               {"Open", {}, "", "Open", 0, Out::kBlock},
               {"Status", {}, "", "Status", 0, Out::kBlock},
               {"Status with room for 15", {}, "", "Status --size 15", 16},
           });
  // The exchanges on the port's own stream, in a mini document (on a
  // network printer over TCP to its raw port).
  rx_ = 1;
  if (via != Via::kUsb) {
    // (On USB the stream's exchange is the serial one's; its reads wait the
    // command time-outs of a second and more.)
    Run(via, {
                 {"a vendor request off USB", TxRx(1, 8), "\x17\x01\x10", "TxRx", 5},
                 {"two asked, one comes", TxRx(0, 2, 300), kEot1, "TxRx", 6},
                 {"no answer", TxRx(0, 1, 300), kSpacing, "TxRx", 7, Out::kNone, kSpacing},
             });
  }
  Run(via, {
               {"DLE EOT 1", TxRx(0, 1), kEot1, "TxRx", 0, Out::kReply},
               {"sent, no answer awaited", TxRx(0, 0), kSpacing, "TxRx_No_Response", 0, Out::kZero, kSpacing},
               {"more asked than the output holds", TxRx(0, 8), kEot1, "TxRx --size 4", 16},
               {"a command file that is not there",
                {{"TxRx_Input_Tx_Name", "--sz", "C:\\nothing.bin"}},
                "",
                "TxRx",
                16},
           });
  rx_ = 17;
  Run(via, {{"the model name", TxRx(0, 17), kModel, "TxRx", 0, Out::kReply}});
  if (via == Via::kUsb) {
    // Vendor requests on the control pipe: the reply buffer is cleared past
    // what the printer sends.
    rx_ = 12;
    Run(via, {
                 {"vendor request", TxRx(1, 12), "\x17\x01\x10", "TxRx", 0, Out::kReply},
                 {"vendor request over its buffer", TxRx(1, 1), std::string(256, '\x17'), "TxRx", 16},
                 {"vendor reply over its buffer", TxRx(1, 300), "\x17\x01\x10", "TxRx", 16},
                 {"vendor set", TxRx(1, 0), "\x17\x01\x10", "TxRx_No_Response", 0, Out::kZero, "", "SET 17 01 10"},
             });
  }
  // The self tests (GS d n), the paper-low trigger (US 6 1 n FF GS FF), the
  // event-log switch (one byte) and the reset (a USB request, 18 02 t).
  const unsigned reset = via == Via::kUsb ? 0 : 5;
  Run(via, {
               {"self test without its print mode",
                {{"SelfTest_Input_ID", "--dword", "1"}},
                "",
                "PerformSelfTest",
                16},
               {"self test 1",
                {{"SelfTest_Input_PrintMode", "--dword", "0"}},
                "",
                "PerformSelfTest",
                0,
                Out::kZero,
                "\x1d\x64\x01",
                "self-test 1"},
               {"self test 0 sends nothing", {{"SelfTest_Input_ID", "--dword", "0"}}, "", "PerformSelfTest", 0, Out::kZero},
               {"self test 2", {{"SelfTest_Input_ID", "--dword", "2"}}, "", "PerformSelfTest", 0, Out::kZero, "\x1d\x64\x05"},
               {"self test 3 and its answer",
                {{"SelfTest_Input_ID", "--dword", "3"}},
                "",
                "PerformSelfTest",
                0,
                Out::kZero,
                "\x1d\x64\x06",
                "GS d 6 -> 1D 64 06"},
               {"self test 4", {{"SelfTest_Input_ID", "--dword", "4"}}, "", "PerformSelfTest", 16},
               {"paper-low trigger",
                {{"SetPaperLow", "--binary", "03"}},
                "",
                "PaperLowTrigger",
                0,
                Out::kZero,
                std::string("\x1f\x36\x31\x03\xff\x1d\xff", 7),
                "paper-low trigger 3"},
               {"event log as a number", {{"SetEventLog", "--dword", "1"}}, "", "AddEvent", 16},
               {"event log on", {{"SetEventLog", "--binary", "01"}}, "", "AddEvent", 0, Out::kZero},
               {"event log off", {{"SetEventLog", "--binary", "00"}}, "", "AddEvent", 0, Out::kZero},
               {"Close", {}, "", "Close --size 1", 0, Out::kZero},
               {"ShowPrinterProperties", {}, "", "ShowPrinterProperties", 0},
               {"HidePrinterProperties", {}, "", "HidePrinterProperties", 0},
               {"reset", {{"ResetType", "--dword", "1"}}, "", "ResetEx", reset, Out::kZero, "",
                via == Via::kUsb ? "SET 18 02 01 (reset)" : ""},
           });
  // Close asked into more than one byte: refused, "ReturnValue" untouched.
  Set({"ReturnValue", "--dword", "77"});
  std::string out;
  EXPECT_EQ(Shell(Spool("get-data R Close"), &out), 1) << out;
  EXPECT_NE(out.find("--size 1"), std::string::npos) << out;
  ASSERT_EQ(Shell(Spool("get-data R ReturnValue"), &out), 0) << out;
  EXPECT_EQ(out, "77\n");
  if (via != Via::kUsb) {
    std::string answer;
    ASSERT_TRUE(sim_->Control("get", &answer));
    EXPECT_NE(answer.find("resets=0"), std::string::npos) << "a reset reached a printer off USB";
  }
  if (via == Via::kCom) {
    // ShowPrinterProperties stops the serial line's status polls (once the
    // one under way ends), HidePrinterProperties starts them again: the
    // simulator's count of answers stands still, then moves.
    ASSERT_EQ(Shell(Spool("get-data R ShowPrinterProperties"), &out), 0) << out;
    // A poll asks three times in half a second: a second without an answer
    // is a stop (a poll under way when it came may take a while to end).
    long still = Answers();
    bool quiet = false;
    for (int i = 0; i < 5 && !quiet; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      const long now = Answers();
      quiet = now == still;
      still = now;
    }
    EXPECT_TRUE(quiet) << "polled while the properties show";
    ASSERT_EQ(Shell(Spool("get-data R HidePrinterProperties"), &out), 0) << out;
    for (int i = 0; i < 1500 && Answers() == still; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(Answers(), still) << "not polled again";
  }

  // The printer switched off: the status commands and the exchanges say 7.
  EXPECT_TRUE(WaitPrinters("R", "\tstatus=ready")) << PrintersLine("R");  // after the reset
  ASSERT_TRUE(sim_->Control("set no-answer=1"));
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=offline")) << PrintersLine("R");
  std::vector<Step> off = {{"Open while offline", {}, "", "Open", 7}, {"Status while offline", {}, "", "Status", 7}};
  if (via != Via::kUsb) off.push_back({"exchange while offline", TxRx(0, 1, 300), kEot1, "TxRx", 7});
  Run(via, off);
  ASSERT_TRUE(sim_->Control("set no-answer=0"));
  ASSERT_TRUE(WaitPrinters("R", "\tstatus=ready")) << PrintersLine("R");
}

// A job open on the port: the commands that would send bytes fail with 11
// at once rather than mixing them into the job, which prints whole.
TEST_P(ServiceCommands, CommandsKeepOutOfAnOpenJob) {
  const Via via = GetParam();
  AddPrinter(via, 20 + static_cast<int>(via));
  for (const Input& in : std::vector<Input>{{"SelfTest_Input_ID", "--dword", "1"},
                                            {"SelfTest_Input_PrintMode", "--dword", "0"},
                                            {"SetPaperLow", "--binary", "02"}}) {
    Set(in);
  }
  for (const Input& in : TxRx(0, 0)) Set(in);
  SetTx(kSpacing);
  const std::string job = montest::JobBytes(2 * 1024 * 1024, 5);
  std::string out;
  ASSERT_EQ(Shell(Spool("print R " + WriteJob("big", job).string()), &out), 0) << out;
  // The job's own bytes, not the status requests of a serial line.
  sim_->WaitJobData(1, 20);
  ASSERT_TRUE(sim_->Control("set stall=1"));
  for (const char* command : {"PerformSelfTest", "PaperLowTrigger", "TxRx", "TxRx_No_Response"}) {
    Set({"ReturnValue", "--dword", "0"});
    EXPECT_EQ(Shell(Spool(std::string("get-data R ") + command), &out), 1) << command << ": " << out;
    EXPECT_NE(out.find("left ReturnValue 11 ("), std::string::npos) << command << ": " << out;
  }
  const size_t fedWhileOpen = sim_->Capture().size();
  ASSERT_TRUE(sim_->Control("set stall=0"));
  EXPECT_LT(fedWhileOpen, job.size()) << "the job ended before the commands were asked";
  // Megabytes through a loaded machine's port: bounded generously.
  EXPECT_TRUE(montest::JobData(sim_->WaitJobData(job.size(), 120)) == job) << "the job was not printed whole, alone";
}

INSTANTIATE_TEST_SUITE_P(Transports, ServiceCommands, ::testing::Values(Via::kUsb, Via::kCom, Via::kLan),
                         montest::ViaParamName);

}  // namespace
