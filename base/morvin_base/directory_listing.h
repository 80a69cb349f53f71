// A directory listing owned by one object and closed when that object ends.
#pragma once

#include <dirent.h>

#include "morvin_base/unique_fd.h"

namespace morvin::base {

class DirectoryListing {
  public:
    DirectoryListing() = default;
    ~DirectoryListing() { reset(); }
    DirectoryListing(const DirectoryListing &) = delete;
    DirectoryListing &operator=(const DirectoryListing &) = delete;

    // Lists the directory open at `dir`, which the listing then owns. False,
    // with errno set and `dir` still the caller's, when it cannot.
    bool open(UniqueFd &dir)
    {
        reset();
        dir_ = fdopendir(dir.get());
        if (dir_ == nullptr)
            return false;
        static_cast<void>(dir.release());
        return true;
    }

    // Lists the directory at `path`. False, with errno set, when it cannot.
    bool open(const char *path)
    {
        reset();
        dir_ = opendir(path);
        return dir_ != nullptr;
    }

    explicit operator bool() const { return dir_ != nullptr; }
    // The listed directory's descriptor, for steps relative to it; the
    // listing keeps it.
    int fd() const { return dirfd(dir_); }
    // The next entry, or null at the end; valid until the next call.
    const dirent *next() { return readdir(dir_); }

    void reset()
    {
        if (dir_ != nullptr)
            closedir(dir_);
        dir_ = nullptr;
    }

  private:
    DIR *dir_ = nullptr;
};

} // namespace morvin::base
