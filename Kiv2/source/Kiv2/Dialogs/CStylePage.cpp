/*
 * Manages the lifetime of a page's child window, which its parent may also delete.
 */
#include "CStylePage.h"

CStylePage::~CStylePage() { Destroy(); }

void CStylePage::Create(QWidget* parent, const QRect& rect, IKiv2Style* style) {
  Destroy();
  style_ = platform::ComPtr<IKiv2Style>(style);
  auto* window = new QWidget(parent);
  window->setGeometry(rect);
  window_ = window;
  CreateControls(window);
  Load();
}

void CStylePage::Destroy() {
  // The QPointer is already null if the parent went first.
  delete window_.data();
  window_ = nullptr;
}
