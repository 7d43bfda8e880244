// The core's "About Kiv2" dialog: title and notice, the components of the
// folder the driver manager is served from with their file versions, three
// lines about the system, the maker's web link and a "System Info" button.
#pragma once

#include <QDialog>

#include <string>

#include "platform/types.h"

class QTreeWidget;

class CAboutDlgWindow : public QDialog {
 public:
  static constexpr unsigned kDialogId = 106;
  static constexpr unsigned kPictureBitmap = 206;
  static constexpr int kSystemInfoId = 2;
  static constexpr int kTitleId = 208;
  static constexpr int kNoticeId = 209;
  static constexpr int kComponentsId = 210;
  // The three system lines, each after its bullet.
  static constexpr int kSystemBulletId = 1102;
  static constexpr int kSystemLineId = 1101;
  static constexpr int kHttpBulletId = 1106;
  static constexpr int kHttpLineId = 1105;
  static constexpr int kXmlBulletId = 1100;
  static constexpr int kXmlLineId = 1098;
  static constexpr int kLinkId = 1104;

  explicit CAboutDlgWindow(QWidget* owner);

  // Fills the component list from the driver manager's folder (the current
  // folder when the driver manager's server cannot be found).
  void ListComponents();

 private:
  void AddComponentRow(const std::u16string& folder, const std::u16string& name);
  void OnSystemInfo();

  QTreeWidget* components_;
};
