/*
 * Shows the platform's open-file dialog with this object as its extension, so the overrides at the
 * end are the dialog's calls back into it during Run. CreateWidget makes the preview column, a
 * selection change loads preview_ and asks the pane to repaint, and closing copies the chosen
 * action out of the column. The drawing and size methods work from preview_ as the last load left
 * it.
 */
#include "CImageFileDialog.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <array>

#include "CPreviewColumn.h"
#include "CPreviewPane.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

namespace {
constexpr std::size_t kFileBufferLength = 520;
constexpr COLORREF kTextColour = 8;
}  // namespace

CImageFileDialog::CImageFileDialog(HWND owner, DWORD flags) : owner_(owner), flags_(flags) {}

CImageFileDialog::~CImageFileDialog() = default;

void CImageFileDialog::SetInitialFileName(LPCWSTR name) { initialFileName_ = name ? name : u""; }

void CImageFileDialog::SetActionList(LPCWSTR actions) { actions_ = actions ? actions : u""; }

INT_PTR CImageFileDialog::Run() {
  std::array<WCHAR, kFileBufferLength> file{};
  // One unit stays free for the terminating zero: a name of 600 units is cut to its first 519.
  const std::size_t copied = std::min(initialFileName_.size(), file.size() - 1);
  std::copy_n(initialFileName_.begin(), copied, file.begin());
  initialFileName_.clear();  // the next Run starts without it

  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = owner_;
  request.lpstrFile = file.data();
  request.nMaxFile = static_cast<DWORD>(file.size());
  request.Flags = flags_ | OFN_EXPLORER | OFN_ENABLEHOOK;
  request.lCustData = reinterpret_cast<LPARAM>(this);
  initDone_ = false;
  chosenAction_ = -1;
  const BOOL chosen = platform::GetOpenFileNameW(&request, this);
  column_ = nullptr;
  // fileName_ is not touched here, so after a cancel it still holds the path from an earlier
  // successful Run.
  if (!chosen) return 2;
  fileName_.assign(file.data());
  return 1;
}

// The load result is dropped because a failed load leaves preview_ empty, which DrawPreview
// answers with E_FAIL.
void CImageFileDialog::LoadPreview(HWND, LPCWSTR path) {
  preview_.Clear();
  preview_.LoadFromFile(path);
}

HRESULT CImageFileDialog::DrawPreview(QPainter* painter, const RECT* rect) {
  if (!painter) return E_INVALIDARG;
  if (preview_.IsEmpty()) return E_FAIL;
  return preview_.DrawRect(painter, rect);
}

HRESULT CImageFileDialog::DrawNotAvailable(HWND, QPainter* painter, const RECT* rect) {
  if (!painter) return E_INVALIDARG;
  if (!rect) return E_FAIL;
  const QRect area(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  const QFontMetrics metrics = painter->fontMetrics();
  const QString text =
      metrics.elidedText(QStringLiteral("Preview Not Available."), Qt::ElideRight, area.width());
  painter->save();
  painter->setPen(platform::ToQColor(kTextColour));
  painter->setBrush(Qt::NoBrush);
  painter->drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter->restore();
  return S_OK;
}

HRESULT CImageFileDialog::GetImageSize(SIZE* size) {
  if (!size) return E_INVALIDARG;
  // An empty picture has a zeroed description, so the size is then 0 by 0 with S_OK.
  const BitmapDescription& description = preview_.Description();
  size->cx = static_cast<LONG>(description.Width);
  size->cy = static_cast<LONG>(description.Height);
  return S_OK;
}

HRESULT CImageFileDialog::GetMinPreviewSize(SIZE* size) {
  if (!size) return E_INVALIDARG;
  *size = SIZE{0, 0};
  return S_OK;
}

void CImageFileDialog::OnInitDone(HWND) {}

void CImageFileDialog::InitDone() {
  // The flag is set before the hook runs, so a selection change made inside OnInitDone cannot call
  // it again.
  if (initDone_) return;
  initDone_ = true;
  QWidget* window = column_ ? column_->window() : nullptr;
  OnInitDone(platform::HwndFromWidget(window));
}

QWidget* CImageFileDialog::CreateWidget(QWidget* parent) {
  chosenAction_ = -1;
  selectedPath_.clear();
  preview_.Clear();
  column_ = new CPreviewColumn(this, actions_, parent);
  return column_;
}

void CImageFileDialog::OnSelectionChanged(const std::u16string& path) {
  InitDone();
  selectedPath_ = path;
  LoadPreview(column_ ? platform::HwndFromWidget(column_->Pane()) : nullptr, selectedPath_.c_str());
  if (column_) column_->Pane()->update();
}

// column_ is a QPointer and turns null when Qt destroys the widget; the choice then becomes -1.
void CImageFileDialog::KeepChosenAction() { chosenAction_ = column_ ? column_->SelectedAction() : -1; }

void CImageFileDialog::OnAccepted(const std::u16string&) { KeepChosenAction(); }

void CImageFileDialog::OnRejected() { KeepChosenAction(); }
