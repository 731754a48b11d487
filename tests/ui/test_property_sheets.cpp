// The interface's property-sheet entries through the installed module: the
// DEVMODE query without a user interface (also through DocumentPropertiesW),
// both sheets on the real sheet host with a person pressing OK, and the
// entries' refusals, called as a host would.
#include <compstui.h>
#include <kobject.h>
#include <kuser.h>
#include <winddiui.h>
#include <winuser.h>

#include "sheet_context.h"
#include "ui_host.h"

namespace {

using namespace uitest;

// Live kernel heaps of the process: a sheet context is one.
int LiveHeaps() {
  int n = 0;
  // LiveHeaps counts kernel heaps among the first 4096 handle values. Slot n stands for handle (n
  // + 1) * 4, so slot 0 is 4 and slot 4095 is 16384, and any heap whose handle lies above that is
  // not counted. The tests take this count before and after a call, so that one more means a sheet
  // context was made and an equal count means it was freed.
  for (uintptr_t slot = 0; slot < 4096; ++slot) {
    auto object = kolv::LookupHandle(reinterpret_cast<HANDLE>((slot + 1) * 4));
    if (object && object->Kind() == kolv::ObjectKind::Heap) ++n;
  }
  return n;
}

// A host that takes every page and records what it was handed.
struct FakeHost {
  // Every page handed over through CPSFUNC_ADD_HPROPSHEETPAGE, kept so that the destructor can
  // destroy pages that are never shown.
  std::vector<HPROPSHEETPAGE> pages;
  std::vector<std::pair<LPARAM, LPARAM>> results;
  // Passed as pfnComPropSheet, with self being the hComPropSheet that Info sets, so the cast gives
  // back this host. An added page is answered with its own non-zero handle. SET_RESULT arguments
  // are recorded, and every other function gets 0.
  static LONG_PTR CALLBACK Call(HANDLE self, UINT fn, LPARAM a, LPARAM b) {
    auto* h = static_cast<FakeHost*>(self);
    if (fn == CPSFUNC_ADD_HPROPSHEETPAGE) {
      h->pages.push_back(reinterpret_cast<HPROPSHEETPAGE>(a));
      return a;
    }
    if (fn == CPSFUNC_SET_RESULT) h->results.emplace_back(a, b);
    return 0;
  }
  // The host lives on a test's stack, so its pages are destroyed when it goes out of scope.
  ~FakeHost() {
    for (HPROPSHEETPAGE p : pages) DestroyPropertySheetPage(p);
  }
};

// A person who notes the sheet's page titles and presses OK (or Cancel).
struct Presser : kolv::user::Person {
  bool ok = true;
  std::vector<std::string> titles;
  // The titles are read before the click because OK or Cancel ends the sheet. A non-empty answer
  // from Click is raised as a fault, which BothSheetsOpenOnTheHost checks through Faulted.
  void RunModal(HWND modal, int, const bool& ended) override {
    for (const auto& t : kolv::user::SheetPageTitles(modal)) titles.push_back(kolv::Utf16ToUtf8(t));
    const std::string why = kolv::user::Click(GetDlgItem(modal, ok ? IDOK : IDCANCEL));
    if (!why.empty()) kolv::user::Fault(why);
    (void)ended;
  }
  // Every message box is answered with OK, and every folder choice is declined.
  int AnswerBox(HWND, std::u16string_view, std::u16string_view, UINT) override { return IDOK; }
  bool ChooseFolder(std::u16string_view, std::u16string*) override { return false; }
};

class PropertySheets : public UiHost {
 protected:
  // After a fatal failure in the base set-up it stops before opening the printer. Otherwise it
  // loads the printer's configuration module and resolves both sheet entries, and every test calls
  // through them.
  void SetUp() override {
    UiHost::SetUp();
    if (HasFatalFailure()) return;
    printer_ = Open("KOLVM6Z");
    ASSERT_NE(printer_, nullptr);
    HMODULE ui = kolv::LoadConfigModule(printer_);
    ASSERT_NE(ui, nullptr);
    doc_ = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDocumentPropertySheets"));
    dev_ = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDevicePropertySheets"));
    ASSERT_TRUE(doc_ && dev_);
  }
  void TearDown() override {
    // The person is cleared so that a Presser on a finished test's stack is never called again.
    kolv::user::SetPerson(nullptr);
    UiHost::TearDown();
  }
  // pszPrinterName is always name_, whatever handle is passed, so the "ONNUL" handle goes with the
  // name "KOLVM6Z".
  DOCUMENTPROPERTYHEADER Header(HANDLE printer, DWORD fMode, DEVMODEW* out, DWORD cbOut, DEVMODEW* in = nullptr) {
    DOCUMENTPROPERTYHEADER h{};
    h.cbSize = sizeof h;
    h.hPrinter = printer;
    h.pszPrinterName = name_.data();
    h.pdmIn = in;
    h.pdmOut = out;
    h.cbOut = cbOut;
    h.fMode = fMode;
    return h;
  }
  // UserData is where INIT leaves the sheet context, which the tests read back as a SheetContext
  // pointer. Passing a non-zero userData stands in for a context that already exists.
  PROPSHEETUI_INFO Info(FakeHost* host, LPARAM header, WORD reason, ULONG_PTR userData = 0) {
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Reason = reason;
    info.hComPropSheet = host;
    info.pfnComPropSheet = &FakeHost::Call;
    info.lParamInit = header;
    info.UserData = userData;
    return info;
  }
  HANDLE printer_ = nullptr;
  PFNPROPSHEETUI doc_ = nullptr, dev_ = nullptr;
  std::u16string name_ = u"KOLVM6Z";
};

TEST_F(PropertySheets, QueryWithoutSheet) {
  const int heaps = LiveHeaps();
  DOCUMENTPROPERTYHEADER h = Header(printer_, 0, nullptr, 0);
  // fMode 0 and no pdmOut ask for the size: 2828, which is a 220-byte public part plus 2608
  // private bytes (checked below). The size is both returned and written to cbOut.
  EXPECT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 2828);
  EXPECT_EQ(h.cbOut, 2828u);
  EXPECT_EQ(LiveHeaps(), heaps);  // no context for the size
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, name_.data(), nullptr, nullptr, 0), 2828);

  // The buffer is 3000 bytes of 0xEE, so any write past 2828 bytes shows at out[2828].
  std::vector<BYTE> out(3000, 0xEE);
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  h = Header(printer_, DM_COPY, nullptr, 2828);
  EXPECT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 2828);  // no pdmOut
  // A cbOut one byte short gives -1 and ERROR_INSUFFICIENT_BUFFER. Nothing is written and cbOut
  // stays at 2827.
  h = Header(printer_, DM_COPY, dm, 2827);
  SetLastError(0);
  EXPECT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), -1);  // short cbOut
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(h.cbOut, 2827u);
  // Both modes fill exactly 2828 bytes with a signed private part.
  for (DWORD mode : {DWORD(DM_COPY), DWORD(DM_UPDATE)}) {
    std::fill(out.begin(), out.end(), 0xEE);
    h = Header(printer_, mode, dm, 2828);
    EXPECT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 1) << mode;
    EXPECT_EQ(dm->dmSize, 220);
    EXPECT_EQ(dm->dmDriverExtra, 2608);
    EXPECT_EQ(reinterpret_cast<PrivateDevmode*>(dm)->signature, DEVMODE_SIGNATURE);
    EXPECT_EQ(out[2828], 0xEE);
  }
  // A caller's layout without a private part: only the public part goes out.
  std::vector<BYTE> in(220, 0);
  auto* model = reinterpret_cast<DEVMODEW*>(in.data());
  model->dmSpecVersion = 0x401;
  model->dmSize = 220;
  model->u.s.dmCopies = 3;
  model->dmFields = DM_COPIES;
  std::fill(out.begin(), out.end(), 0xEE);
  // For a public-only input with cbOut 220, the output has dmDriverExtra 0 and keeps the caller's
  // copies. Nothing lands past byte 220, yet cbOut is set back to the full 2828. No context is
  // left behind.
  h = Header(printer_, DM_COPY | DM_MODIFY, dm, 220, model);
  EXPECT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
  EXPECT_EQ(dm->dmDriverExtra, 0);
  EXPECT_EQ(dm->u.s.dmCopies, 3);
  EXPECT_EQ(out[220], 0xEE);
  EXPECT_EQ(h.cbOut, 2828u);
  EXPECT_EQ(LiveHeaps(), heaps);

  // Through the spooler's client call, which asks the size first.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, name_.data(), dm, nullptr, DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(reinterpret_cast<PrivateDevmode*>(dm)->signature, DEVMODE_SIGNATURE);
  EXPECT_EQ(out[2828], 0xEE);
  // A null handle and a null name give -1.
  EXPECT_EQ(DocumentPropertiesW(nullptr, nullptr, nullptr, dm, nullptr, DM_OUT_BUFFER), -1);
}

// A caller's DEVMODE is read and written within itself: a form name without
// its terminator, and a layout whose public part ends before the DEVMODE's
// own sizes (the private bytes would land on them).
TEST_F(PropertySheets, CallersDevmodeKeptWithinItself) {
  // Filling with 0x41 leaves the form name without a terminator. The output must carry a
  // terminated name that differs from the caller's bytes.
  std::vector<BYTE> in(2828, 0x41);
  auto* model = reinterpret_cast<DEVMODEW*>(in.data());
  model->dmSpecVersion = 0x401;
  model->dmSize = 220;
  model->dmDriverVersion = 0x317;
  model->dmDriverExtra = 2608;
  model->dmFields = DM_FORMNAME;
  std::vector<BYTE> out(3000, 0xEE);
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  ASSERT_EQ(DocumentPropertiesW(nullptr, printer_, name_.data(), dm, model, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(dm->dmSize, 220);
  EXPECT_EQ(dm->dmDriverExtra, 2608);
  const WCHAR* form = dm->dmFormName;
  EXPECT_LT(std::find(form, form + CCHFORMNAME, WCHAR(0)), form + CCHFORMNAME);  // the printer's own paper
  EXPECT_NE(form[0], 0x4141);
  EXPECT_EQ(out[2828], 0xEE);

  const struct {
    WORD size, extra;
    LONG result;
  } cases[] = {{64, 2607, -1}, {71, 2608, -1}, {0, 0, -1}, {72, 2607, IDOK}, {72, 0, IDOK}};
  for (const auto& c : cases) {
    std::vector<BYTE> small(size_t(c.size) + c.extra, 0);
    // The buffer is padded to 72 bytes so that the three header fields written here stay inside it
    // even when the size is 0.
    if (small.size() < 72) small.resize(72, 0);
    auto* m = reinterpret_cast<DEVMODEW*>(small.data());
    m->dmSpecVersion = 0x401;
    m->dmSize = c.size;
    m->dmDriverExtra = c.extra;
    std::fill(out.begin(), out.end(), 0xEE);
    SetLastError(0);
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, name_.data(), dm, m, DM_IN_BUFFER | DM_OUT_BUFFER), c.result)
        << c.size << " " << c.extra;
    if (c.result < 0) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
      EXPECT_EQ(out[0], 0xEE);
      continue;
    }
    // An accepted layout comes back with the caller's own sizes and ends exactly at size plus
    // extra, for example 72 + 2607 = 2679.
    EXPECT_EQ(dm->dmSize, c.size);
    EXPECT_EQ(dm->dmDriverExtra, c.extra);
    EXPECT_EQ(out[size_t(c.size) + c.extra], 0xEE);
  }
}

TEST_F(PropertySheets, NulPortAndSettingsWrittenBack) {
  // A printer on a "NUL" port: the private part is left as the buffer had it.
  AddDataPrinter("ONNUL", EditedIni("KOLVM6Z", {}), u"NUL:");
  HANDLE nul = Open("ONNUL");
  ASSERT_NE(nul, nullptr);
  std::vector<BYTE> out(2828, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  // The NUL printer's handle goes with name_ ("KOLVM6Z"). A DM_COPY still succeeds there, but
  // without the signature in the private part.
  DOCUMENTPROPERTYHEADER h = Header(nul, DM_COPY, dm, 2828);
  ASSERT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
  EXPECT_NE(reinterpret_cast<PrivateDevmode*>(dm)->signature, DEVMODE_SIGNATURE);
  EXPECT_EQ(dm->dmSize, 220);

  // The query writes the settings block back as an administrator (the one
  // stored when the printer was added is taken away first)...
  DWORD e = 0;
  std::u16string data = u"PrinterData", dataSize = u"PrinterDataSize";
  DeletePrinterDataW(printer_, data.data());
  DeletePrinterDataW(printer_, dataSize.data());
  // The settings block is deleted first, so the block found after the query can only have been
  // written by the query.
  EXPECT_EQ(GetData(printer_, u"PrinterData", &e).size(), 0u);
  h = Header(printer_, DM_COPY, dm, 2828);
  ASSERT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
  const std::vector<BYTE> stored = GetData(printer_, u"PrinterData");
  ASSERT_EQ(stored.size(), size_t(SETTINGS_BLOCK_SIZE));
  EXPECT_EQ(reinterpret_cast<const SettingsBlock*>(stored.data())->version, SETTINGS_BLOCK_VERSION);
  // ... never defaults over a block that cannot be read ...
  SetData(printer_, u"PrinterData", std::string(100, 'x'));
  ASSERT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
  EXPECT_EQ(GetData(printer_, u"PrinterData").size(), 100u);
  // ... and nothing as a standard user.
  ASSERT_EQ(DeletePrinterDataW(printer_, const_cast<LPWSTR>(u"PrinterData")), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(DeletePrinterDataW(printer_, const_cast<LPWSTR>(u"PrinterDataSize")), DWORD(ERROR_SUCCESS));
  kolv::SetCurrentUser(kolv::UserKind::User);
  // A standard user with PRINTER_ACCESS_USE still gets the DEVMODE (result 1). Reading the block
  // through the administrator's handle then fails, which shows nothing was stored.
  HANDLE user = Open("KOLVM6Z", PRINTER_ACCESS_USE);
  ASSERT_NE(user, nullptr);
  h = Header(user, DM_COPY, dm, 2828);
  ASSERT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), 1);
  GetData(printer_, u"PrinterData", &e);
  EXPECT_NE(e, DWORD(ERROR_SUCCESS));
  kolv::SetCurrentUser(kolv::UserKind::Admin);
}

TEST_F(PropertySheets, BothSheetsOpenOnTheHost) {
  Presser person;
  kolv::user::SetPerson(&person);
  kolv::user::ClearFaults();
  std::vector<BYTE> in(2828, 0), out(2828, 0xEE);
  auto* dmIn = reinterpret_cast<DEVMODEW*>(in.data());
  // The first call fetches the printer's DEVMODE into dmIn. That DEVMODE is then the input for the
  // prompted call, on which the Presser clicks OK.
  ASSERT_EQ(DocumentPropertiesW(nullptr, printer_, name_.data(), dmIn, nullptr, DM_OUT_BUFFER), IDOK);
  // OK without changes hands out the fixed-up DEVMODE.
  const LONG r = DocumentPropertiesW(nullptr, printer_, name_.data(), reinterpret_cast<DEVMODEW*>(out.data()), dmIn,
                                     DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
  EXPECT_FALSE(kolv::user::Faulted()) << kolv::user::FirstFault();
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(person.titles, (std::vector<std::string>{"Options", "Paper", "Printer Options", "Dithering", "Barcodes",
                                                      "2D Codes", "Version"}));
  const auto* pd = reinterpret_cast<const PrivateDevmode*>(out.data());
  EXPECT_EQ(pd->signature, DEVMODE_SIGNATURE);
  EXPECT_GT(pd->currentPaper.printableWidthDots, 0);

  person.titles.clear();
  // The device sheet goes through CommonPropertySheetUIW. The settings block found afterwards
  // shows what the sheet stored.
  DEVICEPROPERTYHEADER dh{sizeof dh, 0, printer_, name_.data()};
  DWORD result = 0;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, dev_, reinterpret_cast<LPARAM>(&dh), &result), CPSUI_OK);
  EXPECT_EQ(person.titles, (std::vector<std::string>{"Printer Settings", "Device Fonts", "Utilities", "Version"}));
  EXPECT_EQ(GetData(printer_, u"PrinterData").size(), size_t(SETTINGS_BLOCK_SIZE));
}

TEST_F(PropertySheets, EntriesAsAHostCallsThem) {
  const int heaps = LiveHeaps();
  std::vector<BYTE> out(2828, 0xEE);
  DOCUMENTPROPERTYHEADER h = Header(printer_, DM_COPY, reinterpret_cast<DEVMODEW*>(out.data()), 2828);
  FakeHost host;
  PROPSHEETUI_INFO info = Info(&host, reinterpret_cast<LPARAM>(&h), PROPSHEETUI_REASON_INIT);
  // INIT adds 7 pages and stores the context in UserData, with mayChange 1 and the caller's fMode.
  // Exactly one heap is added, which is the context.
  ASSERT_EQ(doc_(&info, 0), 1);
  EXPECT_EQ(host.pages.size(), 7u);
  auto* c = reinterpret_cast<SheetContext*>(info.UserData);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mayChange, 1u);
  EXPECT_EQ(c->fMode, DWORD(DM_COPY));
  EXPECT_EQ(LiveHeaps(), heaps + 1);

  PROPSHEETUI_INFO_HEADER header{};
  info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  ASSERT_EQ(doc_(&info, reinterpret_cast<LPARAM>(&header)), 1);
  // The title is the caller's own name pointer, compared by address.
  EXPECT_EQ(header.Flags, 6);
  EXPECT_EQ(header.pTitle, name_.data());
  EXPECT_EQ(header.IconID, 64082u);
  EXPECT_NE(header.hInst, nullptr);

  // A result other than OK leaves pdmOut alone but is stored.
  SETRESULT_INFO sr{sizeof sr, 0, nullptr, CPSUI_CANCEL};
  // CANCEL is stored in info.Result but leaves out untouched. OK writes the signed DEVMODE into
  // pdmOut.
  info.Reason = PROPSHEETUI_REASON_SET_RESULT;
  EXPECT_EQ(doc_(&info, reinterpret_cast<LPARAM>(&sr)), 1);
  EXPECT_EQ(info.Result, ULONG_PTR(CPSUI_CANCEL));
  EXPECT_EQ(out[0], 0xEE);
  sr.Result = CPSUI_OK;
  EXPECT_EQ(doc_(&info, reinterpret_cast<LPARAM>(&sr)), 1);
  EXPECT_EQ(reinterpret_cast<PrivateDevmode*>(out.data())->signature, DEVMODE_SIGNATURE);
  // Shrinking cbOut to 100 makes the same OK return -1, with the buffer left unwritten.
  h.cbOut = 100;  // a result that does not fit is refused, not written past the buffer
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(doc_(&info, reinterpret_cast<LPARAM>(&sr)), -1);
  EXPECT_EQ(out[0], 0xEE);

  // A context that is not ours, or is broken, is refused for every reason.
  SheetContext fake = *c;
  // The copy points self at itself while selfEnd still points at the real context, so it fails the
  // context check. Reason 7 and UserData 0 are refused too. The real context still destroys with
  // 1, and the heap count returns to where it started.
  fake.self = &fake;  // selfEnd still points at the real one
  for (int reason : {PROPSHEETUI_REASON_GET_INFO_HEADER, PROPSHEETUI_REASON_SET_RESULT, PROPSHEETUI_REASON_DESTROY, 7}) {
    PROPSHEETUI_INFO bad = Info(&host, reinterpret_cast<LPARAM>(&h), WORD(reason), reinterpret_cast<ULONG_PTR>(&fake));
    EXPECT_EQ(doc_(&bad, reinterpret_cast<LPARAM>(&sr)), -1) << reason;
    EXPECT_EQ(dev_(&bad, reinterpret_cast<LPARAM>(&sr)), -1) << reason;
    bad.UserData = 0;
    EXPECT_EQ(doc_(&bad, reinterpret_cast<LPARAM>(&sr)), -1) << reason;
  }
  info.Reason = WORD(7);
  EXPECT_EQ(doc_(&info, 0), -1);
  info.Reason = PROPSHEETUI_REASON_DESTROY;
  EXPECT_EQ(doc_(&info, 0), 1);
  EXPECT_EQ(LiveHeaps(), heaps);

  // The device sheet: no permission, and its settings written whatever the result.
  DEVICEPROPERTYHEADER dh{sizeof dh, DPS_NOPERMISSION, printer_, name_.data()};
  FakeHost devHost;
  PROPSHEETUI_INFO di = Info(&devHost, reinterpret_cast<LPARAM>(&dh), PROPSHEETUI_REASON_INIT);
  ASSERT_EQ(dev_(&di, 0), 1);
  EXPECT_EQ(devHost.pages.size(), 4u);
  EXPECT_EQ(reinterpret_cast<SheetContext*>(di.UserData)->mayChange, 0u);
  di.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  ASSERT_EQ(dev_(&di, reinterpret_cast<LPARAM>(&header)), 1);
  EXPECT_EQ(header.IconID, 64062u);
  // The block is deleted so that a block present after a CANCEL result proves the device sheet
  // wrote it.
  ASSERT_EQ(DeletePrinterDataW(printer_, const_cast<LPWSTR>(u"PrinterData")), DWORD(ERROR_SUCCESS));
  di.Reason = PROPSHEETUI_REASON_SET_RESULT;
  sr.Result = CPSUI_CANCEL;
  EXPECT_EQ(dev_(&di, reinterpret_cast<LPARAM>(&sr)), 1);
  EXPECT_EQ(GetData(printer_, u"PrinterData").size(), size_t(SETTINGS_BLOCK_SIZE));
  {
    // With SetPrinterData made to fail, SET_RESULT returns -1. The CANCEL result is still kept in
    // di.Result.
    kolv::FaultScope f(kolv::kFaultSetPrinterData, 0, -1);
    EXPECT_EQ(dev_(&di, reinterpret_cast<LPARAM>(&sr)), -1);  // a failed write is not success
  }
  EXPECT_EQ(di.Result, ULONG_PTR(CPSUI_CANCEL));
  di.Reason = PROPSHEETUI_REASON_DESTROY;
  EXPECT_EQ(dev_(&di, 0), 1);
  // A null info is refused both with a header and with no argument.
  EXPECT_EQ(dev_(nullptr, reinterpret_cast<LPARAM>(&dh)), -1);
  EXPECT_EQ(doc_(nullptr, 0), -1);
  EXPECT_EQ(LiveHeaps(), heaps);
}

TEST_F(PropertySheets, NoResourceOrBarcodeLibraryNoSheet) {
  // Each library is renamed away in turn. Without it, the document query and both INIT calls
  // return -1, and no heap is left. The library is renamed back afterwards because only EXPECT
  // checks come before that, so later iterations and tests find it again.
  const std::string dir = root_ + "/C/Windows/System32/spool/drivers/x64/3/";
  for (const char* library : {"KOLVM6ZURES.DLL", "KOLVM6ZBrcd.DLL"}) {
    SCOPED_TRACE(library);
    fs::rename(dir + library, dir + "moved");
    const int heaps = LiveHeaps();
    std::vector<BYTE> out(2828, 0);
    DOCUMENTPROPERTYHEADER h = Header(printer_, DM_COPY, reinterpret_cast<DEVMODEW*>(out.data()), 2828);
    EXPECT_EQ(doc_(nullptr, reinterpret_cast<LPARAM>(&h)), -1);
    FakeHost host;
    PROPSHEETUI_INFO info = Info(&host, reinterpret_cast<LPARAM>(&h), PROPSHEETUI_REASON_INIT);
    EXPECT_EQ(doc_(&info, 0), -1);
    DEVICEPROPERTYHEADER dh{sizeof dh, 0, printer_, name_.data()};
    info.lParamInit = reinterpret_cast<LPARAM>(&dh);
    EXPECT_EQ(dev_(&info, 0), -1);
    EXPECT_EQ(LiveHeaps(), heaps);
    fs::rename(dir + "moved", dir + library);
  }
}

}  // namespace
