// Who may use the service: an optional list of local users, for a service that runs as root and
// launches its core with the arguments a caller chooses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.hpp"
#include "base/thread_annotations.hpp"
#include "http/message.hpp"

namespace service::routes {

// CLIENT_USERS as the service found it at start, and the users it names. Entries are separated by
// commas, with blanks around them ignored; an entry of digits is a numeric uid, any other a user
// name looked up in the system's user database (looked up again at most once a second, so that a
// change to the database is seen). An entry that names no user matches nobody.
class ClientUsers {
  public:
    // Unset: every user may call, and none is looked up.
    explicit ClientUsers(std::optional<std::string> list);

    bool is_set() const { return list_.has_value(); }
    // Whether `user` may call: only a user that an entry names, root included (a socket a root
    // program made counts as root's, so a root proxy or a root core could otherwise call for any
    // user and go around the list). Every user when the list is unset.
    bool allows(uid_t user) const EXCLUDES(mutex_);

  private:
    const std::optional<std::string> list_;
    mutable base::Mutex mutex_;
    mutable std::vector<uid_t> resolved_ GUARDED_BY(mutex_);  // the uids the list named
    mutable std::optional<std::chrono::steady_clock::time_point> resolved_at_ GUARDED_BY(mutex_);
};

// What a new connection gets: served, refused every request, or closed unanswered.
enum class Admitted { served, refused, closed };

// Judges a new connection's user against `users`; the user is looked up only when a list is set,
// and a user that cannot be told (gone already, or not to be told apart) is closed on.
Admitted admission(const ClientUsers& users, const http::ClientUser& client_user);

}  // namespace service::routes
