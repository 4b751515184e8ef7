/* The log scan's floor: reads FILE from front to back with bare read() calls into one
 * buffer of the size the program reads in, and prints the byte count. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kBlockSize = 1024 * 1024 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  char* block = malloc(kBlockSize);
  if (block == NULL) return 1;
  unsigned long long total = 0;
  for (;;) {
    ssize_t got = read(fd, block, kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    total += (unsigned long long)got;
  }
  printf("%llu\n", total);
  free(block);
  close(fd);
  return 0;
}
