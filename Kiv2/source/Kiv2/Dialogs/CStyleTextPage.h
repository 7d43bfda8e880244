// The style builder's Text page: a "Font:" label and nothing it edits yet.
#pragma once

#include "CStylePage.h"

class CStyleTextPage : public CStylePage {
 public:
  static constexpr unsigned kDialogId = 145;

  void Apply() override {}

 protected:
  void CreateControls(QWidget* window) override;
};
