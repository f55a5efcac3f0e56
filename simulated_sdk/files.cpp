#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool write_all(int fd, const std::string& text) {
    return vtrec::write_all(fd, text.data(), text.size());
}

int open_output_file(const std::string& path, int flags) {
    return open_file(path, flags | O_NONBLOCK | O_NOCTTY, 0644);
}

std::string output_failure(const std::string& path, int error) {
    struct stat st {};
    if (error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        return "a FIFO that no one reads";
    }
    if (error == EAGAIN) return "its reader does not keep up";
    return strerror(error);
}

void warn(const std::string& text) {
    // Not even this message waits: when standard error is a pipe that is
    // full (it may be the very file that is not read), it is dropped.
    pollfd out{2, POLLOUT, 0};
    if (poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
    write_all(2, "simulated SDK: " + text + "\n");
}

}  // namespace sim
