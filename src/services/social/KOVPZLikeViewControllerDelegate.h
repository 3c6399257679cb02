#pragma once
// What the Plaza like screen tells the one who opened it: a like, an
// unlike, an error, and that it closed. Called on the main thread.

class KOVPZLikeViewControllerDelegate {
 public:
  virtual ~KOVPZLikeViewControllerDelegate() = default;
  virtual void plazaDidLike() = 0;
  virtual void plazaDidUnlike() = 0;
  virtual void plazaLikeError() = 0;
  virtual void plazaViewDidClose() = 0;
};
