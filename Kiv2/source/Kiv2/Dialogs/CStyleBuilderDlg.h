// The "Style Builder" dialog: a command bar of six entries at the left and
// the page of the selected entry at the right, all on the builder's working
// copy of the style. OK applies the pages that were visited; the dialog's
// end destroys them.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "CStylePage.h"
#include "Kiv2.h"
#include "platform/comptr.h"

class CCommandBarWnd;

class CStyleBuilderDlg : public QDialog {
 public:
  static constexpr unsigned kDialogId = 144;
  static constexpr int kCommandBarId = 613;
  static constexpr int kSeparatorId = 615;
  static constexpr int kPagePlaceId = 617;
  static constexpr int kNoAttributesId = 619;
  // The entries' icons, in image-index order.
  static constexpr unsigned kIcons[] = {269, 270, 273, 271, 274, 272};

  CStyleBuilderDlg(QWidget* owner, IKiv2Style* working);
  ~CStyleBuilderDlg() override;

  CCommandBarWnd* CommandBar() const { return bar_; }
  void ShowPage(int index);

  void accept() override;
  void done(int result) override;

 private:
  void AddEntries();
  CStylePage* PageOf(int index) const;
  void DestroyPages();

  platform::ComPtr<IKiv2Style> working_;
  CCommandBarWnd* bar_ = nullptr;
  QWidget* noAttributes_ = nullptr;
  QWidget* pagePlace_ = nullptr;
  std::vector<std::unique_ptr<CStylePage>> pages_;
};
