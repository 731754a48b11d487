// Quaver.exe: the command test program, run headless over one root.
//
//   Quaver.exe [--root DIR] [--script FILE|-] [--shot DIR]
//
// The person at the dialog is a script (FILE), or, with "-" or no script,
// someone typing the same action lines. After each line the texts of the
// message box (1021), the status (1003) and the reply box (1000) that changed
// are printed. --shot DIR writes a picture of each dialog as it opens, and
// is where the `shot` action writes.
#include <kroot.h>
#include <kuser.h>
#include <kutf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "quaver.h"
#include "resource.h"

namespace {

// A bad start is refused like any other failure, as the package's other
// programs do: scripts test for 0.
constexpr int kExitFault = 1;
constexpr int kExitUsage = 1;

void Usage(FILE* out) {
  std::fputs(
      "usage: Quaver.exe [--root DIR] [--script FILE|-] [--shot DIR]\n"
      "  --root DIR     the root holding the spooler's printers (default: $KOLV_ROOT)\n"
      "  --script FILE  the person's actions, one a line; - or none: typed lines\n"
      "  --shot DIR     write a picture of each dialog as it opens; folder of `shot NAME`\n"
      "Exit 1 for a bad start or a script line that cannot be done (a typed one is\n"
      "refused and the person goes on); the dialog's own results do not change it.\n",
      out);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "Quaver: %s\n(Quaver.exe --help for usage)\n", message.c_str());
  return kExitUsage;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char kTypedHelp[] =
    "Quaver: type actions, one a line; end with Ctrl-D. The controls:\n"
    "  choose 1001 KOLV-M6Z Printer   printer (type 1001 TEXT types into its field; \\b is a backspace)\n"
    "  click 1004 / click 1005        Open / Close\n"
    "  click 1011                     Get Status\n"
    "  type 1008 1B 40, type 1020 1, click 1007      batch command, expected bytes, Send\n"
    "  type 1013 17 01 10, type 1015 8, click 1012   control command (USB), Send\n"
    "  click 1019                     Clear All\n"
    "  sysmenu About Quaver...        the About box (then: ok)\n"
    "  shot NAME                      a picture of the dialog (with --shot DIR)\n"
    "After each line the texts that changed are shown: [1021] message, [1003] status, [1000] reply.\n"
    "Also: key ID del|left|right|home|end, paste ID TEXT, focus ID, expect ID TEXT.\n";

// Prints the texts of the main dialog that changed since the last call.
class Watcher {
 public:
  void ShowChanges() {
    if (!theApp.m_pMainWnd) return;
    HWND dlg = theApp.m_pMainWnd->m_hWnd;
    if (!dlg || !IsWindow(dlg)) return;
    static const int kWatched[] = {IDC_MESSAGE, IDC_STATUS, IDC_REPLY};
    for (int i = 0; i < 3; ++i) {
      const std::u16string text = kolv::user::VisibleText(GetDlgItem(dlg, kWatched[i]));
      if (seen_[i] && text == last_[i]) continue;
      seen_[i] = true;
      last_[i] = text;
      std::printf("[%d] \"%s\"\n", kWatched[i], kolv::Utf16ToUtf8(text).c_str());
    }
    std::fflush(stdout);
  }

 private:
  bool seen_[3] = {};
  std::u16string last_[3];
};

std::string PictureName(HWND window) {
  std::string name = kolv::Utf16ToUtf8(kolv::user::VisibleText(window));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name.empty() ? "dialog" : name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, script, shotDir;
  bool scripted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg != "--root" && arg != "--script" && arg != "--shot") return UsageError("unknown option \"" + arg + "\"");
    if (i + 1 >= argc) return UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--root") root = value;
    else if (arg == "--script") script = value, scripted = value != "-";
    else shotDir = value;
  }
  if (!root.empty()) {
    char real[PATH_MAX];
    if (!IsFolder(root) || !realpath(root.c_str(), real) || !KolvSetRoot(real))
      return UsageError("the root \"" + root + "\" is not a folder");
  } else {
    const char* env = std::getenv("KOLV_ROOT");
    if (!env || !*env) return UsageError("no root: give --root DIR or set KOLV_ROOT");
    if (!IsFolder(env) || !KolvSetRoot(env)) return UsageError("the root \"" + std::string(env) + "\" (KOLV_ROOT) is not a folder");
  }
  if (!shotDir.empty() && !IsFolder(shotDir)) return UsageError("the shot folder \"" + shotDir + "\" is not a folder");

  std::ifstream file;
  if (scripted) {
    if (IsFolder(script)) return UsageError("the script \"" + script + "\" is a folder, not a file");
    file.open(script);
    if (!file) return UsageError("cannot read the script \"" + script + "\"");
  }
  std::istream& in = scripted ? static_cast<std::istream&>(file) : std::cin;
  const bool prompt = !scripted && isatty(0);
  if (prompt) std::fputs(kTypedHelp, stdout);

  Watcher watcher;
  std::set<HWND> shown;
  kolv::user::Script* person = nullptr;
  int typed = 0;  // lines the person typed (the dialogs' own lines not counted)
  auto next = [&](std::string* line) -> bool {
    watcher.ShowChanges();
    HWND top = kolv::user::TopModal();
    const bool opened = top && shown.insert(top).second;
    if (opened)
      std::printf("dialog %d \"%s\" is open\n", kolv::user::ModalTemplateId(top),
                  kolv::Utf16ToUtf8(kolv::user::VisibleText(top)).c_str());
    if (opened && !shotDir.empty()) {
      std::string why;
      const std::string path = shotDir + "/" + PictureName(top) + ".png";
      if (kolv::user::RenderWindow(top, path, &why)) std::printf("picture: %s\n", path.c_str());
      else std::fprintf(stderr, "Quaver: no picture %s: %s\n", path.c_str(), why.c_str());
    }
    // Someone typing need not announce the dialogs that open.
    if (opened && !scripted) {
      *line = "dialog " + std::to_string(kolv::user::ModalTemplateId(top));
      return true;
    }
    if (prompt) {
      std::fputs("> ", stdout);
      std::fflush(stdout);
    }
    while (std::getline(in, *line)) {
      ++typed;
      // Typed lines may come from a script: its line for the dialog that
      // has just been announced is already done.
      if (!scripted && top && *line == "dialog " + std::to_string(kolv::user::ModalTemplateId(top))) continue;
      return true;
    }
    // The input is over: the person closes what is open.
    if (top) PostMessageW(top, WM_CLOSE, 0, 0);
    return false;
  };
  kolv::user::Script runner(next, shotDir.empty() ? "." : shotDir);
  person = &runner;
  // A refused typed line is named by its number among the typed lines.
  if (!scripted)
    runner.onRefused = [&typed](const std::string& why) {
      const size_t colon = why.rfind("line ", 0) == 0 ? why.find(": ") : std::string::npos;
      const std::string rest = colon == std::string::npos ? why : why.substr(colon + 2);
      std::fprintf(stderr, "Quaver: line %d: %s\n", typed, rest.c_str());
    };
  kolv::user::SetPerson(person);
  AfxWinMain();
  watcher.ShowChanges();
  kolv::user::SetPerson(nullptr);
  if (kolv::user::Faulted()) {
    std::fprintf(stderr, "Quaver: %s\n", kolv::user::FirstFault().c_str());
    return kExitFault;
  }
  return 0;
}
