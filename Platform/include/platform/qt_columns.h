// The columns of a list as an operator reads them. The widths a list's code
// gives its columns were chosen for the original's narrow dialog font; drawn
// in ours a caption or a cell can be cut mid-word. A list whose columns are
// fitted keeps each column at least as wide as its caption (and, up to a
// limit, as its cells' texts) and gives its free width to the columns still
// cut, then to the last one. A column whose width is fixed keeps it: its
// caption and cells are elided and shown whole in a tooltip, as is anything
// the operator narrows by hand.
//
// Everything here runs on the GUI thread.
#pragma once

class QAbstractItemView;
class QHeaderView;
class QModelIndex;

namespace platform {

// The width `section` of `header` needs to show its whole caption in the
// header's font: the style's margins and, when the header shows one, the
// sort indicator's room included.
int SectionCaptionWidth(const QHeaderView* header, int section);

// The width the cell at `index` of `view` needs to show its whole text, as
// the view's delegate measures it.
int CellTextWidth(const QAbstractItemView* view, const QModelIndex& index);

// How far a column grows for its cells: as far as they ask (the list
// scrolls across), or only into the width the view has free.
enum class CellGrowth { ToTheirTexts, IntoFreeWidth };

// Fits the columns of `view`'s horizontal `header` from now on: as columns
// come and are sized by code, as rows come or change, and as the view is
// resized. Calling it again for the same header does nothing more.
void FitColumns(QAbstractItemView* view, QHeaderView* header,
                CellGrowth growth = CellGrowth::ToTheirTexts);

// `section` of `header` keeps the width code gives it; its caption and
// cells elide with a tooltip.
void FixColumnWidth(QHeaderView* header, int section);
bool IsColumnWidthFixed(const QHeaderView* header, int section);

// Whether the columns of `header` are fitted (FitColumns was called).
bool AreColumnsFitted(const QHeaderView* header);

}  // namespace platform
