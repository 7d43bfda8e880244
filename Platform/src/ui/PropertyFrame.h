// The dialog of OleCreatePropertyFrame: one tab per page, OK, Cancel and
// Apply. Pages are activated the first time their tab is shown; OK and Apply
// apply every page activated so far, in tab order.
#pragma once

#include <QDialog>

#include <vector>

#include "platform/PlatformInterfaces.h"
#include "platform/comptr.h"

class QPushButton;
class QTabWidget;

namespace platform::ui {

class PropertyFrame final : public QDialog {
 public:
  struct Page {
    ComPtr<IPropertyPage> page;
    QString title;
    QWidget* area = nullptr;  // the tab's page area, the page's parent
    bool activated = false;
  };

  // Takes the pages, created and given their sites and objects; `pageSize`
  // is the largest page's size in pixels.
  PropertyFrame(QWidget* owner, const QString& caption, std::vector<Page> pages, QSize pageSize);
  ~PropertyFrame() override;

  // A page reported a change: Apply becomes available.
  void OnPageStatus(DWORD flags);

  // Deactivates the activated pages, takes every page's site and releases
  // the pages, in tab order.
  void ReleasePages();

 private:
  void ActivateOrShow(int index);
  // Applies every activated page in tab order; at the first failure its tab
  // is selected and false comes back.
  bool ApplyPages();

  std::vector<Page> pages_;
  QSize pageSize_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace platform::ui
