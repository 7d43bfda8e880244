// The program's grid: a report-style list whose cells it paints itself, with
// per-cell colours, images and check boxes, grid lines, a current cell the
// keyboard moves, a flat header and in-place editors the owner opens.
#pragma once

#include <QDateTime>
#include <QIcon>
#include <QTableView>

#include <functional>
#include <optional>
#include <vector>

#include "CItemData.h"
#include "platform/winuser.h"

class CFlatHdrCtrl;
class CZLGridModel;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;

constexpr DWORD GLO_ROWHEADER = 0x0001;
constexpr DWORD GLO_ROWMARKER = 0x0002;
constexpr DWORD GLO_FULLROWSELECT = 0x0004;
constexpr DWORD GLO_FIRSTCOLUMNSELECTSROW = 0x0008;
constexpr DWORD GLO_EDITABLE = 0x0010;
constexpr DWORD GLO_CHECKBOXES = 0x0020;
constexpr DWORD GLO_NOROWLINES = 0x0040;
constexpr DWORD GLO_NOCOLUMNLINES = 0x0080;
constexpr DWORD GLO_TEXTCALLBACK = 0x0100;
constexpr DWORD GLO_ACTIVATEONFIRSTCLICK = 0x0200;
constexpr DWORD GLO_ENTERKEY = 0x0400;

// Row states reported to OnItemStateSet / OnItemStateChanged.
constexpr UINT GLIS_FOCUSED = 0x1;
constexpr UINT GLIS_SELECTED = 0x2;

class CZLGridListCtrl : public QTableView {
  Q_OBJECT

 public:
  explicit CZLGridListCtrl(QWidget* parent = nullptr, int extraRowHeight = 4);
  ~CZLGridListCtrl() override;

  // ---- Settings --------------------------------------------------------------------
  void SetOptions(DWORD options);
  DWORD Options() const { return options_; }
  void SetExtraRowHeight(int extra);
  int ExtraRowHeight() const { return extraRowHeight_; }
  void SetBkColor(COLORREF color);
  COLORREF GetBkColor() const { return bkColor_; }
  void SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return textColor_; }
  void SetShowSelectionAlways(bool always);
  void SetImageList(std::vector<QIcon> icons);
  const std::vector<QIcon>& ImageList() const { return images_; }
  CFlatHdrCtrl* Header() const { return header_; }
  int CurrentColumn() const { return currentColumn_; }
  int SelectedColumn() const { return selectedColumn_; }

  // ---- Columns ---------------------------------------------------------------------
  int InsertColumn(int index, const QString& caption, int format = LVCFMT_LEFT, int width = -1);
  void DeleteAllColumns();
  int GetColumnCount() const;
  int GetColumnFormat(int column) const;
  // A width in pixels, or LVSCW_AUTOSIZE_USEHEADER: the last column fills the rest.
  bool SetColumnWidth(int column, int width);
  int GetColumnWidth(int column) const;
  // Qt alignment flags for the column's text; left for a negative column.
  Qt::Alignment GetColumnAlignment(int column) const;

  // ---- Rows ------------------------------------------------------------------------
  int InsertItem(int index, const QString& text, int image = -1);
  bool SetItemText(int row, int column, const QString& text);
  QString GetItemText(int row, int column) const;
  bool DeleteItem(int row);
  void DeleteAllItems();
  int GetItemCount() const;
  // Selects the row alone and gives it the focus.
  void SelectRow(int row);
  void RedrawItems(int first, int last);
  QRect GetCellRect(int row, int column) const;  // the cell's label rectangle
  struct HitTestInfo {
    int row = -1;
    int column = -1;
    UINT flags = LVHT_NOWHERE;
  };
  HitTestInfo HitTest(const QPoint& point) const;

  int GetSelectedRow() const;
  int GetFocusedRow() const;
  int GetColumnAtPoint(int row, const QPoint& point) const;
  bool IsCellSelected(int row, int column) const;

  // ---- Cell records ----------------------------------------------------------------
  // A negative row means every row, a negative column every column; cells
  // without a record are skipped.
  void SetCellImage(int row, int column, int image);
  void SetCellTextColor(int row, int column, COLORREF color);
  void SetCellBkColor(int row, int column, COLORREF color);
  int GetCellImage(int row, int column) const;
  COLORREF GetCellTextColor(int row, int column) const;
  COLORREF GetCellBkColor(int row, int column) const;
  COLORREF GetCellSelTextColor(int row, int column) const;
  COLORREF GetCellSelBkColor(int row, int column) const;
  BOOL SetRowData(int row, LPARAM value);
  LPARAM GetRowData(int row) const;
  QString GetCellTextCopy(int row, int column);
  void SetHeaderBkColor(COLORREF color);
  void SetHeaderTextColor(COLORREF color);

  // ---- Overridable operations ------------------------------------------------------
  virtual QComboBox* CreateComboEditor(int row, int column, DWORD extraStyle,
                                       const std::vector<QString>& items, int dropWidth);
  virtual QLineEdit* CreateEditEditor(int row, int column, DWORD extraStyle, const QString& text,
                                      int width);
  virtual QLineEdit* CreateSpinEditor(int row, int column, DWORD extraStyle, int minimum,
                                      int maximum, const QString& text, int width);
  virtual QPushButton* CreateButtonEditor(int row, int column, DWORD extraStyle,
                                          const QString& caption, int width, int controlId);
  virtual QDateTimeEdit* CreateDateTimeEditor(int row, int column, DWORD extraStyle,
                                              const QDateTime& value, const QString& format,
                                              int width);
  virtual QString GetCellText(int row, int column);
  virtual void EnsureCellVisible(int row, int column);
  virtual void OnCellActivate(int row, int column);
  virtual void OnEndCellEdit(int row, int column, const std::optional<QString>& text);
  // `value`: the drop-down's selected index, or a date's year (low 16 bits)
  // and month (high 16 bits); 0 otherwise.
  virtual void OnEndCellEditEx(int row, int column, const std::optional<QString>& text,
                               int length, LPARAM value);
  virtual void OnColumnClick(int column);
  virtual void OnItemStateChanged(int row, int column, UINT oldState, UINT newState);
  virtual void OnItemStateSet(int row, int column, UINT newState);
  virtual void OnItemChanged(int row, int column);
  virtual void DrawCell(QPainter& painter, int row, int column, const QRect& rect);
  virtual void DrawCellBackground(QPainter& painter, int row, int column, const QRect& rect,
                                  bool selected);
  virtual void DrawCellContent(QPainter& painter, int row, int column, const QRect& rect,
                               bool selected);
  virtual void DrawCellFocus(QPainter& painter, int row);

  // ---- Drawing rules ---------------------------------------------------------------
  struct GridLines {
    bool bottom = false;
    bool right = false;
  };
  static GridLines CellGridLines(DWORD options, bool lastRow, bool lastColumn);
  // -1: not a check box (text); 0 unchecked; 1 checked.
  static int CheckBoxState(DWORD options, const QString& text);
  static QRect CheckBoxRect(const QRect& cell);
  static QRect TextRect(const QRect& cell, int spaceWidth);
  static QRect FocusRect(const QRect& bounds);
  // The tooltip for a text of `textWidth` pixels in a cell or section of
  // `cellWidth`: the text cut to 80 characters, or empty for none.
  static QString TooltipFor(const QString& text, int textWidth, int cellWidth);

  // Called by the in-place editors when they end.
  void EndCellEdit(int row, int column, const std::optional<QString>& text, LPARAM value);
  // Called by the header when a pressed section is released.
  void HeaderColumnClicked(int column);

 Q_SIGNALS:
  void gridClicked(int row, int column);
  void gridRightClicked(int row, int column);
  void gridDoubleClicked(int row, int column);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void selectionChanged(const QItemSelection& selected,
                        const QItemSelection& deselected) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  // Runs the item-changed notification for a cell whose image or text changed.
  virtual void NotifyItemChanged(int row, int column);

  CZLGridModel* Model() const { return model_; }

 private:
  // Moves the current cell one column; false when there is nowhere to go.
  bool MoveCell(bool right);
  void ForEachCell(int row, int column, const std::function<void(int, int, CSubItemData&)>& f);
  const CSubItemData* Cell(int row, int column) const;
  void UpdateRowHeight();
  void ApplyAutosize();
  bool CanEdit() const { return (options_ & GLO_EDITABLE) != 0; }
  QRect EditorRect(int row, int column, int width) const;
  void ApplyColors();

  CZLGridModel* model_ = nullptr;
  CFlatHdrCtrl* header_ = nullptr;
  DWORD options_ = 0;
  int extraRowHeight_ = 4;
  int currentColumn_ = -1;
  int selectedColumn_ = -1;
  int autosizeColumn_ = -1;
  bool showSelectionAlways_ = false;
  COLORREF bkColor_;
  COLORREF textColor_;
  COLORREF defSelBk_;
  COLORREF defSelText_;
  COLORREF defText_;
  COLORREF defBk_;
  COLORREF gridLine_;
  std::vector<QIcon> images_;
};
