/*
 * Finds, reads and writes the agent's configuration file under XDG_CONFIG_HOME, or under ~/.config
 * when that is not usable. read treats a missing file or folder as empty text. write creates the
 * folder chain, writes a private temporary file beside the target and renames it over the target,
 * so a reader sees either the old file whole or the new one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent_config.h"
#include "config_file.h"

namespace {

std::string folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only absolute paths count: a relative or empty XDG_CONFIG_HOME is passed over and HOME is
    // tried next.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/lumigrab";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/lumigrab";
    return {};
}

// Creates each prefix of an absolute path in turn, so /a/b gives /a and then /a/b, and folders
// that already exist are accepted. Starting the search at 1 skips the leading slash.
bool makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

std::string ConfigFile::path() {
    const std::string where = folder();
    return where.empty() ? where : where + "/" + configFileName;
}

bool ConfigFile::read(std::string* text, std::string* error) {
    text->clear();
    const std::string file = path();
    if (file.empty()) return true;
    std::ifstream in(file);
    if (!in) {
        // A file that is not there yet is no error, and the text stays empty.
        if (errno == ENOENT) return true;
        *error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    *text = contents.str();
    return true;
}

bool ConfigFile::write(const std::string& text, std::string* error) {
    const std::string where = folder();
    if (where.empty()) {
        *error = "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    const std::string file = where + "/" + configFileName;
    const std::string temporary = file + ".new";
    const auto fail = [&](const std::string& what) {
        *error = "cannot write " + what + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    };
    if (!makeFolders(where)) return fail(where);
    // Private: it may hold the password of the served picture.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(file);
    // A short write counts as a failure; the temporary file is then removed and the old file is
    // left as it was.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) != 0 || !written) return fail(file);
    if (rename(temporary.c_str(), file.c_str()) != 0) return fail(file);
    return true;
}
