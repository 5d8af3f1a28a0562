// Who may use the service: an optional list of local users, for a service that runs as root and
// launches its core with the arguments a caller chooses.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace service::routes {

// Whether `user` may call under `list`: only a user that an entry names, root included (a socket a
// root program made counts as root's, so a root proxy or a root core could otherwise call for any
// user and go around the list). Entries are
// separated by commas, with blanks around them ignored; an entry of digits is a numeric uid, any
// other a user name looked up in the system's user database (a list's names are looked up again
// when it changes, and at most once a second). An entry that names no user matches nobody.
bool client_allowed(std::string_view list, uid_t user);

}  // namespace service::routes
