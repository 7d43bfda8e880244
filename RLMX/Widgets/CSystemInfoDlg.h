// The System Information dialog of the about box: the user, processor and
// operating system, the installed protocol families, the disk space of the
// current folder's file system and the memory, in the caller's colours.
#pragma once

#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sysinfo.h"
#include "platform/winuser.h"

class QPlainTextEdit;

class CSystemInfoDlg : public QDialog {
  Q_OBJECT

 public:
  // What the dialog reports, so that the texts can be made from any facts.
  struct Facts {
    std::u16string user;
    std::u16string processor;
    std::u16string system;   // stands where the Windows version name was
    std::u16string release;  // stands where the service-pack text was
    std::vector<std::u16string> protocols;
    ULONGLONG diskFree = 0;  // bytes free to the caller (not shown)
    ULONGLONG diskTotal = 0;
    ULONGLONG diskTotalFree = 0;
    MEMORYSTATUS memory{};
  };

  explicit CSystemInfoDlg(QWidget* parent = nullptr);

  void SetColours(COLORREF background, COLORREF text);

  // This machine's facts.
  static Facts ReadFacts();
  // The families present under `netFolder` (/proc/net): "TCPIP",
  // "NWSIPX32", "DECDNP", in that order.
  static std::vector<std::u16string> ProbeProtocols(const std::filesystem::path& netFolder);
  // (used * 100 / total) rounded half up, as two digits below 100; "00" for
  // a total of 0.
  static std::u16string PercentText(ULONGLONG usedMb, ULONGLONG totalMb);
  static std::u16string DiskText(const Facts& facts);
  static std::u16string MemoryText(const Facts& facts);
  static std::u16string ProtocolText(const std::vector<std::u16string>& names);
  static std::u16string SummaryText(const Facts& facts);

  // The texts as composed, with their CR LF line ends.
  const std::u16string& SummaryShown() const { return summary_; }
  const std::u16string& DiskShown() const { return disk_; }
  const std::u16string& MemoryShown() const { return memory_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnInitDialog();

  COLORREF background_;
  COLORREF text_;
  bool initialised_ = false;
  std::u16string summary_;
  std::u16string disk_;
  std::u16string memory_;
  QPlainTextEdit* summaryEdit_;
  QPlainTextEdit* diskEdit_;
  QPlainTextEdit* memoryEdit_;
};
