// The command test dialog: open a printer through the communication library,
// read its status, send batch and real-time commands typed as hexadecimal.
#pragma once
#include <afxdialogex.h>

#include <string>
#include <vector>

class CQuaverDlg : public CDialogEx {
 public:
  explicit CQuaverDlg(CWnd* parent = nullptr);

  // The command controls, the status and clear buttons and the reply box;
  // model, "Open" and the message box stay as they are.
  void EnableControls(BOOL enable);
  // Pairs of "0"-"9", "A"-"F" (text without blanks, even length) to bytes;
  // 0 with "Invalid input!" shown for any other character.
  int HexTextToBytes(const std::u16string& text, std::vector<BYTE>* bytes);

 protected:
  BOOL OnInitDialog() override;
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnCbnSelchangeModel();
  void OnBnClickedOpen();
  void OnBnClickedClose();
  void OnBnClickedGetStatus();
  void OnBnClickedSendCommand();
  void OnBnClickedSendControlCommand();
  void OnBnClickedClearAll();
  void OnEnChangeLength() {}
  void OnEnChangeControlLength() {}

  HICON m_hIcon;

  DECLARE_MESSAGE_MAP()

 private:
  struct Exchange;
  void SendCommand(const Exchange& how);
};

// The communication library (loaded once, never freed) and the open session.
extern HMODULE g_commLibrary;
extern HANDLE g_session;

// The reply bytes as the reply box shows them: "%X" and a blank per byte,
// after a leading blank when asked.
std::u16string ReplyText(const BYTE* bytes, int count, bool leadingBlank);
