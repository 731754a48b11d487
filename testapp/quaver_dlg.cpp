// The command test dialog and its calls into the communication library.
#include "quaver_dlg.h"

#include <wformat.h>

#include <algorithm>

#include "quaver.h"
#include "resource.h"

HMODULE g_commLibrary = nullptr;
HANDLE g_session = nullptr;

namespace {

constexpr LPCWSTR kCommLibraryPath = u"C:\\Windows\\System32\\GRUVComm.dll";
constexpr LPCWSTR kInvalidInput = u"Invalid input!";
// The reply buffer is sized from the expected length: a length past this is
// a typing slip, not a reply anyone waits for.
constexpr unsigned long kMaxExpectedLength = 65535;

typedef int(WINAPI* PFN_Open)(LPCWSTR printerName, HANDLE* session);
typedef int(WINAPI* PFN_Close)(HANDLE session);
typedef int(WINAPI* PFN_GetStatus)(HANDLE session, BYTE* status);
typedef int(WINAPI* PFN_TxRx)(HANDLE session, int length, const BYTE* command, int* count, BYTE* reply, int reserved);

// The entry of the library, or NULL when the library or the entry is missing.
template <class Fn>
Fn Entry(const char* name) {
  return g_commLibrary ? reinterpret_cast<Fn>(GetProcAddress(g_commLibrary, name)) : nullptr;
}

const int kCommandControls[] = {IDC_CLOSE,           IDC_GET_STATUS,      IDC_SEND,      IDC_COMMAND,
                                IDC_REPLY,           IDC_SEND_CONTROL,    IDC_CONTROL_COMMAND,
                                IDC_CLEAR_ALL,       IDC_LENGTH,          IDC_CONTROL_LENGTH};

// The expected reply length as typed: decimal digits (none is 0); false past
// the largest length.
bool ExpectedLength(const std::u16string& text, int* length) {
  unsigned long value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + unsigned(c - u'0');
    if (value > kMaxExpectedLength) return false;
  }
  *length = int(value);
  return true;
}

}  // namespace

struct CQuaverDlg::Exchange {
  const char* entry;
  int commandId, lengthId;
  bool leadingBlank;
  bool shortReplyOk;  // result 7 (fewer bytes than expected) counts as success
  LPCWSTR success, failure;
};

std::u16string ReplyText(const BYTE* bytes, int count, bool leadingBlank) {
  std::u16string text = leadingBlank ? u" " : u"";
  for (int i = 0; i < count; ++i) text += kolv::FormatW(u"%X ", unsigned(bytes[i]));
  return text;
}

CQuaverDlg::CQuaverDlg(CWnd* parent) : CDialogEx(IDD_QUAVER_DIALOG, parent) {
  m_hIcon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

BEGIN_MESSAGE_MAP(CQuaverDlg, CDialogEx)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_CBN_SELCHANGE(IDC_MODEL, &CQuaverDlg::OnCbnSelchangeModel)
ON_BN_CLICKED(IDC_OPEN, &CQuaverDlg::OnBnClickedOpen)
ON_BN_CLICKED(IDC_CLOSE, &CQuaverDlg::OnBnClickedClose)
ON_BN_CLICKED(IDC_GET_STATUS, &CQuaverDlg::OnBnClickedGetStatus)
ON_BN_CLICKED(IDC_SEND, &CQuaverDlg::OnBnClickedSendCommand)
ON_BN_CLICKED(IDC_SEND_CONTROL, &CQuaverDlg::OnBnClickedSendControlCommand)
ON_BN_CLICKED(IDC_CLEAR_ALL, &CQuaverDlg::OnBnClickedClearAll)
ON_EN_CHANGE(IDC_LENGTH, &CQuaverDlg::OnEnChangeLength)
ON_EN_CHANGE(IDC_CONTROL_LENGTH, &CQuaverDlg::OnEnChangeControlLength)
END_MESSAGE_MAP()

BOOL CQuaverDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  if (HMENU sysMenu = GetSystemMenu(FALSE)) {
    WCHAR about[256];
    if (LoadStringW(AfxGetResourceHandle(), IDS_ABOUTBOX, about, 256) > 0) {
      AppendMenuW(sysMenu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(sysMenu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  if (!g_commLibrary) g_commLibrary = LoadLibraryW(kCommLibraryPath);
  SetDlgItemText(IDC_MESSAGE, g_commLibrary ? u"Output Message"
                                            : u"Please check KOLV-M4Z/KOLV-M6Z printer driver is installed correctly or not");

  SendDlgItemMessageW(m_hWnd, IDC_MODEL, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"KOLV-M4Z Printer"));
  SendDlgItemMessageW(m_hWnd, IDC_MODEL, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"KOLV-M6Z Printer"));
  SendDlgItemMessageW(m_hWnd, IDC_MODEL, CB_SETCURSEL, 0, 0);
  g_printerName = GetDlgItemText(IDC_MODEL);
  EnableDlgItem(IDC_MODEL, TRUE);
  EnableDlgItem(IDC_OPEN, TRUE);

  SetDlgItemText(IDC_REPLY, u"Return Data");
  EnableDlgItem(IDC_MESSAGE, TRUE);
  SetDlgItemText(IDC_LENGTH, u"0");
  SetDlgItemText(IDC_CONTROL_LENGTH, u"0");
  EnableControls(FALSE);
  return TRUE;
}

void CQuaverDlg::EnableControls(BOOL enable) {
  for (int id : kCommandControls) EnableDlgItem(id, enable);
}

int CQuaverDlg::HexTextToBytes(const std::u16string& text, std::vector<BYTE>* bytes) {
  bytes->assign(text.size() / 2, 0);
  auto nibble = [](char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) {
      SetDlgItemText(IDC_MESSAGE, kInvalidInput);
      return 0;
    }
    (*bytes)[i / 2] = BYTE(high << 4 | low);
  }
  return 1;
}

void CQuaverDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialogEx::OnSysCommand(nID, lParam);
  }
}

void CQuaverDlg::OnPaint() {
  if (!IsIconic()) {
    CDialogEx::OnPaint();
    return;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  if (!dc) return;
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int cxIcon = GetSystemMetrics(SM_CXICON), cyIcon = GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  const int x = (rect.right - rect.left - cxIcon + 1) / 2;
  const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hWnd, &ps);
}

HCURSOR CQuaverDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CQuaverDlg::OnCbnSelchangeModel() {
  HWND combo = GetDlgItem(m_hWnd, IDC_MODEL);
  const LRESULT item = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (item == CB_ERR) return;
  const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(item), 0);
  if (length == CB_ERR) return;
  std::u16string text(size_t(length) + 1, u'\0');
  SendMessageW(combo, CB_GETLBTEXT, WPARAM(item), reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(length));
  g_printerName = text;
}

void CQuaverDlg::OnBnClickedOpen() {
  g_printerName = GetDlgItemText(IDC_MODEL);
  // A session still open would keep the port from the new one.
  if (g_session) {
    if (auto close = Entry<PFN_Close>("GRUVClose")) close(g_session);
    g_session = nullptr;
  }
  auto open = Entry<PFN_Open>("GRUVOpen");
  if (!open || open(g_printerName.c_str(), &g_session) != 0) {
    g_session = nullptr;
    EnableControls(FALSE);
    SetDlgItemText(IDC_MESSAGE, u"Open Failed!");
    return;
  }
  EnableControls(TRUE);
  SetDlgItemText(IDC_MESSAGE, u"Open Success!");
}

void CQuaverDlg::OnBnClickedClose() {
  auto close = Entry<PFN_Close>("GRUVClose");
  if (!close || close(g_session) != 0) {
    EnableControls(TRUE);
    SetDlgItemText(IDC_MESSAGE, u"Close Failed!");
    return;
  }
  g_session = nullptr;
  EnableControls(FALSE);
  SetDlgItemText(IDC_MESSAGE, u"Close Success!");
  SetDlgItemText(IDC_STATUS, u"Status");
}

void CQuaverDlg::OnBnClickedGetStatus() {
  auto getStatus = Entry<PFN_GetStatus>("GRUVGetStatus");
  if (!getStatus) {
    SetDlgItemText(IDC_MESSAGE, u"GetStatus Failed!");
    SetDlgItemText(IDC_STATUS, u"Offline");
    return;
  }
  BYTE block[16] = {};
  if (getStatus(g_session, block) != 0) {
    SetDlgItemText(IDC_MESSAGE, u"GetStatus Failed!");
    return;
  }
  // Each later condition replaces the text of an earlier one.
  LPCWSTR status = (block[0] & 0x08) ? u"Offline" : u"Online";
  if (block[1] & 0x04) status = u"Cover Open";
  if (block[3] & 0x40) status = u"Paper Out";
  if (block[8] & 0x09) status = u"Paper Jam";
  SetDlgItemText(IDC_STATUS, status);
  SetDlgItemText(IDC_MESSAGE, u"GetStatus Success!");
}

void CQuaverDlg::SendCommand(const Exchange& how) {
  std::u16string text = GetDlgItemText(how.commandId);
  std::erase(text, u' ');
  int expected = 0;
  if (text.empty() || text.size() % 2 != 0 || !ExpectedLength(GetDlgItemText(how.lengthId), &expected)) {
    SetDlgItemText(IDC_MESSAGE, kInvalidInput);
    return;
  }
  std::vector<BYTE> command;
  if (!HexTextToBytes(text, &command)) return;
  auto txRx = Entry<PFN_TxRx>(how.entry);
  if (!txRx) {
    SetDlgItemText(IDC_MESSAGE, how.failure);
    SetDlgItemText(IDC_REPLY, u" ");
    return;
  }
  std::vector<BYTE> reply(size_t(expected) + 1);  // never empty, so never NULL
  int count = expected;
  const int result = txRx(g_session, int(command.size()), command.data(), &count, reply.data(), 0);
  const int shown = std::clamp(count, 0, expected);
  if (result == 0 || (how.shortReplyOk && result == 7)) {
    SetDlgItemText(IDC_REPLY, ReplyText(reply.data(), shown, how.leadingBlank).c_str());
    SetDlgItemText(IDC_MESSAGE, how.success);
  } else {
    SetDlgItemText(IDC_MESSAGE, how.failure);
    SetDlgItemText(IDC_REPLY, u" ");
  }
}

void CQuaverDlg::OnBnClickedSendCommand() {
  SendCommand({"GRUVTxRx", IDC_COMMAND, IDC_LENGTH, true, true, u"SendBatchCommand Success!",
               u"SendBatchCommand Failed!"});
}

void CQuaverDlg::OnBnClickedSendControlCommand() {
  SendCommand({"GRUVCtrlTxRx", IDC_CONTROL_COMMAND, IDC_CONTROL_LENGTH, false, false,
               u"SendRealTimeCommand Success!", u"SendRealTimeCommand Failed!"});
}

void CQuaverDlg::OnBnClickedClearAll() {
  SetDlgItemText(IDC_COMMAND, u"");
  SetDlgItemText(IDC_CONTROL_COMMAND, u"");
  SetDlgItemText(IDC_REPLY, u"Return Data");
  SetDlgItemText(IDC_MESSAGE, u"Output Message!");
}
