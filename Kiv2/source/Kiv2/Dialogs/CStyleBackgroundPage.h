// The style builder's Background page: the background colour through the
// colour button and its picker, and the background image's path chosen in
// the image file dialog.
#pragma once

#include "CStylePage.h"
#include "platform/winuser.h"

class CColorButton;
class QLineEdit;

class CStyleBackgroundPage : public CStylePage {
 public:
  static constexpr unsigned kDialogId = 143;
  static constexpr int kColorId = 620;
  static constexpr int kBrowseId = 622;
  static constexpr int kImageId = 623;
  // The longest path the page keeps, in characters.
  static constexpr int kMaxImagePath = 259;

  void Apply() override;

 protected:
  void CreateControls(QWidget* window) override;
  void Load() override;

 private:
  void Browse();

  CColorButton* color_ = nullptr;
  QLineEdit* image_ = nullptr;
};
