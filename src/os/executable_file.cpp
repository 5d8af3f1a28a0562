// What looking up an entry reads alike on every platform.
#include "os/executable_file.hpp"

namespace service::os {

FileFacts stat_facts(const struct stat& file) {
    FileFacts facts;
    facts.owner = file.st_uid;
    facts.mode = file.st_mode;
    facts.size = static_cast<std::uint64_t>(file.st_size);
    facts.links = file.st_nlink;
    return facts;
}

}  // namespace service::os
