// Starts one program and records the peak resident memory of that program
// alone: peak-memory REPORT ARGV0 PROGRAM [ARGS...]
//
// The peak that wait4 reports for a child counts the memory the child held
// before it replaced itself with the program, i.e. its parent's, copied by
// fork. Started from a large parent (a test runner, Python) that is the
// parent's size, not the program's. This process is small and statically
// linked, so what its child carries over is a few pages: the child runs
// PROGRAM with argv[0] ARGV0 and ARGS, and when it has ended one line
//   <peak kB> <user us> <sys us> <PROGRAM>
// is appended to REPORT; this process then ends as the program did (the same
// exit status, or the same signal). It holds none of the program's standard
// descriptors while the program runs, so pipes close when the program's do.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: peak-memory REPORT ARGV0 PROGRAM [ARGS...]\n");
    return 125;
  }
  const char *report = argv[1];
  const char *program = argv[3];
  argv[3] = argv[2];
  pid_t child = fork();
  if (child < 0) {
    perror("peak-memory: fork");
    return 125;
  }
  if (child == 0) {
    execv(program, argv + 3);
    fprintf(stderr, "peak-memory: %s: %s\n", program, strerror(errno));
    _exit(127);
  }
  // The runner's timeout and interrupts reach the whole process group; this
  // process only waits.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) close(fd);
  int status = 0;
  struct rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 125;
  }
  int out = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out >= 0) {
    char line[4200];
    int n = snprintf(line, sizeof line, "%ld %lld %lld %s\n", usage.ru_maxrss,
                     static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec,
                     static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec, program);
    if (n > 0 && static_cast<size_t>(n) < sizeof line) {
      ssize_t written = write(out, line, static_cast<size_t>(n));
      (void)written;
    }
    close(out);
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
