// The desktop program's About box: title and version, the maker's address
// and contact links, the licence text read from a file and the logo; its
// "System" button opens the System Information dialog.
#pragma once

#include <QDialog>

#include <array>
#include <string>

#include "platform/winuser.h"

class CLinkStatic;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class CRLMXAboutDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kAddressId = 1059;
  static constexpr int kFaxId = 1060;
  static constexpr int kPhoneId = 1061;
  static constexpr int kEmailId = 1062;
  static constexpr int kWebId = 1063;
  static constexpr int kLicenceId = 1064;
  static constexpr int kSystemId = 1066;
  static constexpr int kInformationId = 1070;
  // Reading a licence file stops after this many characters.
  static constexpr size_t kLicenceLimit = 1u << 20;

  explicit CRLMXAboutDlg(QWidget* parent = nullptr);

  void SetTitle(const QString& title) { title_ = title; }
  void SetInformationLine(int index, const QString& line);
  // `source` is a file name when `isFile`, else the text itself.
  void SetLicenceSource(const QString& source, bool isFile);
  void SetColours(COLORREF background, COLORREF text);
  void SetWebPrefix(bool prefix) { webPrefix_ = prefix; }
  void SetPhonePrefix(bool prefix) { phonePrefix_ = prefix; }

  // The composed texts, with their CR LF line ends.
  const QString& InformationText() const { return informationText_; }
  const QString& AddressText() const { return addressText_; }
  const QString& LicenceText() const { return licenceText_; }
  COLORREF Background() const { return background_; }
  COLORREF TextColour() const { return text_; }

  // Each line of the file with "\r\n", and one more "\r\n" after the last;
  // "" when the file cannot be opened. At most kLicenceLimit characters are
  // read; a longer file is cut there (one log line says so). With `isFile`
  // false the source is the text.
  static std::u16string ReadLicenceText(const std::u16string& source, bool isFile);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnInitDialog();
  void OnSystem();

  QString title_;
  std::array<QString, 4> address_;
  QString webText_;
  QString webTarget_;
  bool webPrefix_ = true;
  bool phonePrefix_ = true;
  QString fax_;
  QString phone_;
  QString email_;
  QString emailTarget_;
  std::array<QString, 5> information_;
  QString licenceSource_;
  bool licenceIsFile_ = true;
  COLORREF background_;
  COLORREF text_;
  bool initialised_ = false;

  QString informationText_;
  QString addressText_;
  QString licenceText_;

  QPlainTextEdit* addressEdit_;
  QPlainTextEdit* informationEdit_;
  QPlainTextEdit* licenceEdit_;
  QLabel* faxLabel_;
  QLabel* phoneLabel_;
  CLinkStatic* emailLink_;
  CLinkStatic* webLink_;
  QPushButton* system_;
};

// The About box as the main dialog opens it from its system menu, modal.
void RunRlmxAboutBox(QWidget* owner, const QString& version);
