// Store files are text: a header line, then one "key value" line per field
// (text percent-escaped as UTF-8, bytes in hex), then "end". A file that does
// not parse to its end is damaged; it is reported and never rewritten from a
// guess, so its printer keeps whatever can still be rescued by hand.
#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>

#include "errhandlingapi.h"
#include "kfilestamp.h"
#include "kroot.h"
#include "kspooler.h"
#include "kutf.h"
#include "winerror.h"
#include "winspool.h"
#include "wstr.h"

namespace kolv::spool {

// Each UTF-8 byte that is a control, a blank, '%' or past ASCII becomes "%" and two lowercase hex
// digits, so "A b" gives "A%20b" and "é" (bytes c3 a9) gives "%c3%a9". The result never holds
// whitespace, so Reader can split a line on blanks and get each value back as one field.
std::string Escape(std::u16string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : Utf16ToUtf8(text)) {
    // '%' is escaped as well ("%25"), so an escaped text never equals a lone "%". That keeps the
    // empty-text marker below from being mistaken for real text.
    if (c <= 0x20 || c >= 0x7F || c == '%') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // A zero-length value would vanish when Reader splits the line on blanks, leaving the key with
  // no field.
  return out.empty() ? std::string("%") : out;  // "%" alone: the empty text
}

// Both cases are accepted, though Escape and Hex only write lowercase; -1 marks any other
// character.
static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses Escape: "%" alone gives the empty text, each "%xx" gives one byte, and other characters
// are taken as they are. The bytes are then read back from UTF-8. A false answer leaves *out
// untouched.
bool Unescape(const std::string& text, std::u16string* out) {
  if (text == "%") {
    out->clear();
    return true;
  }
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // A '%' needs two more characters after it: for "ab%4" (size 4) the '%' is at 2 and 2+2 is not
    // below 4, so the text is refused.
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // Skips the two digits just consumed; the loop's ++i steps past the third character.
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *out = Utf8ToUtf16(bytes);
  return true;
}

namespace {

// Reader::Parse compares the whole first line to one of these, so a file of another kind, or one
// whose header has a different number, fails as "bad header".
constexpr char kPrinterHeader[] = "KOLV PRINTER 1";
constexpr char kJobsHeader[] = "KOLV JOBS 1";
constexpr char kDriverHeader[] = "KOLV DRIVER 1";
constexpr char kFormsHeader[] = "KOLV FORMS 1";


// The leading "x" keeps the field non-empty: no bytes give "x", and {0xab, 0x01} gives "xab01".
std::string Hex(const std::vector<BYTE>& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "x";  // never empty
  for (BYTE b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Needs the "x" and then whole pairs, so the length is odd: "xab0" (4 characters) is refused. On a
// bad digit, *out keeps the bytes decoded before it.
bool Unhex(const std::string& text, std::vector<BYTE>* out) {
  if (text.empty() || text[0] != 'x' || text.size() % 2 != 1) return false;
  out->clear();
  // The odd length checked above makes text[i + 1] always in range here.
  for (size_t i = 1; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

// Plain decimal only, with no sign or blanks. Ten digits at most means the 64-bit sum cannot
// overflow (9999999999 fits), and leading zeros are accepted.
bool Number(const std::string& text, DWORD* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // "4294967296" is ten digits but past a DWORD, so it is refused here.
  if (v > 0xFFFFFFFFu) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

// Lines of "key field field ...".
struct Writer {
  std::string text;
  // Fields are joined by single spaces with no escaping. Callers pass only Escape, Hex or
  // to_string output, none of which holds a blank.
  void Line(const char* key, std::initializer_list<std::string> fields) {
    text += key;
    for (const auto& f : fields) {
      text += ' ';
      text += f;
    }
    text += '\n';
  }
  void Text(const char* key, std::u16string_view v) { Line(key, {Escape(v)}); }
  void Num(const char* key, DWORD v) { Line(key, {std::to_string(v)}); }
  void Bytes(const char* key, const std::vector<BYTE>& v) { Line(key, {Hex(v)}); }
};

// Holds a parsed file as lines of fields, with the header and the closing "end" taken off; error
// keeps the first reason a parse failed.
struct Reader {
  std::vector<std::vector<std::string>> lines;
  size_t at = 0;
  std::string error;

  // A file is accepted only when its first line is the header, every later line has at least one
  // field, and "end" is its last line. A file cut short by a failed write is therefore caught as
  // "cut short".
  bool Parse(const std::string& text, const char* header) {
    std::istringstream in(text);
    std::string line;
    // getline drops the newline, so the header line must match exactly, with no trailing blank.
    if (!std::getline(in, line) || line != header) {
      error = "bad header";
      return false;
    }
    bool ended = false;
    // The "end\n" that closes a file is followed by no more getline result, so a well-formed file
    // leaves the loop with ended set. A blank line after "end" still counts as "text after the
    // end".
    while (std::getline(in, line)) {
      if (ended) {
        error = "text after the end";
        return false;
      }
      std::vector<std::string> fields;
      std::istringstream ls(line);
      std::string f;
      while (ls >> f) fields.push_back(f);
      // A line of only blanks yields no fields and is refused, because no writer here produces
      // one.
      if (fields.empty()) {
        error = "empty line";
        return false;
      }
      // Only "end" alone closes the file; "end" followed by a field is kept as an ordinary line,
      // and the caller rejects it as an unknown key.
      if (fields.size() == 1 && fields[0] == "end") {
        ended = true;
        continue;
      }
      lines.push_back(std::move(fields));
    }
    // Also catches an empty body: a header with no "end" is refused.
    if (!ended) {
      error = "cut short";
      return false;
    }
    return true;
  }
  bool Fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }
};

// Each of these needs exactly a key and one value; a line with extra fields fails.
bool TextField(const std::vector<std::string>& l, std::u16string* out) { return l.size() == 2 && Unescape(l[1], out); }
bool NumField(const std::vector<std::string>& l, DWORD* out) { return l.size() == 2 && Number(l[1], out); }
bool BytesField(const std::vector<std::string>& l, std::vector<BYTE>* out) { return l.size() == 2 && Unhex(l[1], out); }

// Never creates the folder, unlike Sub below; it is empty when there is no root (StorePath has
// then set ERROR_PATH_NOT_FOUND).
std::string SubPath(const char* folder) {
  std::string dir = StorePath();
  return dir.empty() ? dir : dir + "/" + folder;
}

// Creates the store folder and the one a store file goes in, once a write
// finds them missing (reads never create anything). The root itself is never
// made again: a root being removed stays removed.
void MakeFolders(const std::string& file) {
  // A path with no '/' or with its only '/' at the front has no folder to make.
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string dir = file.substr(0, slash);
  // Success, EEXIST or any other error besides ENOENT ends it here. ENOENT means a parent is
  // missing: for "<store>/printers/x.lock", "<store>" is made and then "<store>/printers" is tried
  // again.
  if (mkdir(dir.c_str(), 0777) == 0 || errno != ENOENT) return;
  // The missing parent is made only when the folder lies directly under the store path, and only
  // the store level, so a missing root makes mkdir of the store fail and nothing more is tried.
  const std::string store = StorePath();
  if (!store.empty() && dir.size() > store.size() && dir.compare(0, store.size() + 1, store + "/") == 0 &&
      mkdir(store.c_str(), 0777) == 0)
    mkdir(dir.c_str(), 0777);
}

// open() that creates the file's store folders when they are missing.
int OpenMaking(const std::string& path, int flags, mode_t mode) {
  // A missing file is retried only for a creating open; a plain open of a missing file fails with
  // ENOENT as before.
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
    MakeFolders(path);
    fd = open(path.c_str(), flags, mode);
  }
  return fd;
}

// *err is set only when the file cannot be opened, so callers can tell ENOENT (no file) from other
// failures; the text is then empty.
std::string ReadAll(const std::string& path, int* err) {
  *err = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *err = errno;
    return {};
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The temporary name carries the process id, so writers in different processes never share a
// temporary file. It sits beside the target, so the rename stays on one file system.
DWORD WriteWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  // Readers of other processes trust their parsed copy while the file's
  // counter reads the same: it moves before and after the replacement.
  kolv::BumpGeneration(path);
  // Answers ERROR_CANTWRITE when the temporary file cannot be made, and ERROR_DISK_FULL when any
  // write ends short; an interrupted write is retried.
  const int fd = OpenMaking(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ERROR_CANTWRITE;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write of zero bytes or a failed one removes the temporary file, so nothing partial is left
    // beside the data.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());
      return ERROR_DISK_FULL;
    }
    done += static_cast<size_t>(n);
  }
  // Readers keep a parsed copy while the file's stamp stays the same.
  kolv::StampAfter(fd, path);
  close(fd);
  // rename replaces the target in one step: a reader that opens the path sees either the whole old
  // text or the whole new one, never a mix.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return ERROR_CANTWRITE;
  }
  kolv::BumpGeneration(path);
  return ERROR_SUCCESS;
}

// Removes a file readers may keep parsed (see WriteWhole).
void RemoveWhole(const std::string& path) {
  kolv::BumpGeneration(path);
  unlink(path.c_str());
  kolv::BumpGeneration(path);
}

// flock on a lock file beside the data; per open file, so threads of one
// process exclude each other as separate processes do.
class FileLock {
 public:
  // The lock file is created, with its folders, on first use. The flock call is retried while a
  // signal interrupts it; the wait otherwise blocks until the lock is granted.
  FileLock(const std::string& path, bool exclusive) {
    fd_ = OpenMaking(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // A shared lock excludes only holders of the exclusive lock on the same file, so readers run
      // together and a writer waits for them.
      while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the flock, so the lock lasts exactly as long as this object.
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Unlike SubPath, this makes the spooler folder (through StoreDir) and the named folder, ignoring
// mkdir errors such as EEXIST. Paths built with it are therefore ready for writing.
std::string Sub(const char* folder) {
  std::string dir = StoreDir();
  if (dir.empty()) return {};
  dir += "/";
  dir += folder;
  mkdir(dir.c_str(), 0777);
  return dir;
}

// Driver files are keyed by PrinterStem of the driver's name, so case-folded driver names share
// one file.
std::string DriverFile(std::u16string_view name) { return SubPath("drivers") + "/" + PrinterStem(name) + ".drv"; }
// Replaces the extension after the last '.': ".../0123abcd.prn" gives ".../0123abcd.lock". The
// printer file and its ".jobs" file share that name, so job locks add a "j" to keep them apart.
std::string LockOf(const std::string& file) { return file.substr(0, file.rfind('.')) + ".lock"; }
std::string PrinterPath(std::u16string_view name) { return SubPath("printers") + "/" + PrinterStem(name) + ".prn"; }
std::string JobsFile(std::u16string_view printer) { return SubPath("printers") + "/" + PrinterStem(printer) + ".jobs"; }
std::string UpgradeMarkFile(std::u16string_view name) { return SubPath("printers") + "/" + PrinterStem(name) + ".upgraded"; }

// Every text field is written even when empty (as "%"). Dependent files get one line each, in list
// order, and are read back appended in that order.
void FormatDriver(Writer& w, const DriverRec& d) {
  w.Text("driver", d.name);
  w.Text("driverpath", d.driverPath);
  w.Text("datafile", d.dataFile);
  w.Text("configfile", d.configFile);
  w.Text("helpfile", d.helpFile);
  w.Text("monitor", d.monitor);
  w.Text("defaultdatatype", d.defaultDataType);
  for (const auto& f : d.dependentFiles) w.Text("dependent", f);
}

// One driver field; false when the key is not a driver key.
bool DriverField(const std::vector<std::string>& l, DriverRec* d, bool* ok) {
  // Answers true for any driver key, with *ok telling whether its value parsed. The caller can
  // then tell a malformed driver line from a key that is not a driver key.
  const std::string& k = l[0];
  std::u16string* target = nullptr;
  if (k == "driver") target = &d->name;
  else if (k == "driverpath") target = &d->driverPath;
  else if (k == "datafile") target = &d->dataFile;
  else if (k == "configfile") target = &d->configFile;
  else if (k == "helpfile") target = &d->helpFile;
  else if (k == "monitor") target = &d->monitor;
  else if (k == "defaultdatatype") target = &d->defaultDataType;
  if (target != nullptr) {
    *ok = TextField(l, target);
    return true;
  }
  // "dependent" is the only driver key that may repeat; each occurrence appends, while the other
  // keys overwrite on a repeat.
  if (k == "dependent") {
    std::u16string f;
    *ok = TextField(l, &f);
    d->dependentFiles.push_back(f);
    return true;
  }
  return false;
}

// Fields are written in a fixed order, but ParsePrinter accepts them in any order.
std::string FormatPrinter(const PrinterRec& p) {
  Writer w;
  w.text = std::string(kPrinterHeader) + "\n";
  w.Text("name", p.name);
  w.Text("port", p.port);
  w.Text("comment", p.comment);
  w.Text("location", p.location);
  w.Text("datatype", p.datatype);
  w.Text("printprocessor", p.printProcessor);
  FormatDriver(w, p.driver);
  w.Bytes("devmode", p.devmode);
  w.Num("attributes", p.attributes);
  w.Num("status", p.status);
  w.Num("priority", p.priority);
  // Each value becomes one line of four fields: the escaped name, the type in decimal, and the
  // bytes in hex.
  for (const auto& v : p.data) w.Line("data", {Escape(v.name), std::to_string(v.type), Hex(v.bytes)});
  w.text += "end\n";
  return w.text;
}

// *p is filled in place and not cleared first, so callers pass a fresh record. Any unknown key, a
// wrong field count or a bad value stops the parse with "bad line" and its key; a file with no
// "name" line is refused.
bool ParsePrinter(const std::string& text, PrinterRec* p, std::string* error) {
  Reader r;
  if (!r.Parse(text, kPrinterHeader)) {
    *error = r.error;
    return false;
  }
  bool hasName = false;
  for (const auto& l : r.lines) {
    const std::string& k = l[0];
    bool ok = false;
    // DriverField has already set ok for driver keys, so this branch has nothing more to do.
    if (DriverField(l, &p->driver, &ok)) {
    } else if (k == "name") {
      ok = TextField(l, &p->name);
      hasName = ok;
    } else if (k == "port") ok = TextField(l, &p->port);
    else if (k == "comment") ok = TextField(l, &p->comment);
    else if (k == "location") ok = TextField(l, &p->location);
    else if (k == "datatype") ok = TextField(l, &p->datatype);
    else if (k == "printprocessor") ok = TextField(l, &p->printProcessor);
    else if (k == "devmode") ok = BytesField(l, &p->devmode);
    else if (k == "attributes") ok = NumField(l, &p->attributes);
    else if (k == "status") ok = NumField(l, &p->status);
    else if (k == "priority") ok = NumField(l, &p->priority);
    else if (k == "data") {
      DataValue v;
      // A data line needs exactly four fields. Values append, so two lines with one name both stay
      // in the list.
      ok = l.size() == 4 && Unescape(l[1], &v.name) && Number(l[2], &v.type) && Unhex(l[3], &v.bytes);
      p->data.push_back(std::move(v));
    }
    if (!ok) {
      *error = "bad line \"" + k + "\"";
      return false;
    }
  }
  // A missing name would leave Owned comparing against the empty text, so such a file counts as
  // damaged.
  if (!hasName) {
    *error = "no printer name";
    return false;
  }
  return true;
}

// Each job opens with its "job" line, which ParseJobs uses to start a new record. The lines after
// it, up to the next "job", belong to that record.
std::string FormatJobs(const std::vector<JobRec>& jobs) {
  Writer w;
  w.text = std::string(kJobsHeader) + "\n";
  for (const auto& j : jobs) {
    const SYSTEMTIME& t = j.submitted;
    w.Num("job", j.id);
    w.Text("document", j.document);
    w.Text("user", j.user);
    w.Text("machine", j.machine);
    w.Text("datatype", j.datatype);
    w.Text("statustext", j.statusText);
    // Eight numbers share one line, in this fixed order; the state is written as its integer
    // value.
    w.Line("numbers", {std::to_string(j.status), std::to_string(j.priority), std::to_string(j.order),
                       std::to_string(j.pages), std::to_string(j.pagesPrinted), std::to_string(j.size),
                       std::to_string(static_cast<int>(j.state)), std::to_string(j.startTick)});
    // The eight SYSTEMTIME members in declaration order, matching the loop in ParseJobs that
    // writes them back through wYear.
    w.Line("submitted", {std::to_string(t.wYear), std::to_string(t.wMonth), std::to_string(t.wDayOfWeek),
                         std::to_string(t.wDay), std::to_string(t.wHour), std::to_string(t.wMinute),
                         std::to_string(t.wSecond), std::to_string(t.wMilliseconds)});
    w.Bytes("devmode", j.devmode);
  }
  w.text += "end\n";
  return w.text;
}

// Appends to *jobs without clearing it, so on failure the list holds the jobs read so far, and
// LoadJobsShared hands those back with ERROR_FILE_CORRUPT. A numbers or submitted line without
// exactly nine fields leaves ok false and fails.
bool ParseJobs(const std::string& text, std::vector<JobRec>* jobs) {
  Reader r;
  if (!r.Parse(text, kJobsHeader)) return false;
  JobRec* j = nullptr;
  for (const auto& l : r.lines) {
    const std::string& k = l[0];
    bool ok = false;
    if (k == "job") {
      jobs->emplace_back();
      j = &jobs->back();
      ok = NumField(l, &j->id);
    } else if (j == nullptr) {
      return false;
    } else if (k == "document") ok = TextField(l, &j->document);
    else if (k == "user") ok = TextField(l, &j->user);
    else if (k == "machine") ok = TextField(l, &j->machine);
    else if (k == "datatype") ok = TextField(l, &j->datatype);
    else if (k == "statustext") ok = TextField(l, &j->statusText);
    else if (k == "devmode") ok = BytesField(l, &j->devmode);
    else if (k == "numbers" && l.size() == 9) {
      // All eight values are stored even when one failed; the false ok returned below discards the
      // parse anyway.
      DWORD v[8] = {};
      ok = true;
      for (int i = 0; i < 8; ++i) ok = ok && Number(l[i + 1], &v[i]);
      j->status = v[0], j->priority = v[1], j->order = v[2], j->pages = v[3], j->pagesPrinted = v[4], j->size = v[5];
      // States above 4 are refused, so a bad file cannot yield a JobState value outside the ones
      // it is read as.
      ok = ok && v[6] <= 4;
      j->state = static_cast<JobState>(v[6]);
      j->startTick = v[7];
    } else if (k == "submitted" && l.size() == 9) {
      // Each value must fit a WORD (at most 65535) before it is narrowed below.
      DWORD v[8] = {};
      ok = true;
      for (int i = 0; i < 8; ++i) ok = ok && Number(l[i + 1], &v[i]) && v[i] <= 0xFFFF;
      // Writes the eight values through wYear as one array, which relies on SYSTEMTIME's eight
      // WORD members lying in the order FormatJobs wrote them.
      WORD* f = &j->submitted.wYear;
      for (int i = 0; i < 8; ++i) f[i] = static_cast<WORD>(v[i]);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Upper-cases each UTF-16 unit on its own, with no pairing of surrogates. Names that fold alike
// are treated as one printer or driver.
std::u16string FoldName(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) c = WCharUpper(c);
  return out;
}

// Only builds the path and never creates it, so readers leave no folders behind.
std::string StorePath() {
  const char* root = KolvGetRoot();
  if (root == nullptr || *root == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return std::string(root) + "/spooler";
}

// Makes only "<root>/spooler", one level, and ignores the mkdir result (EEXIST included).
std::string StoreDir() {
  const char* root = KolvGetRoot();
  if (root == nullptr || *root == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  std::string dir = std::string(root) + "/spooler";
  mkdir(dir.c_str(), 0777);
  return dir;
}

// The stem depends only on the folded name, so "lpt" and "LPT" share one file. Different names can
// still collide, which Owned checks on every load.
std::string PrinterStem(std::u16string_view name) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a of the folded name's UTF-8
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  // An ASCII name is its own UTF-8: most are, and need no copies.
  if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; })) {
    // This path feeds the same bytes as the other branch without building the folded copy and its
    // UTF-8.
    for (char16_t c : name) mix(static_cast<unsigned char>(WCharUpper(c)));
  } else {
    for (unsigned char c : Utf16ToUtf8(FoldName(name))) mix(c);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string stem(16, '0');
  // Writes the hash as 16 lowercase hex digits, most significant first and zero-padded: a hash of
  // 0x1f gives "000000000000001f". The fixed length lets ListPrinters recognise ".prn" files by a
  // 20-character name.
  for (int i = 15; i >= 0; --i, h >>= 4) stem[static_cast<size_t>(i)] = kDigits[h & 15];
  return stem;
}

// The same path as PrinterPath, except that Sub creates the folders, so this form serves writers.
std::string PrinterFile(std::u16string_view name) { return Sub("printers") + "/" + PrinterStem(name) + ".prn"; }
// Spool data is kept per job id, not per printer, in the "jobs" folder.
std::string SpoolFile(DWORD jobId) { return Sub("jobs") + "/" + std::to_string(jobId) + ".spl"; }

namespace {

// Printer files parsed in this process, each with what identifies the
// version it was parsed from. Files are only ever replaced whole (renamed
// into place, their time moved forward), so a file whose inode, size and
// times are unchanged holds the same record; any other process's write
// changes them.
using kolv::FileStamp;
using kolv::StampOf;

// rec is shared, so callers handed it from the cache all hold the one parsed record.
struct ParsedPrinter {
  FileStamp stamp;
  PrinterRecPtr rec;
};

std::mutex g_parsedMutex;
std::map<std::string, ParsedPrinter>& Parsed() {
  static auto* parsed = new std::map<std::string, ParsedPrinter>;  // outlives exit-time callers
  return *parsed;
}

// A printer's file is looked at on every read, never trusted on the shared
// counter alone: a file damaged in place (by no writer of ours, so with no
// bump) is to be reported at the next read.
PrinterRecPtr FromParsed(const std::string& file, const FileStamp& stamp) {
  std::lock_guard<std::mutex> lock(g_parsedMutex);
  const auto it = Parsed().find(file);
  // A file with no entry or with a changed stamp answers null, and the caller then parses the file
  // again.
  if (it == Parsed().end() || !(it->second.stamp == stamp)) return nullptr;
  return it->second.rec;
}

// Only parsed files are kept; a damaged one is never cached, so every read reports it again.
void KeepParsed(const std::string& file, const FileStamp& stamp, const PrinterRecPtr& rec) {
  // A file system that keeps whole seconds only cannot tell two writes of
  // one second apart: such files are read every time.
  if (stamp.mtime.tv_nsec == 0) return;
  std::lock_guard<std::mutex> lock(g_parsedMutex);
  auto& parsed = Parsed();
  // When 256 files are kept and a new one comes, the whole cache is emptied rather than one entry
  // evicted. Replacing an entry already kept never empties it.
  if (parsed.size() >= 256 && parsed.find(file) == parsed.end()) parsed.clear();
  parsed[file] = ParsedPrinter{stamp, rec};
}

// Two names with one hash: the file belongs to the other one.
DWORD Owned(const PrinterRecPtr& rec, std::u16string_view name) {
  // Units compare equal when they match or upper-case alike, so "Lpt" asked for a file naming
  // "LPT" is that printer. A different length, or another name that hashed the same, answers
  // ERROR_INVALID_PRINTER_NAME, as for no printer at all.
  const std::u16string_view own = rec->name;
  const bool same = own.size() == name.size() &&
                    std::equal(own.begin(), own.end(), name.begin(),
                               [](char16_t a, char16_t b) { return a == b || WCharUpper(a) == WCharUpper(b); });
  return same ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_INVALID_PRINTER_NAME};
}

// Answers ERROR_INVALID_PRINTER_NAME for a missing file, ERROR_CANTREAD when it cannot be opened
// or read, ERROR_FILE_CORRUPT with the partial record and *damage for text that does not parse,
// else the Owned check.
DWORD LoadSharedUnlocked(const std::string& file, std::u16string_view name, PrinterRecPtr* out, std::string* damage) {
  // The stamp is taken from the open descriptor, so it belongs to the very bytes read below, even
  // if a rename replaces the path meanwhile.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_INVALID_PRINTER_NAME : ERROR_CANTREAD;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ERROR_CANTREAD;
  }
  // A cached parse with this stamp skips the read; the descriptor is then only closed.
  const FileStamp stamp = StampOf(st);
  PrinterRecPtr rec = FromParsed(file, stamp);
  if (rec == nullptr) {
    std::string text;
    // The buffer starts at the file's size and grows by 4096 whenever it fills, so extra bytes are
    // still read up to end of file. Size 100 reads 100, grows to 4196, the next read returns 0,
    // and the text is trimmed back to 100.
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
      if (done == text.size()) text.resize(done + 4096);
      const ssize_t n = read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        return ERROR_CANTREAD;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(done);
    std::string why;
    auto parsed = std::make_shared<PrinterRec>();
    if (!ParsePrinter(text, parsed.get(), &why)) {
      if (damage) *damage = why;
      *out = std::move(parsed);  // what could be read, as callers that clean up need it
      return ERROR_FILE_CORRUPT;
    }
    rec = std::move(parsed);
    KeepParsed(file, stamp, rec);
  } else {
    close(fd);
  }
  *out = rec;
  // The cache is keyed by file, so both fresh and cached records are checked against the name
  // asked for.
  return Owned(rec, name);
}

// "Unlocked" means it takes no file lock itself; writers call it while holding the printer's lock.
// The partial record of a damaged file is copied too.
DWORD LoadPrinterUnlocked(const std::string& file, std::u16string_view name, PrinterRec* rec, std::string* damage) {
  PrinterRecPtr shared;
  const DWORD e = LoadSharedUnlocked(file, name, &shared, damage);
  if (shared != nullptr) *rec = *shared;
  return e;
}

}  // namespace

// The cache check needs only a stat of the path; a file is opened only when its stamp has no
// cached parse.
DWORD LoadPrinterShared(std::u16string_view name, PrinterRecPtr* rec, std::string* damage) {
  if (StorePath().empty()) return ERROR_PATH_NOT_FOUND;
  const std::string file = PrinterPath(name);
  // Files are replaced whole (renamed into place), so reading one needs no
  // lock, and one that is not there is no printer: asking for printers that
  // do not exist leaves nothing behind.
  struct stat st;
  // ENOTDIR, like ENOENT, is a missing printer; any other stat failure is ERROR_CANTREAD.
  if (stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ERROR_INVALID_PRINTER_NAME;
    return ERROR_CANTREAD;
  }
  // A file replaced between this stat and the open below is handled there, since
  // LoadSharedUnlocked stamps the descriptor it reads.
  if (PrinterRecPtr kept = FromParsed(file, StampOf(st))) {
    *rec = kept;
    return Owned(kept, name);
  }
  return LoadSharedUnlocked(file, name, rec, damage);
}

DWORD LoadPrinter(std::u16string_view name, PrinterRec* rec, std::string* damage) {
  PrinterRecPtr shared;
  const DWORD e = LoadPrinterShared(name, &shared, damage);
  if (shared != nullptr) *rec = *shared;
  return e;
}

// The exclusive lock makes the existence check and the write one step against other creators,
// updaters and removers of the same printer, which take the same lock.
DWORD CreatePrinter(const PrinterRec& rec) {
  const std::string file = PrinterFile(rec.name);
  if (StoreDir().empty()) return ERROR_PATH_NOT_FOUND;
  FileLock lock(LockOf(file), true);
  struct stat st;
  // Any file under the name's stem blocks creation, including a damaged one or one owned by a
  // colliding name.
  if (stat(file.c_str(), &st) == 0) return ERROR_PRINTER_ALREADY_EXISTS;
  // Any job list left under this stem is cleared, so a new printer starts with no jobs.
  RemoveWhole(JobsFile(rec.name));
  return WriteWhole(file, FormatPrinter(rec));
}

// The change runs on a copy of the record under the printer's exclusive lock; an error from it
// writes nothing.
DWORD UpdatePrinter(std::u16string_view name, const std::function<DWORD(PrinterRec&)>& change) {
  if (StorePath().empty()) return ERROR_PATH_NOT_FOUND;
  const std::string file = PrinterPath(name);
  FileLock lock(LockOf(file), true);
  PrinterRec rec;
  DWORD e = LoadPrinterUnlocked(file, name, &rec, nullptr);
  // A damaged or missing file, or a colliding name, stops here, so a damaged file is never
  // rewritten from the partial record.
  if (e != ERROR_SUCCESS) return e;
  e = change(rec);
  if (e != ERROR_SUCCESS) return e;
  return WriteWhole(file, FormatPrinter(rec));
}

// A damaged file can still be removed, but a missing one or one owned by a colliding name answers
// its error and nothing is deleted.
DWORD RemovePrinter(std::u16string_view name) {
  if (StorePath().empty()) return ERROR_PATH_NOT_FOUND;
  const std::string file = PrinterPath(name);
  FileLock lock(LockOf(file), true);
  PrinterRec rec;
  const DWORD e = LoadPrinterUnlocked(file, name, &rec, nullptr);
  // Any error besides these two stops before anything is removed.
  if (e != ERROR_SUCCESS && e != ERROR_FILE_CORRUPT) return e;
  RemoveWhole(file);
  RemoveWhole(JobsFile(name));
  // The mark is unlinked with no counter bump, unlike the printer and job files.
  unlink(UpgradeMarkFile(name).c_str());
  return ERROR_SUCCESS;
}

// Every file that looks like a printer is listed, damaged ones included, with the reason in damage
// and whatever name was parsed before the damage (possibly empty).
std::vector<StoreEntry> ListPrinters() {
  std::vector<StoreEntry> out;
  const std::string dir = SubPath("printers");
  if (dir.empty()) return out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Only 16 hex digits plus ".prn" match, so ".tmp<pid>", ".lock", ".jobs" and ".upgraded" files
    // are passed over.
    if (n.size() != 20 || n.substr(16) != ".prn") continue;
    StoreEntry entry;
    entry.file = dir + "/" + n;
    // Shared: waits while a writer of this printer holds the exclusive lock.
    FileLock lock(LockOf(entry.file), false);
    int err = 0;
    const std::string text = ReadAll(entry.file, &err);
    PrinterRec rec;
    // A file that cannot be read gets the system's error text.
    if (err != 0) {
      entry.damage = std::strerror(err);
    } else if (!ParsePrinter(text, &rec, &entry.damage)) {
      if (entry.damage.empty()) entry.damage = "damaged";
    }
    entry.name = rec.name;
    out.push_back(std::move(entry));
  }
  closedir(d);
  return out;
}

// Reads only the name and the driver fields of each printer, without parsing or caching the whole
// record. A file that is unreadable, lacks the header or the closing "end\n", or has a bad line is
// left out silently.
std::vector<PrinterDriver> ListPrinterDrivers() {
  std::vector<PrinterDriver> out;
  const std::string dir = SubPath("printers");
  if (dir.empty()) return out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  const std::string header = std::string(kPrinterHeader) + "\n";
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() != 20 || n.substr(16) != ".prn") continue;
    int err = 0;
    // Files are replaced whole: one read sees one version.
    const std::string text = ReadAll(dir + "/" + n, &err);
    // A file cut short fails the "end\n" tail test and is skipped without parsing.
    if (err != 0 || text.compare(0, header.size(), header) != 0 || text.size() < header.size() + 4 ||
        text.compare(text.size() - 4, 4, "end\n") != 0)
      continue;
    PrinterDriver entry;
    bool ok = true, named = false;
    for (size_t pos = header.size(); ok && pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + pos, end - pos);
      pos = end + 1;
      const size_t space = line.find(' ');
      const std::string_view key = line.substr(0, space);
      // The data and the DEVMODE are the bulk of the file and not wanted here.
      if (key == "data" || key == "devmode" || space == std::string_view::npos) continue;
      // Values never hold blanks, so a line with a third field is damage and drops the entry.
      if (line.find(' ', space + 1) != std::string_view::npos) {
        ok = false;
        break;
      }
      // Keys that are neither "name" nor a driver key, such as "port", fall through with ok
      // unchanged and are ignored.
      const std::vector<std::string> fields = {std::string(key), std::string(line.substr(space + 1))};
      if (key == "name") {
        ok = TextField(fields, &entry.name);
        named = ok;
      } else {
        bool good = true;
        // A driver key whose value does not parse drops the entry; other keys leave ok as it was.
        if (DriverField(fields, &entry.driver, &good)) ok = good;
      }
    }
    if (ok && named) out.push_back(std::move(entry));
  }
  closedir(d);
  return out;
}

namespace {

// Job lists parsed in this process, each with the stamp of the file it was
// read from: like printer files, job files are only replaced whole with
// their time moved forward, so an unchanged stamp is an unchanged list.
struct ParsedJobs {
  // checked records the counter reading under which this entry was last confirmed against the
  // file.
  FileStamp stamp;
  std::shared_ptr<const std::vector<JobRec>> jobs;  // null: no file
  kolv::Checked checked;
};

std::mutex g_parsedJobsMutex;
std::map<std::string, ParsedJobs>& KeptJobs() {
  static auto* kept = new std::map<std::string, ParsedJobs>;  // outlives exit-time callers
  return *kept;
}

// The list while the file's counter still reads `gen`; *known false when
// the file must be looked at. A null list: there was no file.
std::shared_ptr<const std::vector<JobRec>> CountedJobs(const std::string& file, const kolv::Generation& gen,
                                                       bool* known) {
  *known = false;
  // Without a counter, every call must stat the file.
  if (!gen.counted) return nullptr;
  std::lock_guard<std::mutex> lock(g_parsedJobsMutex);
  const auto it = KeptJobs().find(file);
  // An entry confirmed under another counter reading, or none at all, sends the caller back to the
  // file.
  if (it == KeptJobs().end() || !it->second.checked.Holds(gen)) return nullptr;
  *known = true;
  return it->second.jobs;
}

// `gen` was read before the stat that gave `stamp`.
std::shared_ptr<const std::vector<JobRec>> JobsFromParsed(const std::string& file, const FileStamp& stamp,
                                                          const kolv::Generation& gen) {
  // Only a real list with the same stamp is taken; a kept "no file" entry never matches a file
  // that now exists.
  std::lock_guard<std::mutex> lock(g_parsedJobsMutex);
  const auto it = KeptJobs().find(file);
  if (it == KeptJobs().end() || it->second.jobs == nullptr || !(it->second.stamp == stamp)) return nullptr;
  // Refreshes the confirmation to `gen`, so later calls under the same reading skip the stat.
  it->second.checked = kolv::Checked(gen);
  return it->second.jobs;
}

void KeepJobs(const std::string& file, const FileStamp& stamp, std::shared_ptr<const std::vector<JobRec>> jobs,
              const kolv::Generation& gen) {
  // The absent-file marker is kept even though its empty stamp has zero nanoseconds; without the
  // null test it would never be kept.
  if (jobs != nullptr && stamp.mtime.tv_nsec == 0) return;  // whole seconds only: read every time
  std::lock_guard<std::mutex> lock(g_parsedJobsMutex);
  auto& kept = KeptJobs();
  // Same bound as the printer cache: a new file arriving at 256 entries empties the map.
  if (kept.size() >= 256 && kept.find(file) == kept.end()) kept.clear();
  kept[file] = ParsedJobs{stamp, std::move(jobs), kolv::Checked(gen)};
}

}  // namespace

// Tries, in order: the counter (no stat), the stamp (one stat), then a read under the shared jobs
// lock. No file at all is success with a null list.
DWORD LoadJobsShared(std::u16string_view printer, JobListPtr* jobs) {
  const std::string file = JobsFile(printer);
  jobs->reset();
  // The counter is read before the stat, so a write that lands after this point moves it and the
  // next call looks again.
  const kolv::Generation gen = kolv::Generation::Of(file);
  bool known = false;
  if (auto kept = CountedJobs(file, gen, &known); known) {
    *jobs = std::move(kept);
    return ERROR_SUCCESS;
  }
  struct stat st;
  const bool found = stat(file.c_str(), &st) == 0;
  // A missing file is no jobs yet; the absence is remembered only when a counter can later tell
  // that the file has appeared.
  if (!found && errno == ENOENT) {  // none yet (as above)
    if (gen.counted) KeepJobs(file, FileStamp{}, nullptr, gen);
    return ERROR_SUCCESS;
  }
  // A stat that failed for a reason other than ENOENT skips the cache, and the open below then
  // reports it.
  if (auto kept = found ? JobsFromParsed(file, StampOf(st), gen) : nullptr) {
    *jobs = std::move(kept);
    return ERROR_SUCCESS;
  }
  // ".lockj" is the lock UpdateJobs takes exclusively, so this read waits for a write of the list
  // in progress.
  FileLock lock(LockOf(file) + "j", false);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file removed between the stat and this open is an empty list, not an error.
  if (fd < 0) return errno == ENOENT ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_CANTREAD};
  struct stat opened{};
  std::string text;
  // The stamp kept below is the opened file's own, matching the text read from it.
  bool ok = fstat(fd, &opened) == 0;
  char buf[65536];
  for (ssize_t n; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) return ERROR_CANTREAD;
  auto parsed = std::make_shared<std::vector<JobRec>>();
  // A damaged list is handed back partly filled but never kept, so each later read parses it
  // again.
  if (!ParseJobs(text, parsed.get())) {
    *jobs = std::move(parsed);  // what could be read, as before
    return ERROR_FILE_CORRUPT;
  }
  *jobs = parsed;
  // The caller and the cache share the one parsed vector.
  KeepJobs(file, StampOf(opened), std::move(parsed), gen);
  return ERROR_SUCCESS;
}

// Copies the shared list; a missing file, or a failure before any parse, leaves *jobs empty.
DWORD LoadJobs(std::u16string_view printer, std::vector<JobRec>* jobs) {
  JobListPtr shared;
  const DWORD e = LoadJobsShared(printer, &shared);
  if (shared != nullptr) *jobs = *shared;
  else jobs->clear();
  return e;
}

// Reads the file itself rather than the cache, under the exclusive jobs lock, so the change sees
// the latest list and no other update can interleave.
DWORD UpdateJobs(std::u16string_view printer, const std::function<DWORD(std::vector<JobRec>&)>& change) {
  const std::string file = JobsFile(printer);
  FileLock lock(LockOf(file) + "j", true);
  int err = 0;
  const std::string text = ReadAll(file, &err);
  std::vector<JobRec> jobs;
  // A missing file is an empty list to start from.
  if (err != 0 && err != ENOENT) return ERROR_CANTREAD;
  // A damaged list is refused and never overwritten.
  if (err == 0 && !ParseJobs(text, &jobs)) return ERROR_FILE_CORRUPT;
  const DWORD e = change(jobs);
  if (e != ERROR_SUCCESS) return e;
  return WriteWhole(file, FormatJobs(jobs));
}

// The "nextjob" file holds the id to hand out next; the exclusive lock makes reading it and
// writing id + 1 one step across processes.
DWORD NextJobId(DWORD* id) {
  const std::string dir = StoreDir();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  const std::string file = dir + "/nextjob";
  FileLock lock(dir + "/nextjob.lock", true);
  int err = 0;
  std::string text = ReadAll(file, &err);
  while (!text.empty() && (text.back() == '\n')) text.pop_back();
  DWORD next = 1;
  // A missing file, an unreadable one or a non-number restarts at 1.
  if (err == 0 && !Number(text, &next)) next = 1;
  // Ids wrap before they grow too large: 2147483632 (0x7FFFFFF0) is still handed out and writes
  // 2147483633, which the next call turns back to 1.
  if (next == 0 || next > 0x7FFFFFF0u) next = 1;
  *id = next;
  // *id is already set when the write fails; the error is still answered.
  return WriteWhole(file, std::to_string(next + 1) + "\n");
}

// Every line must be a driver key with a good value, or the file counts as damaged.
DWORD LoadDriver(std::u16string_view name, DriverRec* rec) {
  const std::string file = DriverFile(name);
  FileLock lock(LockOf(file), false);
  int err = 0;
  const std::string text = ReadAll(file, &err);
  // A missing file is an unknown driver; other open failures are ERROR_CANTREAD.
  if (err == ENOENT) return ERROR_UNKNOWN_PRINTER_DRIVER;
  if (err != 0) return ERROR_CANTREAD;
  Reader r;
  if (!r.Parse(text, kDriverHeader)) return ERROR_FILE_CORRUPT;
  *rec = DriverRec{};
  for (const auto& l : r.lines) {
    bool ok = false;
    if (!DriverField(l, rec, &ok) || !ok) return ERROR_FILE_CORRUPT;
  }
  // Names compare case-folded; a file owned by another name with the same stem counts as unknown.
  return FoldName(rec->name) == FoldName(name) ? ERROR_SUCCESS : ERROR_UNKNOWN_PRINTER_DRIVER;
}

// Replaces any existing driver of this name whole, without reading it first.
DWORD SaveDriver(const DriverRec& rec) {
  const std::string file = DriverFile(rec.name);
  if (StorePath().empty()) return ERROR_PATH_NOT_FOUND;
  FileLock lock(LockOf(file), true);
  Writer w;
  w.text = std::string(kDriverHeader) + "\n";
  FormatDriver(w, rec);
  w.text += "end\n";
  return WriteWhole(file, w.text);
}

namespace {

// One file's stamp as text, "-" for a missing file; false when the file
// cannot be told apart from its next version.
bool StampText(const std::string& path, std::string* out) {
  // A missing file yields "-" and true, since a missing file is a known state; another stat
  // failure yields "?" and false.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *out += errno == ENOENT ? "-" : "?";
    return errno == ENOENT;
  }
  // The status-change time moves with every change; installers may set
  // whole seconds as the modification time.
  if (st.st_ctim.tv_nsec == 0) return false;
  // Device, inode, size, and the modification and status-change times with nanoseconds, so any
  // replacement or change gives a different line.
  char text[160];
  std::snprintf(text, sizeof text, "%llu %llu %lld %lld.%09ld %lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec),
                st.st_ctim.tv_nsec);
  *out += text;
  return true;
}

}  // namespace

// One line each for the printer file, the forms file and every driver file, so a saved text equal
// to a fresh one means none of them has a new stamp. When any file cannot be stamped reliably the
// answer is "".
std::string UpgradeInputs(std::u16string_view printer, const std::vector<std::string>& driverFiles) {
  const std::string store = StorePath();
  if (store.empty()) return "";
  std::string text = "printer ";
  bool ok = StampText(PrinterPath(printer), &text);
  text += "\nforms ";
  ok = StampText(store + "/forms", &text) && ok;
  for (const auto& f : driverFiles) {
    text += "\nfile " + f + " ";
    ok = StampText(f, &text) && ok;
  }
  // Each StampText runs even after a failure, though any false makes the whole answer "".
  return ok ? text + "\n" : "";
}

// A missing or unreadable mark reads as "".
std::string LoadUpgradeMark(std::u16string_view printer) {
  if (StorePath().empty()) return "";
  int err = 0;
  return ReadAll(UpgradeMarkFile(printer), &err);
}

// WriteWhole's result is dropped; a mark that fails to save only leaves the old one, or none.
void SaveUpgradeMark(std::u16string_view printer, const std::string& inputs) {
  if (StorePath().empty()) return;
  const std::string file = UpgradeMarkFile(printer);
  // An empty input removes the mark rather than writing an empty file.
  if (inputs.empty()) unlink(file.c_str());
  else WriteWhole(file, inputs);
}

namespace {
// Forms every machine has.
std::vector<FormRec> BuiltinForms() {
  // Each is name, flags, cx, cy, left, top, right, bottom, sizes in thousandths of a millimetre,
  // with the printable area the whole sheet.
  return {{u"Letter", 1, 215900, 279400, 0, 0, 215900, 279400},
          {u"A4", 1, 210000, 297000, 0, 0, 210000, 297000}};
}
}  // namespace

namespace {
// Every line must be "form" with the escaped name and seven decimal numbers (nine fields in all).
// A header and "end" with no lines give an empty list, not the built-in forms.
bool ParseForms(const std::string& text, std::vector<FormRec>* forms) {
  Reader r;
  if (!r.Parse(text, kFormsHeader)) return false;
  forms->clear();
  for (const auto& l : r.lines) {
    FormRec f;
    DWORD v[7];
    // v is only read when all seven numbers parsed, since any failure returns first.
    bool ok = l.size() == 9 && l[0] == "form" && Unescape(l[1], &f.name);
    for (int i = 0; ok && i < 7; ++i) ok = Number(l[i + 2], &v[i]);
    if (!ok) return false;
    f.flags = v[0];
    // The DWORD is narrowed back to LONG, so a negative value written as its DWORD form (-1 as
    // 4294967295) comes back as -1.
    f.cx = static_cast<LONG>(v[1]), f.cy = static_cast<LONG>(v[2]);
    f.left = static_cast<LONG>(v[3]), f.top = static_cast<LONG>(v[4]);
    f.right = static_cast<LONG>(v[5]), f.bottom = static_cast<LONG>(v[6]);
    forms->push_back(f);
  }
  return true;
}

// A missing forms file stands for the built-in forms, so the first UpdateForms starts from them
// and writes them out.
DWORD ReadForms(const std::string& dir, std::vector<FormRec>* forms) {
  int err = 0;
  const std::string text = ReadAll(dir + "/forms", &err);
  // Only ENOENT selects the built-ins; other read errors are ERROR_CANTREAD, and a bad file is
  // ERROR_FILE_CORRUPT.
  if (err == ENOENT) {
    *forms = BuiltinForms();
    return ERROR_SUCCESS;
  }
  if (err != 0) return ERROR_CANTREAD;
  return ParseForms(text, forms) ? ERROR_SUCCESS : ERROR_FILE_CORRUPT;
}
}  // namespace

// Shared lock, so reads wait for an UpdateForms in progress.
DWORD LoadForms(std::vector<FormRec>* forms) {
  const std::string dir = StorePath();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  FileLock lock(dir + "/forms.lock", false);
  return ReadForms(dir, forms);
}

// The change runs under the exclusive forms lock; an error from it, or a damaged file, writes
// nothing.
DWORD UpdateForms(const std::function<DWORD(std::vector<FormRec>&)>& change) {
  const std::string dir = StorePath();
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  FileLock lock(dir + "/forms.lock", true);
  std::vector<FormRec> forms;
  DWORD e = ReadForms(dir, &forms);
  if (e != ERROR_SUCCESS) return e;
  e = change(forms);
  if (e != ERROR_SUCCESS) return e;
  Writer w;
  w.text = std::string(kFormsHeader) + "\n";
  for (const auto& f : forms) {
    // LONG values are written as DWORD because Number reads no sign.
    w.Line("form", {Escape(f.name), std::to_string(f.flags), std::to_string(static_cast<DWORD>(f.cx)),
                    std::to_string(static_cast<DWORD>(f.cy)), std::to_string(static_cast<DWORD>(f.left)),
                    std::to_string(static_cast<DWORD>(f.top)), std::to_string(static_cast<DWORD>(f.right)),
                    std::to_string(static_cast<DWORD>(f.bottom))});
  }
  w.text += "end\n";
  return WriteWhole(dir + "/forms", w.text);
}

PlayLock::~PlayLock() { Release(); }

// Opens "<stem><suffix>" in the printers folder, creating it as needed, and answers the descriptor
// holding an exclusive flock, or -1. Without `wait` the lock is tried once and a held lock answers
// -1 at once. The lock lasts until the descriptor is closed.
int LockPrinterFile(std::u16string_view printer, const char* suffix, bool wait) {
  const std::string dir = SubPath("printers");
  if (dir.empty()) return -1;
  const int fd = OpenMaking(dir + "/" + PrinterStem(printer) + suffix, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int r;
  while ((r = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // The descriptor is closed on failure, so -1 never leaves an open file behind.
  if (r != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A lock already held answers true without locking again.
bool PlayLock::TryAcquire(std::u16string_view printer) {
  if (fd_.load() < 0) fd_.store(LockPrinterFile(printer, ".play", false));
  return fd_.load() >= 0;
}

// The exchange hands the descriptor to one caller only, so it is closed once even when Release
// runs twice.
void PlayLock::Release() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

}  // namespace kolv::spool

namespace kolv {

// An existing hold is kept as is; otherwise the ".port" lock is taken, blocking when `wait` is
// set.
bool PortHold::Take(std::u16string_view printer, bool wait) {
  if (fd_ < 0) fd_ = spool::LockPrinterFile(printer, ".port", wait);
  return fd_ >= 0;
}

bool PortHold::Acquire(std::u16string_view printer) { return Take(printer, true); }
bool PortHold::TryAcquire(std::u16string_view printer) { return Take(printer, false); }

// Closing the descriptor drops the flock; fd_ is reset so a later Take locks again.
void PortHold::Release() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace kolv
