#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "frame_writer.h"

namespace {

constexpr const char* uniqueSuffix = "XXXXXX";
constexpr mode_t fileMode = 0600;

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset = -1) {
    while (size > 0) {
        ssize_t written = offset < 0 ? write(fd, data, size) : pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= std::size_t(written);
        if (offset >= 0) offset += written;
    }
    return true;
}

}  // namespace

// Creating and deleting a file for every frame is most of the agent's own
// work, so where the system allows, the writer keeps the file it last
// replaced as a spare and swaps the two names atomically instead. It writes
// into the spare only under a write lease, which the system grants only
// while nobody else has the file open: a reader still busy with an old frame
// makes the writer fall back to a fresh file for that frame.
struct AtomicFileWriter::Kept {
    enum class Reuse { Done, Unavailable, Failed };

    Kept(const std::string& directory, const std::string& path, const std::string& prefix,
         std::string& error)
        : directory(directory), path(path), prefix(prefix), error(error) {}
    ~Kept() {
        dropSpare();
        if (current >= 0) close(current);
    }

    bool replace(const std::uint8_t* data, std::size_t size);
    Reuse replaceWithSpare(const std::uint8_t* data, std::size_t size);
    bool replaceWithNewFile(const std::uint8_t* data, std::size_t size);
    void makeSpare();
    void dropSpare();
    // The file open as `fd`, `size` bytes long, is now at the target.
    void becomeCurrent(int fd, std::size_t size);
    // Whether the target is still the file this writer put there.
    bool targetIsCurrent() const;

    const std::string directory, path, prefix;
    std::string& error;
    // Swapping names needs a file system that can exchange two names and
    // grants leases; false once it turned out not to.
    bool reuse = true;
    // The file now at the target, when this writer put it there, and which
    // file it is, to tell whether someone replaced it since.
    int current = -1;
    unsigned long long currentDevice = 0, currentInode = 0;
    std::size_t currentSize = 0;
    // A spare file, at spareName, ready to take the next frame.
    int spare = -1;
    unsigned long long spareDevice = 0, spareInode = 0;
    std::string spareName;
    std::size_t spareSize = 0;
};

AtomicFileWriter::AtomicFileWriter(std::string directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {
    kept_ = std::make_unique<Kept>(directory_, path(), temporaryPrefix(), error_);
    // A reader opening the spare while it is leased (it cannot by name, but
    // one that found the old frame just before a swap might) only makes the
    // system tell the lease holder with SIGIO, whose default would end us.
    signal(SIGIO, SIG_IGN);
}

AtomicFileWriter::~AtomicFileWriter() = default;

std::string AtomicFileWriter::path() const { return directory_ + "/" + name_; }

bool AtomicFileWriter::replace(const std::uint8_t* data, std::size_t size) {
    return kept_->replace(data, size);
}

bool AtomicFileWriter::Kept::replace(const std::uint8_t* data, std::size_t size) {
    if (reuse && spare < 0 && current >= 0) makeSpare();
    if (spare >= 0) {
        switch (replaceWithSpare(data, size)) {
            case Reuse::Done: return true;
            case Reuse::Failed: return false;
            case Reuse::Unavailable: break;
        }
    }
    return replaceWithNewFile(data, size);
}

AtomicFileWriter::Kept::Reuse AtomicFileWriter::Kept::replaceWithSpare(const std::uint8_t* data,
                                                                       std::size_t size) {
    if (fcntl(spare, F_SETLEASE, F_WRLCK) != 0) {
        // Busy: a reader still holds this old frame; anything else: the
        // system grants no leases here.
        if (errno != EAGAIN && errno != EBUSY) reuse = false;
        dropSpare();
        return Reuse::Unavailable;
    }
    const bool written =
        writeAll(spare, data, size, 0) && (spareSize == size || ftruncate(spare, off_t(size)) == 0);
    const int savedErrno = errno;
    fcntl(spare, F_SETLEASE, F_UNLCK);
    if (!written) {
        error = "cannot write " + path + ": " + std::strerror(savedErrno);
        dropSpare();
        return Reuse::Failed;
    }

    const std::string sparePath = directory + "/" + spareName;
    bool exchanged = false;
    if (targetIsCurrent()) {
        exchanged =
            renameat2(AT_FDCWD, sparePath.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
        // The file system cannot exchange names: rename from now on.
        if (!exchanged && (errno == EINVAL || errno == ENOSYS)) reuse = false;
    }
    if (exchanged) {
        // The frame before is now the spare. Both files keep what they are,
        // so nothing needs looking up again.
        std::swap(current, spare);
        std::swap(currentDevice, spareDevice);
        std::swap(currentInode, spareInode);
        spareSize = currentSize;
        currentSize = size;
        return Reuse::Done;
    }
    if (rename(sparePath.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        dropSpare();
        return Reuse::Failed;
    }
    becomeCurrent(spare, size);
    spare = -1;
    spareName.clear();
    return Reuse::Done;
}

bool AtomicFileWriter::Kept::replaceWithNewFile(const std::uint8_t* data, std::size_t size) {
    std::string temporary = directory + "/" + prefix + uniqueSuffix;
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + directory + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp's mode is narrowed by the umask; readers expect exactly 0600.
    bool ok = fchmod(fd, fileMode) == 0 && writeAll(fd, data, size);
    int savedErrno = errno;
    if (!reuse && close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        if (reuse) close(fd);
        unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(savedErrno);
        return false;
    }
    becomeCurrent(reuse ? fd : -1, size);
    return true;
}

void AtomicFileWriter::Kept::becomeCurrent(int fd, std::size_t size) {
    if (current >= 0) close(current);
    current = fd;
    currentSize = size;
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0) {
        currentDevice = info.st_dev;
        currentInode = info.st_ino;
    } else if (fd >= 0) {
        close(fd);
        current = -1;
    }
}

void AtomicFileWriter::Kept::makeSpare() {
    std::string temporary = directory + "/" + prefix + uniqueSuffix;
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    if (fchmod(fd, fileMode) != 0 || fstat(fd, &info) != 0) {
        close(fd);
        unlink(temporary.c_str());
        return;
    }
    spare = fd;
    spareDevice = info.st_dev;
    spareInode = info.st_ino;
    spareSize = 0;
    spareName = temporary.substr(directory.size() + 1);
}

void AtomicFileWriter::Kept::dropSpare() {
    if (spare < 0) return;
    unlink((directory + "/" + spareName).c_str());
    close(spare);
    spare = -1;
    spareName.clear();
}

bool AtomicFileWriter::Kept::targetIsCurrent() const {
    struct stat target;
    return current >= 0 && lstat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
           target.st_dev == currentDevice && target.st_ino == currentInode;
}

void AtomicFileWriter::removeLeftovers() const {
    const std::string prefix = temporaryPrefix();
    DIR* dir = opendir(directory_.c_str());
    if (dir == nullptr) return;
    const std::size_t expectedLength = prefix.size() + std::strlen(uniqueSuffix);
    while (const dirent* entry = readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName.size() != expectedLength ||
            entryName.compare(0, prefix.size(), prefix) != 0 || entryName == kept_->spareName) {
            continue;
        }
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}
