// CGridListCtrl: turns a table view that a page's dialog holds into the
// drivers' small editable grid. The grid is a plain object that outlives the
// dialogs: SubclassWindow binds it to the view of the dialog shown now
// (installing its own model, its delegate and an event filter), and it
// forgets the view when the view goes. Unbound, every operation answers 0,
// -1 or an empty text. Page kind, flags and options survive a rebind; rows
// and columns belong to the view's model and go with it.
//
// The grid keeps one current cell painted in its own colours, moves it with
// the mouse only (the keyboard moves nothing), and opens an in-place edit or
// drop-down editor over a cell; an editor commits when it loses the focus,
// and Enter in the edit editor commits too. What an edit means is left to
// the virtual EditCell and OnCellChanged of derived grids.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QVariant>

#include <optional>
#include <vector>

#include "platform/types.h"
#include "platform/winuser.h"

class CGridListModel;

class CGridListCtrl : public QObject {
  Q_OBJECT

 public:
  // Cell texts are read at most this long (pages rely on the cut).
  static constexpr int kMaxCellText = 260;
  // Option bit 0: cells reading "true" or "false" are check boxes.
  static constexpr DWORD kCheckBoxCells = 0x1;

  static constexpr COLORREF kCurrentBackground = RGB(10, 36, 106);
  static constexpr COLORREF kCurrentText = RGB(255, 255, 255);
  static constexpr COLORREF kCellBackground = RGB(255, 255, 255);
  static constexpr COLORREF kCellText = RGB(0, 0, 0);

  explicit CGridListCtrl(QObject* parent = nullptr);
  ~CGridListCtrl() override;

  // Binds the grid to `view` (its control id as object name); a view bound
  // before is let go. False for a null view.
  bool SubclassWindow(QTableView* view);
  // The bound view; null once it is gone (or going).
  QTableView* View() const { return qobject_cast<QTableView*>(viewObject_.data()); }
  bool IsBound() const { return View() != nullptr; }

  // ---- State and options ----
  int CurrentRow() const { return currentRow_; }
  int CurrentColumn() const { return currentColumn_; }
  // The owner empties the list: the current row becomes -1.
  void SetCurrentRow(int row) { currentRow_ = row; }
  void SetRowHeader(bool rowHeader);
  bool RowHeader() const { return rowHeader_; }
  void SetOptions(DWORD options);
  DWORD Options() const { return options_; }
  // LVS_EX_GRIDLINES, LVS_EX_FULLROWSELECT, LVS_EX_ONECLICKACTIVATE; every
  // bit replaced.
  void SetExtendedStyle(DWORD style);
  DWORD ExtendedStyle() const { return extendedStyle_; }

  // ---- Columns and rows ----
  int GetItemCount() const;
  // -1 unbound.
  int GetColumnCount() const;
  // 1 when bound, 0 without a view.
  int InsertColumn(int index, const QString& caption, int format, int width);
  // From the last to the first; 1 when all went (or there were none).
  int DeleteAllColumns();
  // An index outside 0 ... count appends; the new row's item data is 0.
  // The new row's index, -1 unbound.
  int InsertItem(int index, const QString& text);
  struct Item {
    int row = 0;
    int column = 0;
    std::optional<QString> text;
    std::optional<LPARAM> data;
    std::optional<bool> selected;
  };
  int SetItem(const Item& item);
  int SetItemText(int row, int column, const QString& text);
  // Both read at most kMaxCellText characters; the grid keeps whole texts.
  QString GetItemText(int row, int column) const;
  QString GetCellText(int row, int column) const;
  LPARAM GetItemData(int row) const;
  bool SetItemData(int row, LPARAM data);
  // LVIS_SELECTED in `mask`: selects or deselects the row.
  int SetItemState(int row, UINT state, UINT mask);
  bool IsItemSelected(int row) const;
  // Appends the selected rows in ascending order.
  void GetSelectedItems(std::vector<int>& rows) const;
  bool DeleteItem(int row);
  void DeleteAllItems();
  // The first row after `start` (-1: from the first) whose item data is
  // `value`; -1 when none.
  int FindItemByData(LPARAM value, int start) const;

  // ---- Stored values and edited cells ----
  // The value the page filled the cell from; answered by GetCellStoredValue
  // while the cell is not edited. A cell counts as edited while it shows
  // another text than the one it was filled with.
  void SetCellStoredValue(int row, int column, const QString& value);
  std::optional<QString> GetCellStoredValue(int row, int column) const;
  // Whether the fill gave the cell a stored value, edited since or not: the
  // row shows a stored record (a row added on the page has none).
  bool HasCellStoredValue(int row, int column) const;
  bool IsCellEdited(int row, int column) const;
  void SetCellEdited(int row, int column, bool edited);
  // The key of the drop-down entry the operator chose for the cell (a team's
  // TMID), kept until the cell's text is set again or its stored value is.
  void SetCellChosenId(int row, int column, const QString& id);
  std::optional<QString> GetCellChosenId(int row, int column) const;

  // ---- The current cell and the editors ----
  bool SelectCell(int row, int column);
  void EnsureCellVisible(int row, int column);
  // The edit editor over the cell holding its text, all of it selected and
  // focused; `styles` replace the ones the previous call added (ES_RIGHT).
  // The caller sets the length limit. Null unbound.
  QLineEdit* BeginEditCell(int row, int column, DWORD styles);
  // A new drop-down list over the cell, focused; the caller adds the items
  // and the selection. Null unbound.
  QComboBox* BeginComboCell(int row, int column);
  QLineEdit* EditEditor() const { return Edit(); }
  QComboBox* ComboEditor() const { return Combo(); }

  // Asked to edit a cell. Default: with option bit 0, "true" becomes
  // "FALSE" and "false" "TRUE" (any case), then OnCellChanged.
  virtual void EditCell(int row, int column);
  // An editor finished with `text`. Default: nothing.
  virtual void OnCellChanged(int row, int column, const QString& text);
  // A drop-down editor finished with the entry `text` whose item data is
  // `key` (invalid for a list without keys). Default: OnCellChanged.
  virtual void OnCellChosen(int row, int column, const QString& text, const QVariant& key);

  // ---- Drawing rules (pure) ----
  struct CellColours {
    bool header = false;  // drawn as a row-header button; colours unused
    COLORREF background = kCellBackground;
    COLORREF text = kCellText;
  };
  static CellColours ColoursFor(bool rowHeader, bool current, int column);
  // -1: no check box; 0 unchecked; 1 checked.
  static int CheckBoxState(DWORD options, const QString& text);
  // The outline of a check box in `cell` (right and bottom exclusive), the
  // closed path from (cx - 6, cy - 6) round to itself.
  static std::vector<QPoint> CheckBoxOutline(const RECT& cell);
  // The tick: seven vertical strokes of 3 pixels, as (x, y from, y to).
  struct Stroke {
    int x;
    int top;
    int bottom;
    friend bool operator==(const Stroke&, const Stroke&) = default;
  };
  static std::vector<Stroke> TickStrokes(const RECT& cell);
  // The raised button of a row-header cell.
  static RECT RowHeaderRect(const RECT& cell);

 Q_SIGNALS:
  void currentCellChanged(int row, int column);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  CGridListModel* Model() const;

 private:
  struct Hit {
    int row = -1;
    int column = -1;
  };
  Hit HitTest(const QPoint& viewportPoint) const;
  bool OnMousePress(QEvent* event, bool doubleClick);
  bool OnViewKey(QEvent* event);
  bool OnEditKey(QEvent* event);
  void CommitEdit();
  void CommitCombo();
  void RepaintCell(int row, int column);
  void Unbind();

  // Widgets are held as objects and cast on use, so that a widget in its
  // destructor (whose events still pass the filter) is never taken for a
  // live one.
  QLineEdit* Edit() const { return qobject_cast<QLineEdit*>(editObject_.data()); }
  QComboBox* Combo() const { return qobject_cast<QComboBox*>(comboObject_.data()); }

  QPointer<QObject> viewObject_;
  QPointer<CGridListModel> model_;
  QPointer<QObject> editObject_;
  QPointer<QObject> comboObject_;
  int currentRow_ = -1;
  int currentColumn_ = -1;
  bool rowHeader_ = false;
  DWORD options_ = 0;
  DWORD extendedStyle_ = 0;
  DWORD addedEditStyles_ = 0;
  bool passingClick_ = false;
  bool committing_ = false;
};
