// The ids of the budget alerts the desktop has already seen, kept across restarts in
// "notified-alerts.json" beside the index, so that each alert is announced at most once.
#pragma once

#include <set>
#include <string>

namespace vantle::shell {

using AlertIds = std::set<std::string>;

// The ids in the history file. A file that cannot be read, or that is not one JSON array of
// texts, is the empty history.
AlertIds notification_history(const std::string& path);

// Writes the ids as a compact, sorted JSON array to a temporary sibling, then renames it over the
// history file. A failure leaves the file as it was and is not reported.
void persist_notification_history(const std::string& path, const AlertIds& ids);

// "notified-alerts.tmp" beside "notified-alerts.json".
std::string temporary_history_file(const std::string& path);

}  // namespace vantle::shell
