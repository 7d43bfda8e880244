/*
 * Records a board page as a list of steps and replays it later against the library. The setters
 * only append, so nothing reaches the port until Run walks the list in the order it was built. Run
 * is const and leaves the list in place. Row markers send nothing; they are the points where a run
 * may stop.
 */
#include "MdpBoardPlan.h"

#include <utility>

void MdpBoardPlan::BeginRow() {
  // A default Step already has Kind::Row.
  steps_.push_back(Step{});
  ++rows_;
}

void MdpBoardPlan::SetDigitString(int driver, int column, std::string digits) {
  steps_.push_back({Kind::DigitString, driver, column, 0, 0, std::move(digits)});
}

void MdpBoardPlan::SetMatrixString(int driver, int column, int font, std::string text,
                                   char justification) {
  // The justification character travels in the int field `on`; Run casts it back to char.
  steps_.push_back({Kind::MatrixString, driver, column, font, justification, std::move(text)});
}

void MdpBoardPlan::SetSegment(int driver, int column, int segment, bool on) {
  steps_.push_back({Kind::Segment, driver, column, segment, on ? 1 : 0, std::string()});
}

void MdpBoardPlan::SetColumnSegments(int driver, int column, unsigned char segments) {
  steps_.push_back({Kind::ColumnSegments, driver, column, segments, 0, std::string()});
}

void MdpBoardPlan::Pause(DWORD milliseconds) {
  steps_.push_back({Kind::Pause, 0, 0, static_cast<int>(milliseconds), 0, std::string()});
}

bool MdpBoardPlan::Run(const ZanMdpFunctions& mdp, const std::function<void(DWORD)>& pause,
                       const std::function<bool()>& stopAsked) const {
  bool firstRow = true;
  for (const Step& step : steps_) {
    switch (step.kind) {
      case Kind::Row:
        // The first row goes out without asking. A stop leaves the rows already sent on the board.
        // An empty stopAsked means the run cannot be stopped.
        if (!firstRow && stopAsked && stopAsked()) return false;
        firstRow = false;
        break;
      case Kind::DigitString:
        CallZanMdp(mdp.SetDigitString, port_, step.driver, step.column, step.text.c_str());
        break;
      case Kind::MatrixString:
        CallZanMdp(mdp.SetMatrixString, port_, step.driver, step.column, step.value,
                   step.text.c_str(), static_cast<char>(step.on));
        break;
      case Kind::Segment:
        CallZanMdp(mdp.SetSegment, port_, step.driver, step.column, step.value, step.on);
        break;
      case Kind::ColumnSegments:
        CallZanMdp(mdp.SetColumnSegments, port_, step.driver, step.column,
                   static_cast<unsigned char>(step.value));
        break;
      case Kind::Pause:
        if (pause) pause(static_cast<DWORD>(step.value));
        break;
    }
  }
  return true;
}
