// Fitted list columns (platform/qt_columns.h): a watcher object on the
// header follows the columns, the rows and the view's width.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPointer>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/qt_columns.h"

namespace platform {
namespace {

constexpr char kFixedProperty[] = "zlFixedColumns";
constexpr char kFitName[] = "zlColumnFit";
// A column grows for its cells' texts up to this width; a longer text is
// elided and shown whole in a tooltip.
constexpr int kWidestForCells = 400;
// A long list is measured over its first rows: they are the ones in sight,
// and a fill of thousands of rows stays cheap.
constexpr int kRowsMeasured = 64;

QString Caption(const QHeaderView* header, int section) {
  const QAbstractItemModel* model = header->model();
  return model ? model->headerData(section, header->orientation(), Qt::DisplayRole).toString()
               : QString();
}

class ColumnFit final : public QObject {
 public:
  ColumnFit(QAbstractItemView* view, QHeaderView* header, CellGrowth growth)
      : QObject(header), view_(view), header_(header), growth_(growth) {
    setObjectName(QLatin1String(kFitName));
    header->setTextElideMode(Qt::ElideRight);
    connect(header, &QHeaderView::sectionCountChanged, this,
            [this](int before, int now) { OnCountChanged(before, now); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { OnSectionResized(section, size); });
    header->installEventFilter(this);
    header->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    Relayout();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      if (header_ && watched == header_->viewport()) return HeaderTip(*help);
      if (view_ && watched == view_->viewport()) return CellTip(*help);
    } else if (event->type() == QEvent::Resize && view_ && watched == view_->viewport()) {
      Relayout();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
      // Texts measure anew in another font or style.
      if (watched == header_) {
        captionNeed_.clear();
        Relayout();
      } else if (view_ && watched == view_) {
        MeasureAgainSoon();
      }
    }
    return false;
  }

 private:
  void Watch() {
    QAbstractItemModel* model = header_->model();
    if (model == model_) return;
    for (const QMetaObject::Connection& c : modelConnections_) disconnect(c);
    modelConnections_.clear();
    cellNeed_.clear();
    model_ = model;
    if (!model) return;
    const auto measure = [this](int first, int last) {
      if (Measure(first, last)) Relayout();
    };
    modelConnections_ = {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [measure](const QModelIndex& parent, int first, int last) {
                  if (!parent.isValid()) measure(first, last);
                }),
        connect(model, &QAbstractItemModel::dataChanged, this,
                [measure](const QModelIndex& from, const QModelIndex& to) {
                  if (!from.parent().isValid()) measure(from.row(), to.row());
                }),
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { MeasureAgainSoon(); }),
        connect(model, &QAbstractItemModel::modelReset, this, [this] { MeasureAgainSoon(); }),
        connect(model, &QAbstractItemModel::headerDataChanged, this, [this] {
          captionNeed_.clear();
          Relayout();
        }),
    };
    Measure(0, model->rowCount() - 1);
  }

  // Rows going one by one (a list emptied row by row) are measured again
  // once, when they have gone.
  void MeasureAgainSoon() {
    if (measurePending_) return;
    measurePending_ = true;
    QMetaObject::invokeMethod(this, [this] {
      measurePending_ = false;
      cellNeed_.clear();
      if (model_) Measure(0, model_->rowCount() - 1);
      Relayout();
    }, Qt::QueuedConnection);
  }

  // Whether a cell among rows `first` to `last` needs more than was known.
  bool Measure(int first, int last) {
    if (!view_ || !model_) return false;
    bool grew = false;
    last = std::min(last, kRowsMeasured - 1);
    for (int row = std::max(first, 0); row <= last; ++row) {
      for (int column = 0; column < model_->columnCount(); ++column) {
        int& need = cellNeed_[column];
        const int cell = CellTextWidth(view_, model_->index(row, column));
        if (cell > need) {
          need = cell;
          grew = true;
        }
      }
    }
    return grew;
  }

  int CaptionNeed(int section) {
    const auto found = captionNeed_.find(section);
    if (found != captionNeed_.end()) return found->second;
    return captionNeed_[section] = SectionCaptionWidth(header_, section);
  }

  // Columns that went or came start afresh: what was learnt of a column
  // before belongs to another caption now.
  void OnCountChanged(int before, int now) {
    const int kept = std::min(before, now);
    for (auto* widths : {&own_, &cellNeed_}) widths->erase(widths->lower_bound(kept), widths->end());
    captionNeed_.clear();
    byHand_.erase(byHand_.lower_bound(kept), byHand_.end());
    Relayout();
  }

  // The operator narrows a column by hand: it keeps that width.
  bool ByHand() const {
    return QApplication::mouseButtons() != Qt::NoButton && header_->underMouse();
  }

  void OnSectionResized(int section, int size) {
    if (resizing_) return;
    own_[section] = size;
    if (ByHand()) byHand_[section] = true;
    Relayout();
  }

  int CellNeed(int section) const {
    const auto found = cellNeed_.find(section);
    return found == cellNeed_.end() ? 0 : found->second;
  }

  void Relayout() {
    if (resizing_ || !view_) return;
    Watch();
    const int count = header_->count();
    std::vector<int> widths(static_cast<size_t>(count), 0);
    int total = 0;
    int last = -1;
    for (int visual = 0; visual < count; ++visual) {
      const int section = header_->logicalIndex(visual);
      if (header_->isSectionHidden(section)) continue;
      // A column's own width is the one it had when first seen (set by code
      // or the default), never one this fit gave it: a column widened into
      // free width narrows again when the view does.
      int width = own_.try_emplace(section, header_->sectionSize(section)).first->second;
      if (!IsColumnWidthFixed(header_, section) && !byHand_[section]) {
        width = std::max(width, CaptionNeed(section));
        if (growth_ == CellGrowth::ToTheirTexts)
          width = std::max(width, std::min(CellNeed(section), std::max(width, kWidestForCells)));
      }
      widths[static_cast<size_t>(section)] = width;
      total += width;
      last = section;
    }
    // The free width goes to the columns whose cells are still cut, then to
    // the last column.
    int free = view_->viewport()->width() - total;
    for (int visual = 0; visual < count && free > 0; ++visual) {
      const int section = header_->logicalIndex(visual);
      if (header_->isSectionHidden(section) || IsColumnWidthFixed(header_, section)) continue;
      int& width = widths[static_cast<size_t>(section)];
      const int more = std::min(free, CellNeed(section) - width);
      if (more <= 0) continue;
      width += more;
      free -= more;
    }
    if (last >= 0 && free > 0 && !IsColumnWidthFixed(header_, last))
      widths[static_cast<size_t>(last)] += free;
    resizing_ = true;
    for (int section = 0; section < count; ++section) {
      if (header_->isSectionHidden(section)) continue;
      const int width = widths[static_cast<size_t>(section)];
      if (header_->sectionSize(section) != width) header_->resizeSection(section, width);
    }
    resizing_ = false;
  }

  bool HeaderTip(QHelpEvent& help) {
    const int section = header_->logicalIndexAt(help.pos());
    if (section < 0 || !model_) return false;
    if (model_->headerData(section, header_->orientation(), Qt::ToolTipRole).isValid())
      return false;
    if (SectionCaptionWidth(header_, section) <= header_->sectionSize(section)) {
      // A whole caption needs none, nor keeps a cut neighbour's.
      QToolTip::hideText();
      return false;
    }
    QToolTip::showText(help.globalPos(), Caption(header_, section), header_);
    return true;
  }

  bool CellTip(QHelpEvent& help) {
    const QModelIndex index = view_->indexAt(help.pos());
    if (!index.isValid() || index.data(Qt::ToolTipRole).isValid()) return false;
    if (CellTextWidth(view_, index) <= header_->sectionSize(index.column())) return false;
    QToolTip::showText(help.globalPos(), index.data(Qt::DisplayRole).toString(), view_);
    return true;
  }

  QPointer<QAbstractItemView> view_;
  QHeaderView* header_;
  CellGrowth growth_;
  QPointer<QAbstractItemModel> model_;
  std::vector<QMetaObject::Connection> modelConnections_;
  std::map<int, int> cellNeed_;
  std::map<int, int> captionNeed_;
  std::map<int, int> own_;
  std::map<int, bool> byHand_;
  bool resizing_ = false;
  bool measurePending_ = false;
};

}  // namespace

int SectionCaptionWidth(const QHeaderView* header, int section) {
  if (!header || Caption(header, section).isEmpty()) return 0;
  return std::max(header->sectionSizeHint(section), 0);
}

int CellTextWidth(const QAbstractItemView* view, const QModelIndex& index) {
  if (!view || !index.isValid() || index.data(Qt::DisplayRole).toString().isEmpty()) return 0;
  // A table drawing its grid gives each cell a pixel less than its column.
  const auto* table = qobject_cast<const QTableView*>(view);
  return view->sizeHintForIndex(index).width() + (table && table->showGrid() ? 1 : 0);
}

void FitColumns(QAbstractItemView* view, QHeaderView* header, CellGrowth growth) {
  if (!view || !header || AreColumnsFitted(header)) return;
  new ColumnFit(view, header, growth);
}

void FixColumnWidth(QHeaderView* header, int section) {
  if (!header) return;
  QVariantList fixed = header->property(kFixedProperty).toList();
  if (!fixed.contains(section)) fixed.append(section);
  header->setProperty(kFixedProperty, fixed);
}

bool IsColumnWidthFixed(const QHeaderView* header, int section) {
  return header && header->property(kFixedProperty).toList().contains(section);
}

bool AreColumnsFitted(const QHeaderView* header) {
  return header && header->findChild<QObject*>(QLatin1String(kFitName),
                                               Qt::FindDirectChildrenOnly) != nullptr;
}

}  // namespace platform
