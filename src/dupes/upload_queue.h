// The uploads read from the log ahead of the one in hand, so that the areas are searched
// once for several of them. They are taken in log order, each with its decision, made on
// the areas as they are after every removal tried before it: once a removal has been
// tried, the uploads after it are decided again when the next one is taken.
#ifndef MORVELIX_DUPES_UPLOAD_QUEUE_H_
#define MORVELIX_DUPES_UPLOAD_QUEUE_H_

#include <cstddef>
#include <optional>
#include <vector>

#include "data/file_services.h"
#include "data/host_records.h"
#include "dupes/decision.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"

namespace morvelix {

// At most this many uploads wait, and at most this many bytes of their paths.
inline constexpr std::size_t kUploadsReadAhead = 1024;
inline constexpr std::size_t kBytesReadAhead = std::size_t{256} << 10;

// An upload taken from the queue.
struct QueuedUpload {
  UploadEntry upload;
  // False for a path with a "." or ".." component, which can name a file outside the
  // upload directory: no upload, and never decided.
  bool is_upload = true;
  // What decide() gives for it: nothing when FILES.RA cannot be opened, or for no upload.
  std::optional<UploadDecision> decision;
};

class UploadQueue {
 public:
  // A queue that decides through `files` under `policy`, holding at most `most_uploads`
  // uploads and `most_bytes` bytes of their paths.
  UploadQueue(FileServices& files, const Policy& policy,
              std::size_t most_uploads = kUploadsReadAhead,
              std::size_t most_bytes = kBytesReadAhead);

  // Adds `upload`, the next one of the log: false when the queue is full with it, and
  // the uploads waiting are to be taken before another is added.
  bool add(UploadEntry upload);

  // The first upload waiting, with its decision for the caller of `counters`; nothing when
  // none waits. When it has no decision yet, it and every upload after it are decided at
  // once, the areas searched once for all of them.
  std::optional<QueuedUpload> take(const UserCounters& counters);

  // A removal has been tried for the upload last taken: those after it are decided again.
  void removal_tried() { decided_end_ = next_; }

  bool empty() const { return next_ == waiting_.size(); }

  // Lends `search` to the rules of content and archives from the next search on.
  void set_search(const IndexedSearch& search) { search_ = search; }

 private:
  FileServices& files_;
  const Policy& policy_;
  IndexedSearch search_;
  std::size_t most_uploads_;
  std::size_t most_bytes_;
  std::vector<UploadEntry> waiting_;  // since the queue was last empty, in log order
  std::vector<std::optional<UploadDecision>> decisions_;  // one for each of waiting_
  std::size_t bytes_ = 0;                                 // of the paths in waiting_
  std::size_t next_ = 0;                                  // the first not taken
  std::size_t decided_end_ = 0;                           // decisions_ hold decisions up to here
};

}  // namespace morvelix

#endif  // MORVELIX_DUPES_UPLOAD_QUEUE_H_
