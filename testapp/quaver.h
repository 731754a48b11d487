// The test program: its application object and About box.
#pragma once
#include <afxdialogex.h>

#include <string>

class CQuaverApp : public CWinApp {
 public:
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialogEx {
 public:
  CAboutDlg();

  DECLARE_MESSAGE_MAP()
};

extern CQuaverApp theApp;
// The printer the open command uses.
extern std::u16string g_printerName;
