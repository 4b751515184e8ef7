// The queue: the uploads waiting and, for those from the first not taken on, the
// decisions of the last search, which a removal tried makes stale.
#include "dupes/upload_queue.h"

#include <utility>

namespace morvelix {

UploadQueue::UploadQueue(FileServices& files, const Policy& policy, std::size_t most_uploads,
                         std::size_t most_bytes)
    : files_(files), policy_(policy), most_uploads_(most_uploads), most_bytes_(most_bytes) {}

bool UploadQueue::add(UploadEntry upload) {
  bytes_ += upload.full_path.size();
  waiting_.push_back(std::move(upload));
  // Keeps decisions_ index for index with waiting_; a path with a dot component keeps this empty
  // slot.
  decisions_.emplace_back();
  return waiting_.size() < most_uploads_ && bytes_ < most_bytes_;
}

std::optional<QueuedUpload> UploadQueue::take(const UserCounters& counters) {
  // Entries taken stay in waiting_, moved from, and still count in bytes_; only a take() that
  // finds none waiting gives the room back.
  if (empty()) {
    waiting_.clear();
    decisions_.clear();
    bytes_ = 0;
    next_ = decided_end_ = 0;
    return std::nullopt;
  }
  if (next_ >= decided_end_) {
    std::vector<const UploadEntry*> to_decide;
    std::vector<std::size_t> decided_at;
    for (std::size_t i = next_; i < waiting_.size(); ++i) {
      // Skipped paths shift the positions: with the second of three skipped, decided_at is {0, 2},
      // so the second decision goes to slot 2.
      if (has_dot_component(waiting_[i].full_path)) continue;
      to_decide.push_back(&waiting_[i]);
      decided_at.push_back(i);
    }
    std::vector<std::optional<UploadDecision>> decisions =
        decide_all(files_, to_decide, counters, policy_, search_);
    for (std::size_t i = 0; i < decisions.size(); ++i) {
      decisions_[decided_at[i]] = std::move(decisions[i]);
    }
    // Uploads added later lie past this end, so they get a search of their own once next_ reaches
    // them.
    decided_end_ = waiting_.size();
  }
  // Read before the move below empties the path.
  const bool is_upload = !has_dot_component(waiting_[next_].full_path);
  QueuedUpload taken{.upload = std::move(waiting_[next_]),
                     .is_upload = is_upload,
                     .decision = std::move(decisions_[next_])};
  ++next_;
  return taken;
}

}  // namespace morvelix
