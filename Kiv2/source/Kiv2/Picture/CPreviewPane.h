// The image file dialog's preview pane: the picture fitted to the pane with
// its size below it, or "Preview Not Available.".
#pragma once

#include <QFrame>

#include <string>

#include "PreviewGeometry.h"

class CImageFileDialog;

class CPreviewPane final : public QFrame {
 public:
  CPreviewPane(CImageFileDialog* owner, QWidget* parent);

  // What the pane shows at its present size for the present picture.
  PreviewPaneGeometry CurrentGeometry() const;
  // What the last painting showed: the caption ("" when none) and whether
  // the "not available" text was drawn.
  const std::u16string& PaintedCaption() const noexcept { return paintedCaption_; }
  bool PaintedNotAvailable() const noexcept { return paintedNotAvailable_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CImageFileDialog* owner_;
  std::u16string paintedCaption_;
  bool paintedNotAvailable_ = false;
};
