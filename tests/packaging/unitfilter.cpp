// unit-syscall-filter: runs a program under the system call filter of a systemd unit, the way
// systemd would apply it, for the tests of a service that cannot be started by systemd here.
//
//   unit-syscall-filter [--user NAME] UNIT PROGRAM [ARGUMENT...]
//
// --user: started by root, run as NAME (the unit's own User= need not exist where the tests
// run; what matters is that the service is not root, which changes what libraries call).
// Read from UNIT: SystemCallFilter=, SystemCallErrorNumber= and SystemCallArchitectures=.
// Groups (@name) are expanded by `systemd-analyze syscall-filter @name`, so the tables are the
// ones of the systemd on this machine. As systemd does:
//   - the first SystemCallFilter= decides the kind: without "~" an allow list (with @default
//     added), with "~" a deny list; a later line of the same kind adds to it, a line of the
//     other kind takes its names out; an empty SystemCallFilter= starts over;
//   - a call outside an allow list (inside a deny list) fails with SystemCallErrorNumber=, or
//     kills the process (SIGSYS) without one;
//   - SystemCallArchitectures= names the architectures whose calls may be made at all (native:
//     this one); without it every architecture this machine runs is let through;
//   - no new privileges, then exec.
// Exit 77: systemd-analyze is not installed, or this kernel has no seccomp filters (a test
// skips then); 2: the unit holds something this program does not understand; 127: no exec.
#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSkip = 77;
constexpr int kBadUnit = 2;

[[noreturn]] void fail(int code, const std::string &message)
{
    std::fprintf(stderr, "unit-syscall-filter: %s\n", message.c_str());
    std::exit(code);
}

std::string trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

struct Unit
{
    std::vector<std::string> filters; // the values of SystemCallFilter=, in order
    std::string errorNumber;          // last SystemCallErrorNumber=
    std::vector<std::string> architectures;
    bool architecturesGiven = false;
};

// The [Service] settings that matter here. systemd reads "Key=value" with blanks around the
// key allowed, comments starting with # or ;, and a trailing backslash continuing the line.
Unit readUnit(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        fail(kBadUnit, "cannot read " + path);
    Unit unit;
    std::string section, line, pending;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1) + ' ';
            continue;
        }
        line = trim(pending + line);
        pending.clear();
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const size_t eq = line.find('=');
        if (section != "[Service]" || eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "SystemCallFilter") {
            if (value.empty())
                unit.filters.clear();
            else
                unit.filters.push_back(value);
        } else if (key == "SystemCallErrorNumber") {
            unit.errorNumber = value;
        } else if (key == "SystemCallArchitectures") {
            if (value.empty()) {
                unit.architectures.clear();
                unit.architecturesGiven = false;
            } else {
                for (const std::string &a : words(value))
                    unit.architectures.push_back(a);
                unit.architecturesGiven = true;
            }
        }
    }
    return unit;
}

// Standard output of a program, or nothing when it cannot be started or fails.
bool capture(const std::vector<std::string> &argv, std::string *out, bool *notFound)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(errno == ENOENT ? 126 : 127);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out->append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *notFound = WIFEXITED(status) && WEXITSTATUS(status) == 126;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The names a group stands for, its nested groups expanded; systemd-analyze's tables.
const std::set<std::string> &groupNames(const std::string &group,
                                        std::map<std::string, std::set<std::string>> &cache, int depth = 0)
{
    if (const auto it = cache.find(group); it != cache.end())
        return it->second;
    if (depth > 16)
        fail(kBadUnit, "groups nested too deeply at " + group);
    std::string text;
    bool notFound = false;
    if (!capture({"systemd-analyze", "syscall-filter", "--no-pager", group}, &text, &notFound)) {
        if (notFound)
            fail(kSkip, "systemd-analyze is not installed");
        fail(kBadUnit, "systemd-analyze knows no group " + group);
    }
    std::set<std::string> names;
    std::istringstream lines(text);
    bool header = true;
    for (std::string line; std::getline(lines, line);) {
        const std::string t = trim(line);
        if (header) { // the first line names the group itself
            if (t != group)
                fail(kBadUnit, "systemd-analyze answered \"" + t + "\" for " + group);
            header = false;
            continue;
        }
        if (t.empty() || t[0] == '#')
            continue;
        if (t[0] == '@') {
            const std::set<std::string> &nested = groupNames(t, cache, depth + 1);
            names.insert(nested.begin(), nested.end());
        } else {
            names.insert(t);
        }
    }
    return cache[group] = names;
}

std::set<std::string> expand(const std::vector<std::string> &entries,
                             std::map<std::string, std::set<std::string>> &cache)
{
    std::set<std::string> out;
    for (const std::string &e : entries) {
        if (e.find(':') != std::string::npos)
            fail(kBadUnit, "a per-call error number (" + e + ") is not understood here");
        if (e[0] == '@') {
            const std::set<std::string> &names = groupNames(e, cache);
            out.insert(names.begin(), names.end());
        } else {
            out.insert(e);
        }
    }
    return out;
}

uint32_t defaultAction(const std::string &errorNumber)
{
    if (errorNumber.empty() || errorNumber == "kill")
        return SCMP_ACT_KILL_PROCESS;
    char *end = nullptr;
    const long n = std::strtol(errorNumber.c_str(), &end, 10);
    if (end && *end == '\0' && n > 0 && n < 4096)
        return SCMP_ACT_ERRNO(uint32_t(n));
    for (int e = 1; e < 4096; ++e)
        if (const char *name = ::strerrorname_np(e); name && errorNumber == name)
            return SCMP_ACT_ERRNO(uint32_t(e));
    fail(kBadUnit, "SystemCallErrorNumber=" + errorNumber + " names no error");
}

// Becomes `name`, groups and all, as systemd does before it applies the filter.
void becomeUser(const std::string &name)
{
    const passwd *pw = ::getpwnam(name.c_str());
    if (!pw)
        fail(kBadUnit, "no user " + name);
    if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
        fail(1, "cannot become " + name + ": " + std::strerror(errno));
}

} // namespace

int main(int argc, char **argv)
{
    std::string user;
    if (argc > 2 && std::strcmp(argv[1], "--user") == 0) {
        user = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: unit-syscall-filter [--user NAME] UNIT PROGRAM [ARGUMENT...]\n");
        return kBadUnit;
    }
    const Unit unit = readUnit(argv[1]);
    if (unit.filters.empty())
        fail(kBadUnit, std::string(argv[1]) + " has no SystemCallFilter=");

    std::map<std::string, std::set<std::string>> cache;
    const bool allowList = unit.filters.front()[0] != '~';
    std::set<std::string> listed;
    if (allowList)
        listed = expand({"@default"}, cache);
    for (const std::string &value : unit.filters) {
        const bool inverted = value[0] == '~';
        const std::set<std::string> names = expand(words(inverted ? value.substr(1) : value), cache);
        for (const std::string &name : names) {
            if (inverted != allowList)
                listed.insert(name);
            else
                listed.erase(name);
        }
    }

    const uint32_t denied = defaultAction(unit.errorNumber);
    scmp_filter_ctx ctx = seccomp_init(allowList ? denied : SCMP_ACT_ALLOW);
    if (!ctx)
        fail(1, "seccomp_init failed");
    // Calls of an architecture that is not let through kill, as systemd's restriction does.
    seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    std::vector<uint32_t> archs;
    if (unit.architecturesGiven) {
        for (const std::string &a : unit.architectures) {
            // systemd spells x86_64 "x86-64".
            std::string name = a;
            std::replace(name.begin(), name.end(), '-', '_');
            const uint32_t token =
                a == "native" ? seccomp_arch_native() : seccomp_arch_resolve_name(name.c_str());
            if (token == 0)
                fail(kBadUnit, "unknown architecture " + a);
            archs.push_back(token);
        }
    } else if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
        archs = {SCMP_ARCH_X86_64, SCMP_ARCH_X86, SCMP_ARCH_X32};
    }
    for (const uint32_t token : archs)
        if (token != seccomp_arch_native() && seccomp_arch_exist(ctx, token) != 0
            && seccomp_arch_add(ctx, token) != 0)
            fail(1, "cannot add an architecture to the filter");
    if (unit.architecturesGiven && std::find(archs.begin(), archs.end(), seccomp_arch_native()) == archs.end()
        && seccomp_arch_remove(ctx, seccomp_arch_native()) != 0)
        fail(1, "cannot remove the native architecture from the filter");

    const uint32_t action = allowList ? SCMP_ACT_ALLOW : denied;
    int rules = 0;
    for (const std::string &name : listed) {
        const int nr = seccomp_syscall_resolve_name(name.c_str());
        if (nr == __NR_SCMP_ERROR)
            continue; // not a call of this machine, as systemd skips it
        const int rc = seccomp_rule_add(ctx, action, nr, 0);
        if (rc != 0 && rc != -EDOM)
            fail(1, "seccomp_rule_add(" + name + "): " + std::strerror(-rc));
        rules += rc == 0;
    }
    std::fprintf(stderr, "unit-syscall-filter: %s list of %d calls, others %s\n",
                 allowList ? "allow" : "deny", rules,
                 unit.errorNumber.empty() ? "kill" : ("fail with " + unit.errorNumber).c_str());

    // The groups were expanded as the caller; the filter is built now, the user changed before
    // it is loaded (the change itself is one of the calls it may refuse).
    if (!user.empty())
        becomeUser(user);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(1, std::string("no_new_privs: ") + std::strerror(errno));
    if (const int rc = seccomp_load(ctx); rc != 0) {
        if (rc == -EINVAL || rc == -ENOSYS)
            fail(kSkip, "this kernel has no seccomp filters");
        fail(1, std::string("seccomp_load: ") + std::strerror(-rc));
    }
    seccomp_release(ctx);
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "unit-syscall-filter: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
