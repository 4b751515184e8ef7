/* The area search's floor: lists each directory named on standard input (one Linux path
 * a line) with bare opendir/readdir calls, one after the other, and prints the entry count. */
#include <dirent.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char path[4096];
  unsigned long long entries = 0;
  while (fgets(path, sizeof path, stdin) != NULL) {
    path[strcspn(path, "\n")] = '\0';
    DIR* directory = opendir(path);
    if (directory == NULL) {
      perror(path);
      return 1;
    }
    while (readdir(directory) != NULL) ++entries;
    closedir(directory);
  }
  printf("%llu\n", entries);
  return 0;
}
