// CDialogEx: the dialog with the framework's own look; here the same as CDialog.
#pragma once
#include "afxwin.h"

class AFXAPI CDialogEx : public CDialog {
 public:
  using CDialog::CDialog;
};
