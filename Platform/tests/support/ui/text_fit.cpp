/*
 * Walks the widgets under a root and collects one line of text for each place where a text does
 * not fit, a control runs past its parent or two siblings overlap. TextFitFaults drives it: a pass
 * over the shown descendants runs the text, edge and column checks and gathers the plain
 * containers, then a second pass compares the direct children of each container. The checks share
 * just the fault vector they append to, so overlaps come last in the answer. Measurements use the
 * geometry at the time of the call, so the layout has to be settled before it.
 */
#include "text_fit.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

#include "platform/qt_columns.h"
#include "platform/qt_dialogs.h"

namespace platform::test {
namespace {

// The text as drawn: a lone '&' marks the mnemonic, "&&" shows one.
QString Shown(QString text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skipping the '&' and taking the next character unseen serves both cases: "Save &As" gives
    // "Save As" and "R&&D" gives "R&D". An '&' at the very end has nothing to mark and is kept.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

std::string Describe(const QString& window, const QWidget& control, const QString& text) {
  const int id = ControlId(&control);
  // An id of 0 counts as none, and the class name stands in for it.
  const QString who =
      id != 0 ? QString::number(id) : QString::fromLatin1(control.metaObject()->className());
  // The three-argument arg() fills the places in one pass, so a "%1" inside a control's own text
  // is not replaced in turn.
  return QStringLiteral("%1: control %2 \"%3\"").arg(window, who, text).toStdString();
}

// The advance of the widest line, as horizontalAdvance does not break a text at its newlines. An
// empty text gives 0.
int LongestLine(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(u'\n'))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

// Controls a view or a compound widget places for itself are not the
// dialog's.
bool InsideAView(const QWidget* widget, const QWidget* root) {
  // The walk starts at the parent and stops short of the root, so a view is not inside itself, and
  // a root that is a scroll area does not hide its controls from the checks.
  for (const QWidget* w = widget->parentWidget(); w && w != root; w = w->parentWidget())
    if (qobject_cast<const QAbstractScrollArea*>(w)) return true;
  return false;
}

// Measures one label, group box or button by its class and returns early for the rest. Labels are
// held against their contents rectangle, the others against the whole widget with an allowance for
// the parts drawn beside the text.
void CheckText(const QString& window, QWidget& control, std::vector<std::string>& faults) {
  const QFontMetrics metrics(control.font());
  const QRect box = control.contentsRect();
  // The message quotes the text as it was set, '&' included, though the measuring uses the drawn
  // one.
  auto fault = [&](const QString& text, int need, int have, const char* what) {
    faults.push_back(Describe(window, control, text) + " needs " + std::to_string(need) + " px " +
                     what + ", has " + std::to_string(have));
  };
  if (auto* label = qobject_cast<QLabel*>(&control)) {
    // Rich text is left out, since plain font metrics would measure its tags as letters.
    const QString text = label->text();
    if (text.isEmpty() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
      return;
    // QLabel treats '&' as a mnemonic mark only when it has a buddy; without one the character is
    // drawn and takes up width.
    const QString shown = label->buddy() ? Shown(text) : text;
    // The margin lies on both sides, the indent on one. A negative indent, QLabel's default, adds
    // nothing here.
    const int margin = 2 * label->margin() + label->indent() * (label->indent() > 0 ? 1 : 0);
    if (label->wordWrap()) {
      // The 100000 px height keeps the rectangle from limiting the wrapped text, so the result is
      // the height the text wants at this width. The width is held to at least 1 in case the
      // margins use up the box.
      const QRect needed = metrics.boundingRect(
          QRect(0, 0, std::max(box.width() - margin, 1), 100000), Qt::TextWordWrap, shown);
      if (needed.height() > box.height()) fault(text, needed.height(), box.height(), "high");
      return;
    }
    const int width = LongestLine(metrics, shown) + margin;
    if (width > box.width()) fault(text, width, box.width(), "wide");
    const int height = metrics.height() * static_cast<int>(shown.count(u'\n') + 1);
    if (height > box.height()) fault(text, height, box.height(), "high");
    return;
  }
  if (auto* group = qobject_cast<QGroupBox*>(&control)) {
    const QString shown = Shown(group->title());
    if (shown.isEmpty()) return;
    // One average character on each side stands for the room around the title.
    const int width = metrics.horizontalAdvance(shown) + 2 * metrics.averageCharWidth();
    if (width > control.width()) fault(group->title(), width, control.width(), "wide");
    return;
  }
  auto* button = qobject_cast<QAbstractButton*>(&control);
  // Tool buttons are not measured.
  if (!button || qobject_cast<QToolButton*>(button)) return;
  const QString shown = Shown(button->text());
  if (shown.isEmpty()) return;
  int width = LongestLine(metrics, shown);
  // The style gives the size of the indicator and its gap, so the allowance follows the style the
  // control is drawn with. For a push button with an 80 px text and a 2 px frame it comes to 80 +
  // 2 * 2 + 2 = 86 px, and a 16 px icon raises that to 106.
  QStyle* style = control.style();
  if (qobject_cast<QCheckBox*>(button)) {
    width += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &control) +
             style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &control);
  } else if (qobject_cast<QRadioButton*>(button)) {
    width += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, &control) +
             style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, &control);
  } else {
    // A push button's text keeps clear of its frame.
    width += 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &control) + 2;
    if (!button->icon().isNull()) width += button->iconSize().width() + 4;
  }
  if (width > control.width()) fault(button->text(), width, control.width(), "wide");
  if (metrics.height() > control.height())
    fault(button->text(), metrics.height(), control.height(), "high");
}

// Visibility is asked relative to the root, so the check also works on a dialog that was never
// shown. Child windows are left out because their position is not within the parent, and a widget
// without area has nothing to compare.
bool Shows(const QWidget* widget, const QWidget* root) {
  return widget->isVisibleTo(root) && !widget->isWindow() && widget->width() > 0 &&
         widget->height() > 0;
}

// A group box frames the controls over it, and so does a tab control whose
// pages' controls are the dialog's own; a bare frame draws a line or a box
// around others.
bool Frames(const QWidget* widget, const std::vector<int>& framingIds) {
  if (std::find(framingIds.begin(), framingIds.end(), ControlId(widget)) != framingIds.end())
    return true;
  // The class name is compared exactly because QLabel and the scroll areas derive from QFrame too:
  // a qobject_cast to QFrame would exempt them from the overlap check.
  return qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QTabWidget*>(widget) ||
         QString::fromLatin1(widget->metaObject()->className()) == u"QFrame";
}

QString TextOf(const QWidget* widget) {
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  return QString();
}

// Compares the direct children of one parent, whose geometries share that parent's coordinates;
// deeper levels are covered by calling it for each container.
void CheckOverlaps(const QString& window, QWidget& parent, const QWidget* root,
                   const std::vector<int>& framingIds, std::vector<std::string>& faults) {
  std::vector<QWidget*> siblings;
  for (QObject* child : parent.children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // A size grip sits in the window's corner over whatever is there.
    if (widget && Shows(widget, root) && !Frames(widget, framingIds) &&
        !qobject_cast<QSizeGrip*>(widget))
      siblings.push_back(widget);
  }
  for (size_t i = 0; i < siblings.size(); ++i) {
    // Starting at i + 1 takes each pair once. Controls that merely touch share no pixel: one at x
    // 0 and 100 wide beside one at x 100 gives an empty intersection, while x 95 gives an overlap
    // 5 px wide.
    for (size_t j = i + 1; j < siblings.size(); ++j) {
      const QRect common = siblings[i]->geometry().intersected(siblings[j]->geometry());
      if (common.isEmpty()) continue;
      // The substr drops the second "window: " prefix. Its length is taken from the UTF-8 form, as
      // that is what Describe returns: for "Login" it cuts 5 + 2 bytes.
      faults.push_back(Describe(window, *siblings[i], TextOf(siblings[i])) + " overlaps " +
                       Describe(window, *siblings[j], TextOf(siblings[j]))
                           .substr(window.toStdString().size() + 2) +
                       " by " + std::to_string(common.width()) + "x" +
                       std::to_string(common.height()) + " px");
    }
  }
}

// A list's column shows its whole caption, and the cells of its first row
// (a typical one) their whole texts; a column whose width is fixed elides
// them with a tooltip instead.
void CheckColumns(const QString& window, QAbstractItemView& view, std::vector<std::string>& faults) {
  QHeaderView* header = nullptr;
  if (auto* table = qobject_cast<QTableView*>(&view)) header = table->horizontalHeader();
  else if (auto* tree = qobject_cast<QTreeView*>(&view)) header = tree->header();
  QAbstractItemModel* model = view.model();
  // A view that is neither a table nor a tree leaves the header null and has no columns to check.
  if (!header || header->isHidden() || !model) return;
  const std::string who = Describe(window, view, QString());
  for (int section = 0; section < header->count(); ++section) {
    const int width = header->sectionSize(section);
    if (header->isSectionHidden(section) || width <= 0) continue;
    // Elision is accepted only when both hold, the fixed width and the fitted header; otherwise a
    // short column is a fault.
    const bool elides = platform::IsColumnWidthFixed(header, section) &&
                        platform::AreColumnsFitted(header);
    const QString caption = model->headerData(section, Qt::Horizontal).toString();
    const int need = platform::SectionCaptionWidth(header, section);
    if (!elides && need > width) {
      faults.push_back(who + " column " + std::to_string(section) + " \"" + caption.toStdString() +
                       "\" needs " + std::to_string(need) + " px wide, has " + std::to_string(width));
    }
    // Cells are measured in tables alone, and an empty table has no first row to measure.
    if (elides || !qobject_cast<QTableView*>(&view) || model->rowCount() == 0) continue;
    const QModelIndex cell = model->index(0, section);
    const int cellNeed = platform::CellTextWidth(&view, cell);
    if (cellNeed > width) {
      faults.push_back(who + " cell 0," + std::to_string(section) + " \"" +
                       cell.data().toString().toStdString() + "\" needs " +
                       std::to_string(cellNeed) + " px wide, has " + std::to_string(width));
    }
  }
}

// A control lies inside the window or container that holds it: one that
// runs past its edge loses what lies beyond.
void CheckInside(const QString& window, QWidget& control, std::vector<std::string>& faults) {
  const QWidget* parent = control.parentWidget();
  if (!parent) return;
  // The geometry is in the parent's coordinates, as is rect(), which starts at 0,0. In a parent
  // 200 px wide, a control at x 150 and 60 wide ends at 209, past the last pixel at 199.
  if (parent->rect().contains(control.geometry())) return;
  const QRect place = control.geometry();
  faults.push_back(Describe(window, control, TextOf(&control)) + " at " +
                   std::to_string(place.x()) + "," + std::to_string(place.y()) + " " +
                   std::to_string(place.width()) + "x" + std::to_string(place.height()) +
                   " runs past its parent's " + std::to_string(parent->width()) + "x" +
                   std::to_string(parent->height()));
}

}  // namespace

std::vector<std::string> TextFitFaults(QWidget& root, const QString& window,
                                       const std::vector<int>& framingIds) {
  std::vector<std::string> faults;
  // findChildren does not return the root itself, so it is entered here to have its own children
  // compared.
  std::vector<QWidget*> containers{&root};
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    // The root is passed on so that visibility and nesting are judged from it, not from the
    // screen.
    if (!Shows(widget, &root) || InsideAView(widget, &root)) continue;
    CheckText(window, *widget, faults);
    CheckInside(window, *widget, faults);
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) CheckColumns(window, *view, faults);
    // Compound controls place their own parts; only plain containers hold
    // the dialog's controls.
    if (!widget->children().isEmpty() && !qobject_cast<QAbstractScrollArea*>(widget) &&
        !qobject_cast<QAbstractButton*>(widget) && !widget->inherits("QComboBox") &&
        !widget->inherits("QAbstractSpinBox") && !widget->inherits("QTabWidget") &&
        !widget->inherits("QLineEdit") && !widget->inherits("QTabBar"))
      containers.push_back(widget);
  }
  for (QWidget* container : containers)
    CheckOverlaps(window, *container, &root, framingIds, faults);
  return faults;
}

}  // namespace platform::test
