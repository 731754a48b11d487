// The dialog framework: the one application object (CWinApp), windows and
// modal dialogs (CWnd, CDialog) whose messages reach member functions through
// message maps, and the start-up services a dialog-based program calls.
//
// A message map lists, per class, the messages it handles; a message no entry
// of the class takes goes to its base class's map, then to the default
// handling. WM_COMMAND entries match the notification code and the control id;
// a command the dialog does not take goes to the application's map.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <winuser.h>

#include <string>
#include <vector>

#define AFXAPI __attribute__((visibility("default")))
#define ID_HELP 0xE146

class CCmdTarget;
typedef LRESULT (*AFX_PMSG)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
  UINT message;
  UINT code;  // WM_COMMAND: the notification code
  UINT id;    // WM_COMMAND: the control or command id
  AFX_PMSG call;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*base)();
  const AFX_MSGMAP_ENTRY* entries;  // ends with an entry whose call is NULL
};

#define DECLARE_MESSAGE_MAP()                  \
 protected:                                    \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                     \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                \
    using ThisClass [[maybe_unused]] = theClass;                                   \
    using TheBaseClass = baseClass;                                                \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                              \
  {0, 0, 0, nullptr}};                                                 \
  static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                         \
  }

#define AFX_COMMAND_ENTRY(code, id, fn) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { (static_cast<ThisClass*>(t)->*(fn))(); return 0; }},
#define ON_COMMAND(id, fn) AFX_COMMAND_ENTRY(0, id, fn)
#define ON_BN_CLICKED(id, fn) AFX_COMMAND_ENTRY(BN_CLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) AFX_COMMAND_ENTRY(CBN_SELCHANGE, id, fn)
#define ON_EN_CHANGE(id, fn) AFX_COMMAND_ENTRY(EN_CHANGE, id, fn)
#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM wp, LPARAM lp) -> LRESULT { static_cast<ThisClass*>(t)->OnSysCommand(static_cast<UINT>(wp), lp); return 0; }},
#define ON_WM_PAINT() \
  {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(t)->OnPaint(); return 0; }},
#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(t)->OnQueryDragIcon()); }},


class AFXAPI CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  // The entry for a message along this object's chain of maps, or NULL.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

class AFXAPI CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  HMENU GetSystemMenu(BOOL revert) const { return ::GetSystemMenu(m_hWnd, revert); }
  HICON SetIcon(HICON icon, BOOL big);
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  void SetDlgItemText(int id, LPCWSTR text) const { ::SetDlgItemTextW(m_hWnd, id, text); }
  std::u16string GetDlgItemText(int id) const;
  // Enables or disables one control of the window.
  void EnableDlgItem(int id, BOOL enable) const { ::EnableWindow(::GetDlgItem(m_hWnd, id), enable); }

 protected:
  // The default handling of the message being handled now.
  void Default() { m_default = true; }
  bool m_default = false;
};

class AFXAPI CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}
  // Runs the dialog from the program's own resources; its EndDialog result,
  // or -1 when it cannot be made.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  void EndDialog(int result) const { ::EndDialog(m_hWnd, result); }

 protected:
  void OnSysCommand(UINT, LPARAM) { Default(); }
  void OnPaint() { Default(); }
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
};

class AFXAPI CWinApp : public CCmdTarget {
 public:
  CWinApp();
  ~CWinApp() override;
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  // ID_HELP: there is no help system here, so a help request is only counted.
  void OnHelp() { ++m_helpRequests; }
  // Records the registry key the program's settings would go under; nothing
  // is written.
  void SetRegistryKey(LPCWSTR key) { m_registryKey = key ? key : u""; }

  CWnd* m_pMainWnd = nullptr;
  std::u16string m_registryKey;
  int m_helpRequests = 0;

  DECLARE_MESSAGE_MAP()
};

// The application object (NULL before it is constructed).
AFXAPI CWinApp* AfxGetApp();
// The module whose resources the dialogs use: the program itself.
AFXAPI HINSTANCE AfxGetResourceHandle();
// Runs the application: InitInstance, then ExitInstance, whose result is the
// program's exit code.
AFXAPI int AfxWinMain();
// Hosting of ActiveX controls: none are used here, so this is only recorded.
AFXAPI void AfxEnableControlContainer();

// The shell's services to dialogs (folder and file pickers): nothing to set
// up here; the object only marks their lifetime.
class AFXAPI CShellManager {
 public:
  CShellManager();
  ~CShellManager();
};

// The look of the framework's windows: windows are drawn by the platform's
// renderer, so the choice is only recorded.
struct CRuntimeClass {
  const char* m_lpszClassName;
};
#define RUNTIME_CLASS(theClass) (&theClass::classInfo)
class AFXAPI CMFCVisualManager {
 public:
  static void SetDefaultManager(const CRuntimeClass* manager);
};
class AFXAPI CMFCVisualManagerWindows : public CMFCVisualManager {
 public:
  static const CRuntimeClass classInfo;
};

namespace kolv::afx {
// What the start-up services were asked, in order ("AfxEnableControlContainer",
// "CShellManager", "~CShellManager", "SetDefaultManager CMFCVisualManagerWindows").
AFXAPI const std::vector<std::string>& StartupCalls();
}  // namespace kolv::afx
