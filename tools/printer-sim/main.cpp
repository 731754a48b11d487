// printer-sim: a receipt printer on every transport, for tests and the demo.
//
//   printer-sim render --model CODE STREAM --out DIR
//   printer-sim serve --model CODE --transport T --out DIR [options]
//   printer-sim ctl SOCKET COMMAND...
//
// See Usage() for the options, the settings and the control commands.
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_printer.h"
#include "state_control.h"
#include "state_printer.h"
#include "transport_common.h"

namespace {

constexpr int kExitErrors = 1;
constexpr int kExitUsage = 1;  // a refusal like any other: scripts test for 0

// The settings section is not written here: the %s takes the text of sim::SettingsHelp(), so that
// list follows whatever it returns. main prints this to stdout and exits 0 for a help request.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage:\n"
               "  printer-sim render --model CODE STREAM --out DIR [--paper-width DOTS] [--font-size 1|2]\n"
               "      Print the byte-stream file STREAM offline; receipts go to DIR as PNG.\n"
               "      Errors are listed with their byte offsets; exit 1 when there were any.\n"
               "  printer-sim serve --model CODE --transport T --out DIR [options]\n"
               "      Play the printer on transport T until killed (SIGTERM, SIGINT) or told\n"
               "      to stop on the control socket; receipts are written to DIR as cuts\n"
               "      arrive, their paths printed on standard output. The first line printed\n"
               "      says where hosts find the printer. DIR/status.log records every\n"
               "      status request and its answer.\n"
               "  printer-sim ctl SOCKET COMMAND...\n"
               "      Send one command to a running simulator's control socket.\n"
               "\n"
               "model codes: 4, 5, 7, 8 (vendor status requests), 9, 10 (DLE EOT 1-4 and GS I);\n"
               "  any other code from 0 to 255 plays a printer of another model.\n"
               "\n"
               "--paper-width DOTS: the receipt paper's width (default 576, 512 on model 5)\n"
               "--font-size 1|2: the receipt's resident font size setting (2: the larger cells)\n"
               "\n"
               "transports:\n"
               "  pty                a pseudo-terminal; prints the slave path\n"
               "  tcp:127.0.0.x      raw TCP (port 9100) and UDP status datagrams (dstport)\n"
               "  usb:SOCKET-PATH    the USB device socket\n"
               "  file:PATH          a FIFO (made when missing) or a file read as it grows\n"
               "\n"
               "serve options:\n"
               "  --control PATH     a control socket (below)\n"
               "  --set KEY=VALUE    a setting at start (repeatable)\n"
               "  --dstport N        UDP status port (default 3000, the timing file's default)\n"
               "  --raw-port N       TCP data port (default 9100)\n"
               "  --capture FILE     keep every stream byte received, in order, in FILE\n"
               "\n"
               "settings (--set, and \"set\" on the control socket):\n"
               "%s"
               "  With the cover open, the paper out or offline=1 the printer prints nothing:\n"
               "  it keeps what arrives in its 4 KB receive buffer (real-time requests are\n"
               "  answered), then takes no more data until it can print again.\n"
               "\n"
               "control commands (one per line; answered by lines ending in \"ok\" or\n"
               "\"error: ...\"):\n"
               "  set KEY=VALUE ...  change settings (all or none)\n"
               "  get                the settings, status=S0..S15, counters, image=PATH lines\n"
               "  stop               end the simulator\n",
               sim::SettingsHelp().c_str());
}

// Both the message and the hint to --help go to stderr; callers return this value directly, so a
// bad command line exits with kExitUsage, which equals kExitErrors.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "printer-sim: %s\n(printer-sim --help for usage)\n", message.c_str());
  return kExitUsage;
}

// A bad input file: one line, nothing printed.
int InputError(const std::string& message) {
  std::fprintf(stderr, "printer-sim: %s\n", message.c_str());
  return kExitErrors;
}

// from_chars must consume the whole text, so "12x", " 12" and an empty string all fail. *out can
// still be written on a false return: "300" for --model stores 300 before the range check fails.
// Callers stop at the first false, so the stored value is never used.
bool ParseNumber(const std::string& text, int low, int high, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out >= low && *out <= high;
}

// model -1 marks "no --model given" and is checked after parsing. paperWidth 0 means no
// --paper-width was given and goes into SimOptions as it is.
struct Args {
  int model = -1;
  int paperWidth = 0;
  int fontSize = 1;
  std::string out;
  std::string transport;
  std::string control;
  std::string capture;
  std::string stream;
  std::vector<std::string> settings;
  int dstPort = 3000;
  int rawPort = 9100;
};

// Parses the options after the subcommand; the positional argument goes to
// `stream` (render only).
bool ParseArgs(int argc, char** argv, bool serve, Args* a, std::string* error) {
  // Starts at 2 because argv[1] is the subcommand. The value lambda advances i past the option's
  // value, so "--out --model" takes "--model" as the folder name. A repeated option overwrites the
  // earlier one (--model 4 --model 9 gives 9), except --set, which accumulates.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--model") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 0, 255, &a->model)) return (*error = "bad model code \"" + v + "\" (0-255)", false);
    } else if (arg == "--paper-width") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 8, 4096, &a->paperWidth)) return (*error = "bad paper width \"" + v + "\" (8-4096 dots)", false);
    } else if (arg == "--font-size") {
      if (!value(&v)) return false;
      if (!ParseNumber(v, 1, 2, &a->fontSize)) return (*error = "bad font size \"" + v + "\" (1 or 2)", false);
    } else if (arg == "--out") {
      if (!value(&a->out)) return false;
    } else if (serve && arg == "--transport") {
      if (!value(&a->transport)) return false;
    } else if (serve && arg == "--control") {
      if (!value(&a->control)) return false;
    } else if (serve && arg == "--capture") {
      if (!value(&a->capture)) return false;
    } else if (serve && arg == "--set") {
      if (!value(&v)) return false;
      a->settings.push_back(v);
    } else if (serve && (arg == "--dstport" || arg == "--raw-port")) {
      if (!value(&v)) return false;
      int* port = arg == "--dstport" ? &a->dstPort : &a->rawPort;
      if (!ParseNumber(v, 1, 65535, port)) return (*error = "bad port \"" + v + "\" for " + arg, false);
    } else if (!serve && !arg.starts_with("--") && a->stream.empty()) {
      a->stream = arg;
    } else {
      *error = "unexpected argument \"" + arg + "\"";
      return false;
    }
  }
  // The required checks run after the loop, so the options may come in any order.
  if (a->model < 0) return (*error = "--model CODE is required", false);
  if (a->out.empty()) return (*error = "--out DIR is required", false);
  if (serve && a->transport.empty()) return (*error = "--transport T is required", false);
  if (!serve && a->stream.empty()) return (*error = "the STREAM file is required", false);
  return true;
}

bool MakeOutDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The is_directory check also refuses a path that exists but is not a folder.
  if (ec || !std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "printer-sim: cannot make the output folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// The output folder of a simulator that may fail to start: a folder it made
// goes again unless it came to serve.
struct MadeOutDir {
  std::string path;
  bool made = false;
  bool keep = false;
  // A folder that existed before the run has made false and is never removed. Serve sets keep only
  // once both sockets are open, so any earlier return deletes a folder this run created.
  ~MadeOutDir() {
    std::error_code ec;
    if (made && !keep) std::filesystem::remove_all(path, ec);
  }
};

// One line per error; the same error repeated at once (every feed past the
// paper the simulator keeps) is one line.
void PrintErrors(const std::vector<sim::StreamError>& errors, size_t from) {
  for (size_t i = from; i < errors.size(); ++i) {
    // The comparison reaches back past `from` to the entry before it. An error repeated across two
    // report calls is therefore still printed once.
    if (i > 0 && errors[i].message == errors[i - 1].message) continue;
    std::fprintf(stderr, "offset %zu: %s\n", errors[i].offset, errors[i].message.c_str());
  }
}

int Render(int argc, char** argv) {
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, false, &a, &error)) return UsageError(error);
  std::error_code ec;
  // Checked before opening, so a folder gets its own message rather than a read failure.
  if (std::filesystem::is_directory(a.stream, ec)) return InputError(a.stream + " is a folder, not a stream file");
  std::ifstream in(a.stream, std::ios::binary);
  if (!in) return InputError("cannot read " + a.stream + ": " + std::strerror(errno));
  // The output folder is made only after the stream proved readable, so a bad STREAM leaves no
  // folder behind.
  if (!MakeOutDir(a.out)) return kExitErrors;
  sim::StreamPrinter printer(
      sim::SimOptions{.modelCode = a.model, .outDir = a.out, .paperWidth = a.paperWidth, .fontSize = a.fontSize});
  std::vector<char> chunk(64 * 1024);
  // The last read is short and sets eof, but gcount still gives its byte count. A 70 KB file is
  // fed as 64 KB and then 6 KB before the loop ends.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize n = in.gcount();
    if (n > 0) printer.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(chunk.data()), size_t(n)));
  }
  // Finish runs after every byte has been fed. Image paths then go to stdout and errors to stderr,
  // and any error makes the exit status 1.
  printer.Finish();
  for (const std::string& image : printer.Images()) std::printf("%s\n", image.c_str());
  PrintErrors(printer.Errors(), 0);
  return printer.Errors().empty() ? 0 : kExitErrors;
}

// The eventfd shared by the signal handler, the control "stop" hook and both Run loops, each of
// which is handed this descriptor.
int g_stopFd = -1;

void OnSignal(int) {
  uint64_t one = 1;
  // Writing an 8-byte count to the eventfd is all the handler does, because write is
  // async-signal-safe. A failed write is deliberately ignored.
  ssize_t ignored = ::write(g_stopFd, &one, sizeof one);
  (void)ignored;
}

int Serve(int argc, char** argv) {
  Args a;
  std::string error;
  if (!ParseArgs(argc, argv, true, &a, &error)) return UsageError(error);
  sim::TransportSpec spec;
  // The transport and every --set are validated before the folder is made, so a bad command line
  // creates nothing.
  if (!sim::ParseTransport(a.transport, &spec, &error)) return UsageError(error);
  spec.dstPort = static_cast<uint16_t>(a.dstPort);
  spec.rawPort = static_cast<uint16_t>(a.rawPort);
  sim::Settings initial;
  for (const std::string& s : a.settings) {
    if (!sim::ApplySetting(initial, s, &error)) return UsageError(error);
  }
  std::error_code ec;
  // made records whether the folder was absent before MakeOutDir created it.
  MadeOutDir outDir{a.out, !std::filesystem::exists(a.out, ec)};
  if (!MakeOutDir(a.out)) return kExitErrors;

  sim::StateStore store(initial);
  sim::Device device(a.model, store, (std::filesystem::path(a.out) / "status.log").string());
  sim::StreamPrinter printer(
      sim::SimOptions{.modelCode = a.model, .outDir = a.out, .paperWidth = a.paperWidth, .fontSize = a.fontSize});
  // Commands decoded from the stream are passed to the device, which holds the model's status
  // state.
  printer.onCommand = [&device](const sim::CommandEvent& e) { device.OnCommand(e); };

  // What the printer has written, copied out for the control thread.
  std::mutex outMutex;
  std::vector<std::string> images;
  size_t errorsShown = 0;
  // Copies only the image paths beyond those already copied and prints each once, then prints the
  // errors not shown yet. outMutex keeps these push_backs from racing the control thread's
  // snapshot of images.
  auto report = [&] {
    std::lock_guard<std::mutex> lock(outMutex);
    for (size_t i = images.size(); i < printer.Images().size(); ++i) {
      images.push_back(printer.Images()[i]);
      std::printf("%s\n", images.back().c_str());
    }
    std::fflush(stdout);
    PrintErrors(printer.Errors(), errorsShown);
    errorsShown = printer.Errors().size();
  };
  // The capture is written before the printer sees the bytes, so a reader
  // that sees a receipt also finds its bytes there.
  FILE* capture = nullptr;
  // Returning here also removes a folder this run created, through the MadeOutDir destructor.
  if (!a.capture.empty() && (capture = std::fopen(a.capture.c_str(), "wb")) == nullptr) {
    return InputError("cannot write " + a.capture + ": " + std::strerror(errno));
  }
  // Each chunk the device passes on goes to the capture first, then to the printer, then to
  // report. A receipt cut within that chunk therefore has its path printed at once. A capture
  // write failure is reported, but feeding continues.
  device.SetStream([&](std::span<const uint8_t> bytes) {
    if (capture != nullptr && (std::fwrite(bytes.data(), 1, bytes.size(), capture) != bytes.size() ||
                               std::fflush(capture) != 0)) {
      std::fprintf(stderr, "printer-sim: cannot write %s\n", a.capture.c_str());
    }
    printer.Feed(bytes);
    report();
  });

  // EFD_CLOEXEC keeps the descriptor out of any child process.
  g_stopFd = ::eventfd(0, EFD_CLOEXEC);
  // The control socket's stop reuses the signal path, so "stop" and SIGTERM end the simulator the
  // same way.
  auto stop = [] { OnSignal(0); };
  std::unique_ptr<sim::ControlServer> control;
  if (!a.control.empty()) {
    // The first hook returns a copy of images taken under the lock; the second is stop.
    sim::ControlServer::Hooks hooks{[&] {
                                      std::lock_guard<std::mutex> lock(outMutex);
                                      return images;
                                    },
                                    stop};
    control = sim::ControlServer::Open(a.control, store, a.model, hooks, &error);
    if (!control) {
      std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
      return kExitErrors;
    }
  }
  // After the control socket, so a simulator refused for a socket in use
  // never touches the running one's transport.
  std::unique_ptr<sim::Transport> transport = sim::OpenTransport(spec, device, &error);
  if (!transport) {
    std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
    return kExitErrors;
  }
  outDir.keep = true;
  // Handlers are installed only once the eventfd exists and both sockets are open. SIGPIPE is
  // ignored so that writing to a closed peer gives an error instead of killing the process.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The Where() line is flushed before Run, so a script reading stdout learns the address before
  // it needs to connect.
  std::printf("%s\n", transport->Where().c_str());
  std::fflush(stdout);
  std::thread controlThread;
  // The control server runs on its own thread while the transport runs on this one. Both watch the
  // same stop descriptor, and the join waits for the control thread once the transport's Run
  // returns.
  if (control) controlThread = std::thread([&] { control->Run(g_stopFd); });
  transport->Run(g_stopFd);
  if (controlThread.joinable()) controlThread.join();
  transport.reset();

  // The final Finish and report cover whatever arrived after the last cut. The exit status is 1
  // when the whole session produced any stream error.
  printer.Finish();
  report();
  if (capture != nullptr) std::fclose(capture);
  return printer.Errors().empty() ? 0 : kExitErrors;
}

int Ctl(int argc, char** argv) {
  if (argc < 4) return UsageError("ctl needs SOCKET and a COMMAND");
  std::string line;
  // The words after SOCKET are joined with single spaces: "ctl s.sock set a=1 b=2" sends "set a=1
  // b=2".
  for (int i = 3; i < argc; ++i) line += (i > 3 ? " " : "") + std::string(argv[i]);
  std::vector<std::string> answer;
  std::string error;
  if (!sim::ControlRequest(argv[2], line, &answer, &error)) {
    std::fprintf(stderr, "printer-sim: %s\n", error.c_str());
    return kExitErrors;
  }
  // Answer lines starting with "error:" go to stderr and the rest to stdout. The exit status is 0
  // only when the last line is "ok".
  for (const std::string& l : answer) std::fprintf(l.starts_with("error:") ? stderr : stdout, "%s\n", l.c_str());
  return answer.back() == "ok" ? 0 : kExitErrors;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("a command is required (render, serve, ctl)");
  std::string command = argv[1];
  const auto isHelp = [](const std::string& a) { return a == "--help" || a == "-h" || a == "help"; };
  // Help is given for a help word as the command, or as the only argument after a command
  // ("printer-sim render --help"). In "render x --help", the --help is parsed as an option and
  // refused as unexpected.
  if (isHelp(command) || (argc == 3 && isHelp(argv[2]))) {
    Usage(stdout);
    return 0;
  }
  if (command == "render") return Render(argc, argv);
  if (command == "serve") return Serve(argc, argv);
  if (command == "ctl") return Ctl(argc, argv);
  return UsageError("unknown command \"" + command + "\"");
}
