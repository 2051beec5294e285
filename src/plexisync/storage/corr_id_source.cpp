/*
 * Resolves contact ids to CorrIDs for one folder from a single cached listing of its mapping key,
 * and queues identity entries for contacts that have none. Get fills the cache on first use; Flush
 * writes the queue in one call and merges it into the cache.
 */
#include "plexisync/storage/corr_id_source.hpp"

#include "platform/text.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/sharing_db.hpp"

namespace plexisync {

CorrIdSource::CorrIdSource(Context& ctx, std::string folderId) : ctx_(ctx), folderId_(std::move(folderId)) {}

std::string CorrIdSource::Get(const std::string& localId) {
  if (!loaded_) {
    for (auto& [name, text] : ctx_.reg().GetAllValueTexts(MappingKeyPath(ctx_, folderId_))) {
      stored_.emplace(std::move(name), std::move(text));
    }
    loaded_ = true;
  }
  const auto it = stored_.find(std::string_view(localId));
  // A mapping whose text is "0" counts as absent, so that contact gets its own id and a new
  // identity entry.
  if (it != stored_.end() && it->second != "0") return platform::Trim(it->second);
  if (platform::Trim(localId).empty()) return {};
  // pendingNames_ ignores case, so "ab" after "AB" queues nothing more.
  if (pendingNames_.insert(localId).second) pending_.push_back(localId);
  return platform::Trim(localId);
}

void CorrIdSource::Flush() {
  if (pending_.empty()) return;
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(pending_.size());
  for (const auto& localId : pending_) entries.emplace_back(localId, localId);
  if (!ctx_.reg().SetTextValues(MappingKeyPath(ctx_, folderId_), entries)) {
    throw AddinError(kErrComponentFailure, "The mapping entries of the folder could not be written");
  }
  // Reached only after a successful write, so a failure keeps pending_ for a retry; the merged
  // entries make later Get calls return them.
  for (auto& [name, text] : entries) stored_[std::move(name)] = std::move(text);
  pending_.clear();
  pendingNames_.clear();
}

}  // namespace plexisync
