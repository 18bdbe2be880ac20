/* The program of a small AppImage, in Vantaglide's place, for the tests of
 * the AppImage runtime: it reports its start as Vantaglide does, says where
 * it runs from, and ends when its standard input does. With --relaunch
 * <file> it starts that file as an update's relaunch does (inheriting every
 * descriptor that is not closed on exec) and ends at once. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char *cache_library_greeting(void);

int main(int argc, char **argv) {
  const char *report = getenv("VANTAGLIDE_START_REPORT_FD");
  if (report) {
    int fd = atoi(report);
    unsetenv("VANTAGLIDE_START_REPORT_FD");
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (write(fd, "\1", 1) != 1) perror("start report");
    close(fd);
  }
  const char *appdir = getenv("APPDIR");
  printf("%s %s %d\n", cache_library_greeting(), appdir ? appdir : "-", (int)getpid());
  fflush(stdout);
  if (argc > 2 && !strcmp(argv[1], "--relaunch")) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(argv[2], argv[2], (char *)NULL);
      _exit(127);
    }
    return pid > 0 ? 0 : 1;
  }
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {}
  return 0;
}
