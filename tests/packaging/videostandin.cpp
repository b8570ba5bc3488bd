// Stands in for fleet-video beside a copy of fleetd in the tests of `fleetd --demo`, with the
// start-up of a large fleet under the test's control. Like fleet-video it first reads its
// vehicles, and a SIGTERM then only ends it once that is done; here "reading" lasts until a
// line arrives on the named pipe FOLDER/load (FOLDER: the one this program is in), or not at
// all when FOLDER/ready exists. Then it prints its port lines as fleet-video does and serves
// until SIGTERM.
// It writes its process id into FOLDER/pid at start, and FOLDER/stopped when it ends on
// SIGTERM (a SIGKILL leaves no such file).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void onTerm(int)
{
    g_stop = 1;
}

bool writeFile(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
}

} // namespace

int main(int, char **argv)
{
    const std::string self = argv[0];
    const std::string folder = self.substr(0, self.find_last_of('/') + 1);
    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr); // no SA_RESTART: a wait below ends on the signal
    if (!writeFile(folder + "pid", std::to_string(::getpid()) + "\n"))
        return 1;

    if (::access((folder + "ready").c_str(), F_OK) != 0) {
        // Opened for reading and writing, so that the open does not wait for a writer.
        const int load = ::open((folder + "load").c_str(), O_RDWR);
        if (load < 0)
            return 1;
        char c;
        while (::read(load, &c, 1) != 1) {
            if (errno != EINTR)
                return 1;
        }
        ::close(load);
    }
    std::printf("video port: 4242\nvideo http port: 4243\nvehicles: 1\n");
    std::fflush(stdout);

    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &before);
    while (!g_stop)
        ::sigsuspend(&before);
    return writeFile(folder + "stopped", "stopped\n") ? 0 : 1;
}
