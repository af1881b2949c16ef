#pragma once

#include <cstdio>
#include <string>

// The live lines of a campaign, on standard error beside the data. On a terminal the transfer's
// percentage texts drive one progress bar that is redrawn in place; elsewhere every text is a line
// of its own, for logs and scripts.
class CProgressDisplay {
 public:
  CProgressDisplay(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  // One line about a device: "[address] label: text". Texts are escaped.
  void Line(const std::string& address, const std::string& label, const std::string& text);
  // A Status text as posted, and the cell it produced.
  void Status(const std::string& address, const std::string& posted, const std::string& cell);
  // A line of its own about the whole campaign.
  void Note(const std::string& text);
  // A text redrawn in place on a terminal (the one-second tick), never over
  // a bar that is drawn; elsewhere nothing, so logs keep to the steps.
  void Live(const std::string& text);
  // Ends a bar that is drawn, so later output starts on a line of its own.
  void EndBar();

 private:
  void DrawBar(const std::string& address, int percent);

  FILE* out_;
  bool terminal_;
  bool barShown_ = false;
  bool liveShown_ = false;  // a Live text stands on the last line, to be erased
};

// The percentage at the end of a transfer text ("<text> NN %"). False for
// any other text.
bool TransferPercent(const std::string& text, int* percent);
