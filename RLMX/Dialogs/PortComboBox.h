// The Diagnostics page's port field. Its lines are padded into columns for
// the fixed font; the field and its list show them without the padding's
// trailing blanks (which the eliding would mark with "..."), and the list
// opens with at most its own rows, as many as fit on the window's screen
// below the field (above it when a useful part of the list fits only there).
#pragma once

#include <QComboBox>

class PortComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit PortComboBox(QWidget* parent = nullptr);

  // How many rows the list opens with: its rows, at most as many as fit
  // below the field on its screen, or above it when below holds too few.
  int RowsToShow() const;

  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
