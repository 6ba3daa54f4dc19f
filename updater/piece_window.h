// The text of one localizer pass (updater/localizer.h) as the search sees
// it: cut into pieces at the suffix byte, with the window of the pieces the
// search still looks at, and the rewrites made so far, which each piece
// gets when the search reaches it and every piece when the pass ends. So a
// pass takes time about linear in the length of the text and the number of
// references: only where a rewrite makes a later reference occur is a
// piece searched again for each rewrite.
//
// A one-byte suffix cuts the text: a reference runs to the next suffix
// byte, so it holds none, and none of its occurrences crosses one; a
// longer (or empty) suffix leaves the text one piece, which is then
// rewritten whole for every reference.
//
// Thread: one pass on one thread; the cancel flag may be set from any
// thread, and is looked at while the rewrites are applied.
#ifndef TALVENNA_UPDATER_PIECE_WINDOW_H_
#define TALVENNA_UPDATER_PIECE_WINDOW_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class PieceWindow {
 public:
  // The window over `text` cut at `suffix`, holding its first piece.
  // `cancel` may be null; it must outlive the window.
  PieceWindow(const std::string& text, std::string suffix,
              const std::atomic<bool>* cancel = nullptr);
  ~PieceWindow();
  PieceWindow(const PieceWindow&) = delete;
  PieceWindow& operator=(const PieceWindow&) = delete;

  // The pieces from the one the search is in to the last one taken,
  // joined by the suffix; every rewrite made is in them.
  const std::string& text() const { return window_; }

  enum class Grow { kMore, kEnd, kCancelled };
  // Drops the first `drop` bytes of the window, which the search is done
  // with, and appends the suffix and the next piece with the rewrites made
  // so far: kMore; kEnd, the window unchanged, after the last piece;
  // kCancelled when the flag was seen.
  Grow Slide(size_t drop);

  // Rewrites every occurrence of `reference` by `local_path` (nothing when
  // they are the same), whose suffix stands at `end` in the window: the
  // last piece at once, on either side of the suffix apart, the pieces
  // ahead as they are reached and those behind at Join. The window becomes
  // the last piece, preceded by the suffix when it was the one joining it
  // to the piece before; returns where the suffix stands in it now.
  size_t Rewrite(const std::string& reference, const std::string& local_path,
                 size_t end);

  // Sets `text` to every piece with every rewrite made, joined by the
  // suffix; false, with `text` unchanged, when the flag was seen.
  bool Join(std::string& text);

 private:
  class Rewrites;

  const std::string suffix_;
  const std::atomic<bool>* const cancel_;
  std::vector<std::string> pieces_;
  std::vector<size_t> versions_;  // how many rewrites each piece has had
  std::unique_ptr<Rewrites> rewrites_;
  std::string window_;
  size_t last_ = 0;        // the last piece in the window, fully rewritten
  size_t last_start_ = 0;  // where it starts in the window
};

#endif  // TALVENNA_UPDATER_PIECE_WINDOW_H_
