// The application object and the start-up services.
#include "afxwin.h"

namespace {
CWinApp* g_app = nullptr;
std::vector<std::string> g_startup;
}  // namespace

const std::vector<std::string>& kolv::afx::StartupCalls() { return g_startup; }

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY none[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, none};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->entries; e->call; ++e) {
      if (e->message != message) continue;
      if (message == WM_COMMAND && (e->code != code || e->id != id)) continue;
      return e;
    }
  }
  return nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// One application object per program: a second one does not replace the first.
CWinApp::CWinApp() {
  if (!g_app) g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetResourceHandle() { return reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)); }

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  app->InitInstance();
  return app->ExitInstance();
}

void AfxEnableControlContainer() { g_startup.emplace_back("AfxEnableControlContainer"); }

CShellManager::CShellManager() { g_startup.emplace_back("CShellManager"); }
CShellManager::~CShellManager() { g_startup.emplace_back("~CShellManager"); }

const CRuntimeClass CMFCVisualManagerWindows::classInfo = {"CMFCVisualManagerWindows"};

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* manager) {
  g_startup.push_back(std::string("SetDefaultManager ") + (manager ? manager->m_lpszClassName : "(none)"));
}
