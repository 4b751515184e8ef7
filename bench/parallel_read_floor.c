/* The index build's floor: reads every file named on standard input (one Linux path a line)
 * from front to back with bare read() calls into a buffer of 1 MB, on THREADS threads taking
 * the next file in turn, and prints the files and bytes read.
 *
 *   parallel-read-floor THREADS < LIST
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlockSize = 1024 * 1024, kMaxThreads = 256 };

static char** paths;
static size_t path_count;
static atomic_size_t next_path;
static atomic_ullong total_bytes;

static void* reader(void* unused) {
  (void)unused;
  char* block = malloc(kBlockSize);
  if (block == NULL) return NULL;
  for (;;) {
    size_t at = atomic_fetch_add(&next_path, 1);
    if (at >= path_count) break;
    int fd = open(paths[at], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(paths[at]);
      continue;
    }
    for (;;) {
      ssize_t got = read(fd, block, kBlockSize);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      atomic_fetch_add(&total_bytes, (unsigned long long)got);
    }
    close(fd);
  }
  free(block);
  return NULL;
}

int main(int argc, char** argv) {
  int threads = argc == 2 ? atoi(argv[1]) : 0;
  if (threads < 1 || threads > kMaxThreads) {
    fprintf(stderr, "usage: %s THREADS < LIST\n", argv[0]);
    return 2;
  }
  size_t room = 1024;
  paths = malloc(room * sizeof *paths);
  char* line = NULL;
  size_t line_room = 0;
  ssize_t length;
  while (paths != NULL && (length = getline(&line, &line_room, stdin)) > 0) {
    if (line[length - 1] == '\n') line[length - 1] = '\0';
    if (path_count == room) {
      room *= 2;
      paths = realloc(paths, room * sizeof *paths);
      if (paths == NULL) break;
    }
    paths[path_count++] = strdup(line);
  }
  free(line);
  if (paths == NULL) return 1;
  pthread_t workers[kMaxThreads];
  for (int t = 0; t < threads; ++t) pthread_create(&workers[t], NULL, reader, NULL);
  for (int t = 0; t < threads; ++t) pthread_join(workers[t], NULL);
  printf("%zu files, %llu bytes\n", path_count, (unsigned long long)total_bytes);
  for (size_t at = 0; at < path_count; ++at) free(paths[at]);
  free(paths);
  return 0;
}
