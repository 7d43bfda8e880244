// What a multidrop scores writer sends to its board in one call: the
// library calls in order, with their 8-bit texts and the pauses between
// them, in rows. Made with the output's lock held, run after it is
// released, so nothing here refers to the output's records.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ZanMdpFunctions.h"
#include "platform/types.h"

class MdpBoardPlan {
 public:
  explicit MdpBoardPlan(int port) : port_(port) {}

  // Starts the next row (a line or row of the board); a run may end before
  // any row but the first.
  void BeginRow();
  void SetDigitString(int driver, int column, std::string digits);
  void SetMatrixString(int driver, int column, int font, std::string text, char justification);
  void SetSegment(int driver, int column, int segment, bool on);
  void SetColumnSegments(int driver, int column, unsigned char segments);
  void Pause(DWORD milliseconds);

  size_t Rows() const noexcept { return rows_; }

  // Makes the calls through `mdp` in order, their results unexamined (the
  // board keeps what the library accepted), and each pause through `pause`.
  // Before every row but the first, `stopAsked` may end the run: false then.
  bool Run(const ZanMdpFunctions& mdp, const std::function<void(DWORD)>& pause,
           const std::function<bool()>& stopAsked) const;

 private:
  enum class Kind { Row, DigitString, MatrixString, Segment, ColumnSegments, Pause };
  struct Step {
    Kind kind = Kind::Row;
    int driver = 0;
    int column = 0;
    int value = 0;  // font, segment, column segments or milliseconds
    int on = 0;     // a segment's state; a matrix text's justification
    std::string text;
  };

  int port_;
  size_t rows_ = 0;
  std::vector<Step> steps_;
};
