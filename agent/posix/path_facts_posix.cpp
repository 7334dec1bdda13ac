/*
 * Reports whether a path exists and whether it is a folder or a character device, following
 * symbolic links.
 */
#include <sys/stat.h>

#include "path_facts.h"

PathFacts systemPathFacts(const std::string& path) {
    struct stat info;
    PathFacts facts;
    if (stat(path.c_str(), &info) != 0) return facts;
    facts.exists = true;
    facts.directory = S_ISDIR(info.st_mode);
    facts.device = S_ISCHR(info.st_mode);
    return facts;
}
