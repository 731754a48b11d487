// The job check and the DEVMODE conversion, linked in: refusals with their
// messages and the DEVMODE completed from the paper found, error buffers of
// every size, and conversions between layouts with hostile sizes placed
// against guard pages (a read or write past them faults at once).
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "job_check.h"
#include "model_cache.h"
#include "private_devmode.h"
#include "ui_host.h"
#include "ui_module.h"

namespace {

using namespace uitest;

// A resource string as the resource library's source gives it.
std::u16string SourceString(int id) {
  // Scans the resource source line by line for an exact `string <id> "..."` line and returns the
  // text between the first and last quote, converted from UTF-8 with any escapes left as written;
  // an id that is not found gives "?", so a comparison against it fails instead of matching an
  // empty refusal text.
  std::ifstream f(std::string(KOLV_SOURCE_DIR) + "/resources/resources.txt");
  const std::regex line("^string " + std::to_string(id) + " \"(.*)\"$");
  for (std::string l; std::getline(f, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) return kolv::Utf8ToUtf16(m[1].str());
  }
  return u"?";
}

// n bytes that end where an inaccessible page begins (n rounded up to a
// whole number of DWORDs, as a DEVMODE is DWORD-aligned).
class Guarded {
 public:
  // Maps the byte count rounded up to whole pages plus one extra page, makes that last page
  // inaccessible, and places data_ so the rounded block ends exactly at it. With a 4096-byte page
  // and n = 2828: span_ = 8192, and data_ = base_ + 8192 − 4096 − 2828 = base_ + 1268. With n =
  // 323 the block is 324 bytes, and with n = 0 data_ lies on the guard page itself, so even one
  // byte read faults.
  explicit Guarded(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (n + page - 1) / page * page + page;
    base_ = static_cast<BYTE*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + span_ - page, page, PROT_NONE);
    data_ = base_ + span_ - page - (n + 3) / 4 * 4;
  }
  // Unmaps the whole span, guard page included.
  ~Guarded() { munmap(base_, span_); }
  BYTE* data() { return data_; }
  DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(data_); }

 private:
  BYTE* base_;
  BYTE* data_;
  size_t span_;
};

class UiJobCheck : public UiHost {
 protected:
  void SetUp() override {
    UiHost::SetUp();
    // The installed module's handle: the linked copy finds its resource
    // library beside it.
    ui_ = LoadLibraryW((kDriverDir + u"KOLVM6ZUI.DLL").c_str());
    ASSERT_NE(ui_, nullptr);
    // Attaches the linked module code with the installed module's handle; TearDown detaches it
    // before FreeLibrary, in the reverse order.
    DllInitialize(ui_, DLL_PROCESS_ATTACH, nullptr);
  }
  void TearDown() override {
    DllInitialize(ui_, DLL_PROCESS_DETACH, nullptr);
    FreeLibrary(ui_);
    UiHost::TearDown();
  }
  // Copies the printer's stored DEVMODE, public and private parts by its own sizes, into a zeroed
  // buffer of PRIVATE_DEVMODE_SIZE; those sizes are expected to total at most that. Without
  // printer info or a DEVMODE the result stays all zeros.
  std::vector<BYTE> StoredDevmode(HANDLE printer) {
    PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
    EXPECT_NE(info, nullptr);
    std::vector<BYTE> dm(PRIVATE_DEVMODE_SIZE, 0);
    if (info != nullptr && info->pDevMode != nullptr)
      std::memcpy(dm.data(), info->pDevMode, info->pDevMode->dmSize + info->pDevMode->dmDriverExtra);
    GlobalFree(info);
    return dm;
  }
  // DevQueryPrintEx with a buffer of cch characters; the refusal's text.
  BOOL Query(HANDLE printer, DEVMODEW* dm, std::u16string* text, DWORD cch = 256, DWORD* needed = nullptr) {
    // One character more than the caller's size, all '#': the last one is a sentinel that only a
    // write past cch can change. A cch of 0 passes no buffer at all.
    std::vector<WCHAR> buf(cch + 1, u'#');
    DEVQUERYPRINT_INFO info{sizeof info, 1, printer, dm, cch ? buf.data() : nullptr, cch, 0};
    const BOOL ok = DevQueryPrintEx(&info);
    // Text is taken only for a refusal with a buffer; a pass or a zero-size buffer gives an empty
    // string.
    if (text) *text = cch && !ok ? std::u16string(buf.data()) : u"";
    if (needed) *needed = info.cchNeeded;
    EXPECT_EQ(buf[cch], u'#') << "written past the buffer";
    // Starts at a nonzero value, so the check passes only if the cache reports zero; every query
    // must leave no model description held.
    WORD count = 7;
    CachedModelDesc(&count);
    EXPECT_EQ(count, 0) << "description still held";
    return ok;
  }
  HMODULE ui_ = nullptr;
};

TEST_F(UiJobCheck, RefusalsCarryTheirMessages) {
  HANDLE p = Open("KOLVM6Z");
  ASSERT_NE(p, nullptr);
  const std::vector<BYTE> base = StoredDevmode(p);
  // message is the resource id of the expected refusal text; 0 means the job passes.
  struct Case {
    const char* what;
    void (*change)(PrivateDevmode*);
    int message;  // 0: passes
  };
  const Case cases[] = {
      {"default", [](PrivateDevmode*) {}, 0},
      {"999 copies", [](PrivateDevmode* d) { d->dm.u.s.dmCopies = 999; }, 0},
      {"1000 copies", [](PrivateDevmode* d) { d->dm.u.s.dmCopies = 1000; }, 204},
      {"no private part", [](PrivateDevmode* d) { d->dm.dmDriverExtra = 0; }, 200},
      {"other extra", [](PrivateDevmode* d) { d->dm.dmDriverExtra = 2600; }, 200},
      {"no signature", [](PrivateDevmode* d) { d->signature = 0; }, 200},
      {"user size", [](PrivateDevmode* d) {
         d->dm.u.s.dmPaperSize = 256, d->dm.u.s.dmPaperWidth = 800, d->dm.u.s.dmPaperLength = 1000;
       }, 208},
      {"custom paper", [](PrivateDevmode* d) { d->dm.u.s.dmPaperSize = 700; }, 208},
      {"unknown code", [](PrivateDevmode* d) { d->dm.u.s.dmPaperSize = 9; }, 208},
      {"unknown name", [](PrivateDevmode* d) {
         d->dm.dmFields = (d->dm.dmFields & ~DM_PAPERSIZE) | DM_FORMNAME;
         kolv::WStrCopy(d->dm.dmFormName, 32, u"roll paper 80 x 297 mm");  // names are case-sensitive
       }, 208},
      {"neither size nor name", [](PrivateDevmode* d) { d->dm.dmFields &= ~(DM_PAPERSIZE | DM_FORMNAME); }, 208},
  };
  // Each case starts from a fresh copy of the stored DEVMODE, so one case's change never leaks
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> dm = base;
    c.change(reinterpret_cast<PrivateDevmode*>(dm.data()));
    std::u16string text;
    // Query passes exactly when the case expects no message.
    EXPECT_EQ(Query(p, reinterpret_cast<DEVMODEW*>(dm.data()), &text), c.message == 0);
    EXPECT_EQ(text, c.message ? SourceString(c.message) : u"");
  }
  // No DEVMODE: nothing to check.
  EXPECT_TRUE(Query(p, nullptr, nullptr));
  // A printer without a description.
  std::u16string text;
  std::vector<BYTE> dm = base;
  // A null printer handle is refused with its own message, 215.
  EXPECT_FALSE(Query(nullptr, reinterpret_cast<DEVMODEW*>(dm.data()), &text));
  EXPECT_EQ(text, SourceString(215));
}

TEST_F(UiJobCheck, PaperNamedOnlyByFormNameIsFilledIn) {
  HANDLE p = Open("KOLVM6Z");
  std::vector<BYTE> dm = StoredDevmode(p);
  auto* d = reinterpret_cast<PrivateDevmode*>(dm.data());
  // The paper is named only by form name: the code bit is cleared and code, width and length are
  // zeroed, so the query must fill all three from the data file.
  d->dm.dmFields = (d->dm.dmFields & ~DM_PAPERSIZE) | DM_FORMNAME;
  d->dm.u.s.dmPaperSize = 0;
  d->dm.u.s.dmPaperWidth = d->dm.u.s.dmPaperLength = 0;
  kolv::WStrCopy(d->dm.dmFormName, 32, u"Roll Paper 80 x 100 mm");
  EXPECT_TRUE(Query(p, &d->dm, nullptr));
  // The data file's line: "Roll Paper 80 x 100 mm=0,656,2656,800,1000,...".
  EXPECT_EQ(d->dm.u.s.dmPaperSize, 656);
  EXPECT_EQ(d->dm.u.s.dmPaperWidth, 800);
  EXPECT_EQ(d->dm.u.s.dmPaperLength, 1000);
  // The form-name bit stays set alongside the filled-in code.
  EXPECT_TRUE(d->dm.dmFields & DM_FORMNAME);

  // And by code: the name is written in.
  d->dm.dmFields |= DM_PAPERSIZE;
  // Given code 651 and an empty name, the query writes the name and the length 2970 in 0.1 mm,
  // i.e. 297 mm.
  d->dm.u.s.dmPaperSize = 651;
  kolv::WStrCopy(d->dm.dmFormName, 32, u"");
  EXPECT_TRUE(Query(p, &d->dm, nullptr));
  EXPECT_EQ(std::u16string(d->dm.dmFormName), u"Roll Paper 80 x 297 mm");
  EXPECT_EQ(d->dm.u.s.dmPaperLength, 2970);

  // FormFromDevmode fills the form record in 0.001 mm.
  JobPaperCandidate candidates[JOB_CANDIDATE_COUNT];
  // The description and settings block are needed for the candidates; they are freed and released
  // at the end of the test.
  ModelDesc* desc = AcquireModelDesc(p);
  SettingsBlock* settings = ReadSettingsBlock(p, desc);
  BuildJobCandidates(desc, settings, candidates);
  JobForm form{};
  ASSERT_EQ(FormFromDevmode(candidates, &d->dm, &form), 0);
  EXPECT_EQ(form.info.pName, form.name);
  // 80 mm in 0.001 mm is 80000, and 297 mm is 297000.
  EXPECT_EQ(form.info.Size.cx, 80000);
  EXPECT_EQ(form.info.Size.cy, 297000);
  EXPECT_EQ(form.info.ImageableArea.right, 80000);
  JobPaperInfo info;
  ASSERT_TRUE(PaperInfoByForm(desc, candidates, &form, &info));
  EXPECT_EQ(info.paperCode, 651);
  EXPECT_EQ(info.margins[0], 4000);  // #6: 40 in 0.1 mm
  // The data line's tenth field, 576.
  EXPECT_EQ(info.printableWidth, 576);
  GlobalFree(settings);
  ReleaseModelDesc(desc);
}

TEST_F(UiJobCheck, PaperFedOnlyByHandWantsItsSource) {
  // A data file whose first paper is marked (#16) for the manual sources.
  std::string ini = Slurp(std::string(KOLV_SOURCE_DIR) + "/data/KOLVM6Z.INI");
  // The stock line for this paper; the copy differs only in its sixteenth field, set to 1.
  const std::string from = "Roll Paper 80 x 297 mm=0,651,2651,800,2970,40,0,40,0,576,2376,0,0,0,0,0,0";
  const size_t at = ini.find(from);
  ASSERT_NE(at, std::string::npos);
  ini.replace(at, from.size(), "Roll Paper 80 x 297 mm=0,651,2651,800,2970,40,0,40,0,576,2376,0,0,0,0,1,0");
  // Written under a new file name in the driver folder, so the stock data file and the KOLVM6Z
  // printer stay as they are.
  std::ofstream(root_ + "/C/Windows/System32/spool/drivers/x64/3/KOLVM6ZHAND.INI") << ini;
  ASSERT_EQ(RunCommand(std::string(KOLV_SPOOL_TOOL) + " --root " + root_ +
                " add-printer HAND --data KOLVM6ZHAND.INI --port FILE:C:\\output\\hand.prn"),
            0);
  HANDLE p = Open("HAND");
  std::vector<BYTE> dm = StoredDevmode(p);
  auto* d = reinterpret_cast<DEVMODEW*>(dm.data());
  for (SHORT source : {7, 4, 15, 1}) {
    d->u.s.dmDefaultSource = source;
    std::u16string text;
    // Only sources 7 and 4 pass for this paper; the others are refused with message 210.
    EXPECT_EQ(Query(p, d, &text), source == 7 || source == 4) << source;
    if (source != 7 && source != 4) {
      EXPECT_EQ(text, SourceString(210));
    }
  }
}

TEST_F(UiJobCheck, ErrorBuffersOfEverySizeGetWholeCharactersAndTheirNul) {
  HANDLE p = Open("KOLVM6Z");
  std::vector<BYTE> dm = StoredDevmode(p);
  reinterpret_cast<DEVMODEW*>(dm.data())->u.s.dmCopies = 1000;
  const std::u16string full = SourceString(204);
  // Sizes around the message length: 0 passes no buffer, 1 leaves only the NUL, full.size() loses
  // the last character, full.size() + 1 holds it all. For cch = 10 the text is the first 9
  // characters.
  for (DWORD cch : {0u, 1u, 2u, 10u, DWORD(full.size()), DWORD(full.size() + 1), 400u}) {
    SCOPED_TRACE(cch);
    std::u16string text;
    DWORD needed = 0;
    EXPECT_FALSE(Query(p, reinterpret_cast<DEVMODEW*>(dm.data()), &text, cch, &needed));
    // cchNeeded is the full length plus its NUL whatever the buffer size.
    EXPECT_EQ(needed, full.size() + 1);
    if (cch > 0) {
      EXPECT_EQ(text, full.substr(0, cch - 1));
    }
  }
}

// Builds a DEVMODE of public size `size` and `extra` private bytes: the
// public fields of the driver default as far as they reach, private bytes
// numbered.
std::vector<BYTE> Layout(const std::vector<BYTE>& source, WORD size, WORD extra) {
  std::vector<BYTE> out(size_t(size) + extra, 0);
  // The source's public part is 220 bytes; smaller layouts take only its first size bytes.
  std::memcpy(out.data(), source.data(), std::min<size_t>(size, 220));
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  dm->dmSize = size;
  dm->dmDriverExtra = extra;
  // Spec version chosen by public size: 188 gives 0x320, 212 gives 0x400, any other 0x401.
  dm->dmSpecVersion = size == 188 ? 0x320 : size == 212 ? 0x400 : 0x401;
  // Private byte i is i*7+1 truncated to a byte (byte 37 is 260 mod 256 = 4), so a shifted or
  // misplaced copy shows in the comparison.
  for (WORD i = 0; i < extra; ++i) out[size + i] = BYTE(i * 7 + 1);
  return out;
}

TEST_F(UiJobCheck, ConversionsBetweenLayouts) {
  HANDLE p = Open("KOLVM6Z");
  const std::vector<BYTE> def = StoredDevmode(p);
  std::u16string name = u"KOLVM6Z";
  struct Sizes {
    WORD size, extra;
  };
  const Sizes layouts[] = {{188, 0}, {212, 0}, {220, 0}, {220, 2608}, {188, 136}, {212, 2608}};
  // Every pair of the six layouts, same-to-same included: 36 conversions.
  for (const Sizes& in : layouts) {
    for (const Sizes& out : layouts) {
      SCOPED_TRACE(std::to_string(in.size) + "+" + std::to_string(in.extra) + " -> " + std::to_string(out.size) +
                   "+" + std::to_string(out.extra));
      const std::vector<BYTE> src = Layout(def, in.size, in.extra);
      Guarded si(src.size()), so(size_t(out.size) + out.extra);
      std::memcpy(si.data(), src.data(), src.size());
      // 0xEE marks output bytes the conversion should leave alone; the driver version 0x1234 shows
      // the output keeps its own.
      std::memset(so.data(), 0xEE, size_t(out.size) + out.extra);
      so.dm()->dmSize = out.size;
      so.dm()->dmDriverExtra = out.extra;
      so.dm()->dmDriverVersion = 0x1234;
      LONG needed = out.size + out.extra;
      ASSERT_TRUE(DrvConvertDevMode(name.data(), si.dm(), so.dm(), &needed, CDM_CONVERT)) << GetLastError();
      EXPECT_EQ(needed, out.size + out.extra);
      // The output keeps its own sizes and driver version; the public fields
      // both layouts hold and the private bytes both hold are the input's.
      EXPECT_EQ(so.dm()->dmSize, out.size);
      EXPECT_EQ(so.dm()->dmDriverExtra, out.extra);
      EXPECT_EQ(so.dm()->dmDriverVersion, 0x1234);
      EXPECT_EQ(so.dm()->u.s.dmCopies, 1);
      EXPECT_EQ(so.dm()->u.s.dmPaperSize, reinterpret_cast<const DEVMODEW*>(def.data())->u.s.dmPaperSize);
      // Private bytes both layouts hold are copied; the rest keep 0xEE. For 136 → 2608, 136 bytes
      // are copied and 2472 stay 0xEE; when the input has more, nothing is written past the
      // output, which ends at a guard page.
      const size_t shared = std::min(in.extra, out.extra);
      EXPECT_EQ(std::memcmp(so.data() + out.size, src.data() + in.size, shared), 0);
      for (size_t i = shared; i < out.extra; ++i) ASSERT_EQ(so.data()[out.size + i], 0xEE) << i;
    }
  }

  // The old layout: 323 bytes are too few and 324 asked for.
  const std::vector<BYTE> src = Layout(def, 220, 2608);
  // The old layout is 188 public plus 136 private bytes, 324 in all.
  Guarded small(323), old(324);
  LONG needed = 323;
  SetLastError(0);
  EXPECT_FALSE(DrvConvertDevMode(name.data(), reinterpret_cast<DEVMODEW*>(const_cast<BYTE*>(src.data())), small.dm(),
                                 &needed, CDM_CONVERT351));
  // Too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and reports the size needed, which the
  // next call then passes in.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 324);
  ASSERT_TRUE(DrvConvertDevMode(name.data(), reinterpret_cast<DEVMODEW*>(const_cast<BYTE*>(src.data())), old.dm(),
                                &needed, CDM_CONVERT351));
  EXPECT_EQ(needed, 324);
  EXPECT_EQ(old.dm()->dmSize, 188);
  EXPECT_EQ(old.dm()->dmSpecVersion, 0x320);
  EXPECT_EQ(old.dm()->dmDriverVersion, 0x350);
  EXPECT_EQ(old.dm()->dmDriverExtra, 136);
  // The first 136 private bytes of the input follow the 188-byte header.
  EXPECT_EQ(std::memcmp(old.data() + 188, src.data() + 220, 136), 0);

  // The driver default: 2827 bytes are too few.
  Guarded full(2828);
  // The driver default is 220 + 2608 = 2828 bytes; a null input is allowed in this mode.
  needed = 2827;
  EXPECT_FALSE(DrvConvertDevMode(name.data(), nullptr, full.dm(), &needed, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 2828);
  ASSERT_TRUE(DrvConvertDevMode(name.data(), nullptr, full.dm(), &needed, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(needed, 2828);
  const auto* pd = reinterpret_cast<const PrivateDevmode*>(full.data());
  EXPECT_EQ(pd->dm.dmSize, 220);
  EXPECT_EQ(pd->dm.dmDriverExtra, 2608);
  EXPECT_EQ(pd->signature, DEVMODE_SIGNATURE);
  EXPECT_EQ(std::u16string(pd->dm.dmDeviceName), u"KOLVM6Z");
  std::u16string missing = u"no such printer";
  needed = 2828;
  // A name the spooler does not know gives no default.
  EXPECT_FALSE(DrvConvertDevMode(missing.data(), nullptr, full.dm(), &needed, CDM_DRIVER_DEFAULT));

  // Modes that are not ours fail without a last error; missing arguments.
  for (DWORD mode : {0u, 3u, 8u, 0x80000000u}) {
    // Unsupported modes must leave the last error as it was, so it is preset to a recognizable
    // value.
    SetLastError(12345);
    needed = 2828;
    EXPECT_FALSE(DrvConvertDevMode(name.data(), full.dm(), full.dm(), &needed, mode)) << mode;
    EXPECT_EQ(GetLastError(), 12345u) << mode;
  }
  EXPECT_FALSE(DrvConvertDevMode(nullptr, full.dm(), full.dm(), &needed, CDM_CONVERT));
  // A name pointer of -1 is refused just as a null one is.
  EXPECT_FALSE(DrvConvertDevMode(reinterpret_cast<LPWSTR>(-1), full.dm(), full.dm(), &needed, CDM_CONVERT));
  SetLastError(0);
  // A null size pointer fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DrvConvertDevMode(name.data(), full.dm(), full.dm(), nullptr, CDM_CONVERT));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(UiJobCheck, HostileSizesAreRefusedWithoutTouchingPastTheBuffers) {
  HANDLE p = Open("KOLVM6Z");
  const std::vector<BYTE> def = StoredDevmode(p);
  std::u16string name = u"KOLVM6Z";
  Guarded good(2828);
  std::memcpy(good.data(), def.data(), 2828);

  // Output buffers shorter than a DEVMODE header: not even read.
  for (LONG n = 0; n < 72; ++n) {
    Guarded out(static_cast<size_t>(n));
    LONG needed = n;
    SetLastError(0);
    EXPECT_FALSE(DrvConvertDevMode(name.data(), good.dm(), out.dm(), &needed, CDM_CONVERT)) << n;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << n;
  }
  // Output sizes that do not fit the buffer, or an output too small for its
  // own header.
  struct Out {
    WORD size, extra;
    LONG buffer;
    bool ok;
  };
  // The output's own sizes must fit its buffer and its public size must be at least 72: 220 + 2608
  // needs 2828, so 2827 is refused; 65535 + 65535 fits 131070 exactly and passes.
  const Out outs[] = {{0, 0, 72, false},         {71, 0, 72, false},         {71, 2608, 2679, false},
                      {220, 2608, 2827, false},  {65535, 0, 72, false},      {220, 65535, 2828, false},
                      {65535, 65535, 131070, true}, {72, 0, 72, true},       {220, 2608, 2828, true}};
  for (const Out& o : outs) {
    SCOPED_TRACE(std::to_string(o.size) + "+" + std::to_string(o.extra) + " in " + std::to_string(o.buffer));
    Guarded out(static_cast<size_t>(o.buffer));
    out.dm()->dmSize = o.size;
    out.dm()->dmDriverExtra = o.extra;
    out.dm()->dmSpecVersion = 0x401;
    LONG needed = o.buffer;
    SetLastError(0);
    EXPECT_EQ(DrvConvertDevMode(name.data(), good.dm(), out.dm(), &needed, CDM_CONVERT), o.ok);
    if (!o.ok) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    } else {
      // On success needed is the output's own size plus extra.
      EXPECT_EQ(needed, LONG(o.size) + o.extra);
    }
  }
  // Inputs whose header says they are no DEVMODE (only their size word is
  // readable), and an input as large as its sizes say.
  for (WORD size : {0, 71}) {
    Guarded in(70);
    reinterpret_cast<DEVMODEW*>(in.data())->dmSize = size;
    Guarded out(2828);
    // The output starts as the stored default with a valid header, so only the input can cause the
    // refusal.
    std::memcpy(out.data(), def.data(), 2828);
    LONG needed = 2828;
    EXPECT_FALSE(DrvConvertDevMode(name.data(), in.dm(), out.dm(), &needed, CDM_CONVERT)) << size;
    needed = 324;
    EXPECT_FALSE(DrvConvertDevMode(name.data(), in.dm(), out.dm(), &needed, CDM_CONVERT351)) << size;
  }
  // A header declaring 65535 + 65535 bytes over a buffer that really is that large is accepted in
  // both modes: large sizes are not refused when the memory is there.
  Guarded huge(131070);
  std::memcpy(huge.data(), def.data(), 220);
  huge.dm()->dmSize = 65535;
  huge.dm()->dmDriverExtra = 65535;
  Guarded out(2828);
  std::memcpy(out.data(), def.data(), 2828);
  LONG needed = 2828;
  EXPECT_TRUE(DrvConvertDevMode(name.data(), huge.dm(), out.dm(), &needed, CDM_CONVERT));
  needed = 324;
  EXPECT_TRUE(DrvConvertDevMode(name.data(), huge.dm(), out.dm(), &needed, CDM_CONVERT351));
}

}  // namespace
