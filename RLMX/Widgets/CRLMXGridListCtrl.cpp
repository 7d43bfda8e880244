#include "CRLMXGridListCtrl.h"

#include "OutputConstants.h"
#include "platform/qt_columns.h"

namespace {
constexpr int kEnabledColumn = 1;
constexpr int kSignColumn = 2;
constexpr int kPortStateColumn = 1;
constexpr int kMaxSign = 32;
}  // namespace

CRLMXGridListCtrl::CRLMXGridListCtrl(QWidget* parent) : CZLGridListCtrl(parent, 1) {
  // The program's lists fill a window's width: a caption the original's
  // narrower font fitted widens its column, and a cell cut short takes the
  // width the list has free.
  platform::FitColumns(this, horizontalHeader(), platform::CellGrowth::IntoFreeWidth);
}

void CRLMXGridListCtrl::OnCellActivate(int row, int column) {
  if (kind_ == GRID_KIND_CHECKLIST && (Options() & GLO_CHECKBOXES) != 0 &&
      column == kEnabledColumn) {
    const QString text = GetItemText(row, column);
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
      SetItemText(row, column, QStringLiteral("false"));
    } else if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) {
      SetItemText(row, column, QStringLiteral("true"));
    }
  } else if (kind_ == GRID_KIND_SIGNLIST && column == kSignColumn) {
    CreateSpinEditor(row, column, 0, 0, kMaxSign, GetItemText(row, column),
                     GetColumnWidth(column));
  }
}

void CRLMXGridListCtrl::OnEndCellEdit(int row, int column, const std::optional<QString>& text) {
  CZLGridListCtrl::OnEndCellEdit(row, column, text);
  // A typed value is stored as typed, range or not: the dialog reads it so.
  if (kind_ == GRID_KIND_SIGNLIST && column == kSignColumn && text) {
    SetItemText(row, column, *text);
  }
}

LRESULT CRLMXGridListCtrl::OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_OUTPUT_PORT_STATUS) {
    SetCellImage(static_cast<int>(wParam), kPortStateColumn, static_cast<int>(lParam));
  }
  return 0;
}

void CRLMXGridListCtrl::NotifyItemChanged(int row, int column) {
  CZLGridListCtrl::NotifyItemChanged(row, column);
  Q_EMIT itemChanged(row, column);
}
