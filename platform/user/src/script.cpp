// The script runner: a person at the dialog whose actions are lines of text
// (the grammar is in kuser.h). The same runner reads a file, a test's lines
// or a person's typing.
#include <kutf.h>

#include <cstdio>
#include <sstream>

#include "user.h"

namespace kolv::user {
namespace {

// A string of nothing but blanks gives an empty string.
std::string Trim(std::string s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const size_t z = s.find_last_not_of(" \t\r\n");
  return s.substr(a, z - a + 1);
}

// A text argument: quoted or bare, with \b \t \n \\ \" escapes.
std::u16string TextArg(const std::string& raw) {
  std::string s = raw;
  // Quotes are stripped only when they stand at both ends; a text with one quote keeps it.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: out += s[i]; break;
    }
  }
  return Utf8ToUtf16(out);
}

// A script's line as a message shows it: control bytes and bytes that are
// not UTF-8 as \xNN (a garbage file must not drive the terminal), and a long
// line cut, so that a refusal stays one readable line.
std::string Shown(const std::string& s, size_t limit = 120) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() < limit;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The sequence length is read from the lead byte, and it becomes 0 (invalid) when a
    // continuation byte is missing or is not of the form 10xxxxxx.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    for (size_t k = 1; k < n; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 0;
    // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80, so they are rejected.
    if (n == 2 && c < 0xC2) n = 0;  // overlong
    // An invalid byte, a control byte or DEL is shown alone as \xNN: the escape byte 0x1B becomes
    // "\x1B", while a valid "é" (C3 A9) is copied as it is.
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  // The limit is checked on the output before each character, so the text may run a few bytes past
  // it before "..." is appended.
  if (out.size() >= limit) out += "...";
  return out;
}

bool ParseId(const std::string& s, int* id) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // The whole string must be a decimal from -1 to 0xFFFF: "12a" and "" are refused.
  if (*end || v < -1 || v > 0xFFFF) return false;
  *id = int(v);
  return true;
}

int AnswerId(const std::string& word) {
  static const std::pair<const char*, int> kAnswers[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"yes", IDYES},
                                                         {"no", IDNO},         {"retry", IDRETRY},   {"abort", IDABORT},
                                                         {"ignore", IDIGNORE}};
  for (const auto& [name, id] : kAnswers)
    if (word == name) return id;
  // 0 means the word is no answer; the answer ids themselves are nonzero.
  return 0;
}

const char* AnswerName(int id) {
  switch (id) {
    case IDOK: return "ok";
    case IDCANCEL: return "cancel";
    case IDYES: return "yes";
    case IDNO: return "no";
    case IDRETRY: return "retry";
    case IDABORT: return "abort";
    case IDIGNORE: return "ignore";
  }
  return "?";
}

}  // namespace

Script::Script(std::function<bool(std::string*)> next, std::string shotDir)
    : next_(std::move(next)), shotDir_(std::move(shotDir)) {}

// lineNo_ counts every raw line, blank and comment lines included, so messages cite the script's
// own line numbers.
bool Script::Next(std::string* line) {
  std::string raw;
  while (next_(&raw)) {
    ++lineNo_;
    std::string t = Trim(raw);
    if (t.empty() || t[0] == '#') continue;
    *line = t;
    return true;
  }
  return false;
}

void Script::RunModal(HWND modal, int templateId, const bool& ended) {
  std::string line;
  if (templateId != 0) {
    // A dialog opens only where the script expects one.
    if (!Next(&line)) return;
    // The comparison is exact after trimming, so there must be exactly one blank between "dialog"
    // and the number.
    if (line != "dialog " + std::to_string(templateId)) {
      Fault("line " + std::to_string(lineNo_) + ": dialog " + std::to_string(templateId) + " opened, but the script says: " + Shown(line));
      return;
    }
  }
  // ended is read on each pass, so an action that closes the dialog (such as clicking ok) ends the
  // loop; running out of lines just returns.
  while (!ended && !Faulted()) {
    if (!Next(&line)) return;
    const std::string err = Do(modal, line);
    // When the action has itself faulted, for example by a nested box, the line is not reported a
    // second time.
    if (err.empty() || Faulted()) continue;
    const std::string why = "line " + std::to_string(lineNo_) + ": " + Shown(line) + ": " + Shown(err, 240);
    // With onRefused set, a refused line is reported and the script goes on; without it, the first
    // refusal faults the run.
    if (onRefused) onRefused(why);
    else Fault(why);
  }
}

int Script::AnswerBox(HWND, std::u16string_view text, std::u16string_view caption, UINT type) {
  std::string line;
  const std::string shown = Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(text);
  int answer = 0;
  if (!Next(&line)) {
    Fault("message box \"" + Utf16ToUtf8(text) + "\" was left unanswered");
  } else if (line.rfind("answer ", 0) != 0 || !(answer = AnswerId(Trim(line.substr(7))))) {
    Fault("line " + std::to_string(lineNo_) + ": message box \"" + Utf16ToUtf8(text) + "\" opened, but the script says: " + Shown(line));
  }
  (void)type;
  // Every box is logged, answered or not, as "caption: text -> answer".
  boxes.push_back(shown + " -> " + (answer ? AnswerName(answer) : "unanswered"));
  // Without a valid answer the box gets IDCANCEL.
  return answer ? answer : IDCANCEL;
}

bool Script::ChooseFolder(std::u16string_view title, std::u16string* folder) {
  std::string line;
  if (!Next(&line)) {
    Fault("the folder browser \"" + Utf16ToUtf8(title) + "\" was left open");
    return false;
  }
  if (line.rfind("folder ", 0) != 0) {
    Fault("line " + std::to_string(lineNo_) + ": the folder browser opened, but the script says: " + Shown(line));
    return false;
  }
  const std::string arg = Trim(line.substr(7));
  // Only the bare word cancels; a quoted "cancel" goes through TextArg and is taken as a folder
  // name.
  if (arg == "cancel") return false;
  *folder = TextArg(arg);
  return true;
}

std::string Script::Do(HWND top, const std::string& line) {
  std::istringstream in(line);
  std::string verb, a, b;
  in >> verb;
  const bool sheet = SheetPageCount(top) >= 0;
  // The text after the first words blank-separated words, untrimmed: for "type 12 hello world",
  // rest(2) is "hello world", and a second blank after 12 would stay in front of it.
  auto rest = [&](size_t words) {
    size_t at = 0;
    for (size_t k = 0; k < words; ++k) {
      at = line.find_first_not_of(' ', at);
      at = line.find(' ', at);
      if (at == std::string::npos) return std::string();
    }
    return at + 1 <= line.size() ? line.substr(at + 1) : std::string();
  };
  if (verb == "ok" || verb == "cancel") {
    // On a property sheet the buttons are looked up on the sheet window itself.
    HWND button = sheet ? GetDlgItem(top, verb == "ok" ? IDOK : IDCANCEL) : FindControl(top, verb == "ok" ? IDOK : IDCANCEL);
    if (!button) return "the window has no " + verb + " button";
    return Click(button);
  }
  if (verb == "page") {
    in >> a;
    int n = 0;
    if (!sheet) return "the window on top is not a property sheet";
    // Pages are counted from 1 in the script; PSM_SETCURSEL takes a 0-based index.
    if (!ParseId(a, &n) || n < 1 || n > SheetPageCount(top)) return "no page " + a;
    SendMessageW(top, PSM_SETCURSEL, WPARAM(n - 1), 0);
    return {};
  }
  // These lines are read directly by RunModal, AnswerBox and ChooseFolder while they wait;
  // reaching Do with one means nothing of that kind is waiting.
  if (verb == "dialog") return "no dialog is opening";
  if (verb == "answer") return "no message box is open";
  if (verb == "folder") return "no folder browser is open";
  if (verb == "sysmenu") return SystemMenuCommand(top, TextArg(Trim(rest(1))));
  if (verb == "shot") {
    std::string name = Trim(rest(1));
    if (name.empty()) return "shot needs a name";
    std::string why;
    if (!RenderWindow(top, shotDir_ + "/" + name + ".png", &why)) return why;
    // Cut notes are prefixed with the shot's name and collected across every shot of the script.
    for (const std::string& c : RenderCuts()) cuts.push_back(name + ": " + c);
    return {};
  }
  if (verb == "controls") {
    // What a person sees, to name the ids of the next lines.
    for (const std::string& l : ControlLines(top)) std::printf("control %s\n", l.c_str());
    std::fflush(stdout);
    return {};
  }
  if (verb == "expect") {
    in >> a;
    static const char* const kStates[] = {"checked", "unchecked", "enabled", "disabled", "shown", "hidden"};
    // When the word is a state, the next word is the control id; otherwise the word is the id and
    // the rest of the line is the text the control must show.
    for (const char* st : kStates) {
      if (a != st) continue;
      in >> b;
      int id;
      if (!ParseId(b, &id)) return "not a control id: " + b;
      HWND c = FindControl(top, id);
      if (!c) return "no control " + b;
      const std::string sa = a;
      const bool is = sa == "checked" ? IsChecked(c) : sa == "unchecked" ? !IsChecked(c)
                    : sa == "enabled" ? IsWindowEnabled(c) != 0 : sa == "disabled" ? !IsWindowEnabled(c)
                    : sa == "shown" ? IsWindowVisible(c) != 0 : !IsWindowVisible(c);
      return is ? std::string() : "control " + b + " is not " + sa;
    }
    int id;
    if (!ParseId(a, &id)) return "not a control id: " + a;
    HWND c = FindControl(top, id);
    if (!c) return "no control " + a;
    const std::u16string want = TextArg(Trim(rest(2)));
    const std::u16string got = VisibleText(c);
    return got == want ? std::string() : "control " + a + " shows \"" + Utf16ToUtf8(got) + "\"";
  }
  static const char* const kControlVerbs[] = {"click", "dblclick", "focus", "type", "key", "paste", "choose", "spin"};
  bool known = false;
  for (const char* v : kControlVerbs) known = known || verb == v;
  // An unknown verb is refused before any id is read, so its message names the verb rather than a
  // bad id.
  if (!known) return "unknown action";
  in >> a;
  int id;
  if (!ParseId(a, &id)) return "not a control id: " + a;
  HWND c = FindControl(top, id);
  if (!c) return "no control " + a + " in this window";
  if (verb == "click") return Click(c);
  if (verb == "dblclick") return DoubleClick(c);
  if (verb == "focus") return Focus(c);
  // type and paste get their text untrimmed, so leading and trailing blanks are typed too; choose
  // trims its text.
  if (verb == "type") return Type(c, TextArg(rest(2)));
  if (verb == "paste") return Paste(c, TextArg(rest(2)));
  if (verb == "choose") return Choose(c, TextArg(Trim(rest(2))));
  if (verb == "key") {
    in >> b;
    static const std::pair<const char*, UINT> kKeys[] = {
        {"del", VK_DELETE}, {"left", VK_LEFT}, {"right", VK_RIGHT}, {"home", VK_HOME}, {"end", VK_END}};
    for (const auto& [name, vk] : kKeys)
      if (b == name) return Key(c, vk);
    return "unknown key " + b;
  }
  // spin
  in >> b;
  std::string count;
  in >> count;
  int n = 1;
  // The count is optional and defaults to 1; ParseId caps it at 0xFFFF.
  if (!count.empty() && (!ParseId(count, &n) || n < 1)) return "not a count: " + count;
  if (b != "up" && b != "down") return "spin goes up or down";
  // Down is passed as a negative count.
  return Spin(c, b == "up" ? n : -n);
}

}  // namespace kolv::user
