/*
 * Ownership of a descriptor moves between handles, and the one that holds it last closes it.
 */
#include "file_handle.h"

#include <unistd.h>

namespace w3svc {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace w3svc
