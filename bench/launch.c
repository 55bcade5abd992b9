/* Runs one program and reports a figure of the run on standard error:
 *     launch PROGRAM ARGS...       its wall time in nanoseconds
 *     launch -m PROGRAM ARGS...    its peak resident memory in KiB
 * Standard input and output pass through. The peak is read from the program's
 * own address space (VmHWM) while it is stopped at its exit, because the peak
 * that wait4 reports starts from the size of the process that started it. */
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long peak_kib(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    long kib = -1;
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) sscanf(line + 6, "%ld", &kib);
    }
    if (status != NULL) fclose(status);
    return kib;
}

static int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 2; }

int main(int argc, char** argv) {
    const int memory = argc > 1 && strcmp(argv[1], "-m") == 0;
    char** program = argv + 1 + memory;
    if (program[0] == NULL) return 2;
    int status = 0;
    if (!memory) {
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t pid = 0;
        if (posix_spawn(&pid, program[0], NULL, NULL, program, environ) != 0) return 2;
        if (waitpid(pid, &status, 0) != pid) return 2;
        clock_gettime(CLOCK_MONOTONIC, &end);
        fprintf(stderr, "%lld\n",
                (long long)(end.tv_sec - start.tv_sec) * 1000000000LL +
                    (end.tv_nsec - start.tv_nsec));
        return exit_code(status);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execv(program[0], program); /* stops with SIGTRAP once the new program is in place */
        _exit(127);
    }
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 2;
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    long kib = -1;
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) kib = peak_kib(pid);
        const int pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, NULL, (void*)(long)pass);
    }
    fprintf(stderr, "%ld\n", kib);
    return exit_code(status);
}
