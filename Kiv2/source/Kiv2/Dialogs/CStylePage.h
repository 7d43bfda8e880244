// A page of the style builder: a child window of the builder's dialog, made
// on the first visit of its entry, that reads from and writes to the
// builder's working copy of the style.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "Kiv2.h"
#include "platform/comptr.h"

class CStylePage {
 public:
  virtual ~CStylePage();
  CStylePage(const CStylePage&) = delete;
  CStylePage& operator=(const CStylePage&) = delete;

  // Keeps the style, makes the page's window as a child of `parent` at
  // `rect` (the parent's client co-ordinates) and fills it from the style.
  void Create(QWidget* parent, const QRect& rect, IKiv2Style* style);
  // Null before Create and after Destroy.
  QWidget* GetWindow() const { return window_.data(); }
  void Destroy();
  // Writes the page's values into its style.
  virtual void Apply() = 0;

 protected:
  CStylePage() = default;

  // The page's controls on `window`, which has the page's size.
  virtual void CreateControls(QWidget* window) = 0;
  // Fills the new controls from the style.
  virtual void Load() {}
  IKiv2Style* Style() const { return style_.Get(); }

 private:
  platform::ComPtr<IKiv2Style> style_;
  QPointer<QWidget> window_;
};
