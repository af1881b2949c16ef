/*
 * Writes campaign progress so that whole lines, one redrawn bar and one passing text can share a
 * stream. Line and Note call EndBar first, which clears the last line for them. At most one of
 * barShown_ and liveShown_ is set: Live gives way to a bar, and DrawBar overwrites a live text.
 */
#include "cli/progress_display.h"

#include "frontend/text_escape.h"

namespace {
constexpr int kBarWidth = 30;
}

// In "Upload 45 %" the scan runs back from the blank before the sign over "5" and "4" and stops at
// the blank, giving 45. "x45 %" is refused, and *percent is then left untouched.
bool TransferPercent(const std::string& text, int* percent) {
  constexpr const char kEnd[] = " %";
  if (text.size() < 3 || text.compare(text.size() - 2, 2, kEnd) != 0) return false;
  size_t end = text.size() - 2;
  size_t begin = end;
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  // Three digits at most, so stoi cannot overflow.
  if (begin == end || end - begin > 3) return false;
  // The number stands alone: at the start or after the reply's text and a blank.
  if (begin > 0 && text[begin - 1] != ' ') return false;
  int value = std::stoi(text.substr(begin, end - begin));
  if (value > 100) return false;
  *percent = value;
  return true;
}

void CProgressDisplay::EndBar() {
  // A live text is erased, while a bar stays readable and only gets its line feed.
  if (liveShown_) std::fputs("\r\x1b[K", out_);
  liveShown_ = false;
  if (!barShown_) return;
  std::fputs("\n", out_);
  barShown_ = false;
}

void CProgressDisplay::Note(const std::string& text) {
  EndBar();
  std::fprintf(out_, "%s\n", EscapeForTerminal(text).c_str());
  std::fflush(out_);
}

void CProgressDisplay::Live(const std::string& text) {
  if (!terminal_ || barShown_) return;
  std::fprintf(out_, "\r\x1b[K%s", EscapeForTerminal(text).c_str());
  std::fflush(out_);
  liveShown_ = true;
}

void CProgressDisplay::Line(const std::string& address, const std::string& label,
                            const std::string& text) {
  EndBar();
  std::fprintf(out_, "[%s] %s: %s\n", address.c_str(), label.c_str(),
               EscapeForTerminal(text).c_str());
  std::fflush(out_);
}

void CProgressDisplay::Status(const std::string& address, const std::string& posted,
                              const std::string& cell) {
  int percent = 0;
  if (terminal_ && TransferPercent(posted, &percent)) {
    DrawBar(address, percent);
    return;
  }
  Line(address, "Status", cell);
}

void CProgressDisplay::DrawBar(const std::string& address, int percent) {
  // Rounded down: 45 gives 13 '#' and 17 '-', and only 100 fills the bar. A percent outside 0 to
  // 100 would make one of the two counts negative.
  int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  // Carriage return and erase-line: the bar is redrawn on its own line.
  liveShown_ = false;
  std::fprintf(out_, "\r\x1b[K[%s] Upload [%s] %3d %%", address.c_str(), bar.c_str(), percent);
  std::fflush(out_);
  barShown_ = true;
}
