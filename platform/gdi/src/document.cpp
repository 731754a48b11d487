// Documents and pages: a spooler job per document, the driver's document
// and page calls, and the page recorded between StartPage and EndPage and
// replayed through the driver at EndPage.
#include "gdi.h"

using namespace kolv::gdi;

namespace {
constexpr FLONG kEdAbortDoc = 1;  // DrvEndDoc: the document was cancelled

Dc* DocDc(HDC hdc, bool inDoc) {
  Dc* dc = DrawingDc(hdc);
  if (dc && dc->inDoc != inDoc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return dc;
}

BOOL EndDocument(Dc* dc, FLONG flags) {
  BOOL ok = TRUE;
  if (auto end = dc->driver->Get<PFN_DrvEndDoc>(INDEX_DrvEndDoc)) ok = end(dc->pdev->pso, flags);
  dc->inDoc = dc->inPage = false;
  dc->page.clear();
  return ok;
}
}  // namespace

WINGDIAPI int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi) {
  Dc* dc = DocDc(hdc, false);
  if (!dc) return SP_ERROR;
  dc->docName = lpdi && lpdi->lpszDocName ? lpdi->lpszDocName : u"";
  std::u16string output = lpdi && lpdi->lpszOutput ? lpdi->lpszOutput : u"";
  std::u16string type = lpdi && lpdi->lpszDatatype ? lpdi->lpszDatatype : u"RAW";
  DOC_INFO_1W di{dc->docName.data(), output.empty() ? nullptr : output.data(), type.data()};
  const DWORD job = StartDocPrinterW(dc->printer, 1, reinterpret_cast<LPBYTE>(&di));
  if (!job) return SP_ERROR;
  auto start = dc->driver->Get<PFN_DrvStartDoc>(INDEX_DrvStartDoc);
  if (start && !start(dc->pdev->pso, dc->docName.data(), job)) {
    const DWORD err = GetLastError();
    AbortPrinter(dc->printer);
    SetLastError(err);
    return SP_ERROR;
  }
  dc->jobId = job;
  dc->inDoc = true;
  return int(job);
}

WINGDIAPI int WINAPI StartPage(HDC hdc) {
  Dc* dc = DocDc(hdc, true);
  if (!dc) return SP_ERROR;
  if (dc->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  auto start = dc->driver->Get<PFN_DrvStartPage>(INDEX_DrvStartPage);
  if (start && !start(dc->pdev->pso)) return SP_ERROR;
  dc->page.clear();
  dc->inPage = true;
  return 1;
}

WINGDIAPI int WINAPI EndPage(HDC hdc) {
  Dc* dc = DocDc(hdc, true);
  if (!dc) return SP_ERROR;
  if (!dc->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  const BOOL played = PlayPage(dc);
  dc->page.clear();
  dc->inPage = false;
  auto send = dc->driver->Get<PFN_DrvSendPage>(INDEX_DrvSendPage);
  if (!played || (send && !send(dc->pdev->pso))) return SP_ERROR;
  return 1;
}

WINGDIAPI int WINAPI EndDoc(HDC hdc) {
  Dc* dc = DocDc(hdc, true);
  if (!dc) return SP_ERROR;
  // A page still open is finished first, so nothing drawn is lost.
  const bool pageOk = !dc->inPage || EndPage(hdc) > 0;
  // The driver's answer is the job's: a job it could not produce is no success.
  const BOOL driverOk = EndDocument(dc, 0);
  const BOOL ended = EndDocPrinter(dc->printer);
  return pageOk && driverOk && ended ? 1 : SP_ERROR;
}

WINGDIAPI int WINAPI AbortDoc(HDC hdc) {
  Dc* dc = DocDc(hdc, true);
  if (!dc) return SP_ERROR;
  EndDocument(dc, kEdAbortDoc);
  return AbortPrinter(dc->printer) ? 1 : SP_ERROR;
}
