/* Fills the file areas of a benchmark host with real bytes, the same bytes for the same seed
 * and sizes: FILES files over the area directories listed in ROOT/area-directories (one
 * Linux path a line), MB megabytes in all. File i (counting from 0) is:
 *   i % 10 == 0   an archive: its members' bytes are written under ROOT/members/i, and the
 *                 line "pack FORMAT MEMBERS ARCHIVE" goes to ROOT/plan (FORMAT zip, arj or
 *                 lha in turn);
 *   i % 20 == 5   a repack: the members of archive i - 5, packed by the next archiver
 *                 ("pack FORMAT ROOT/members/(i-5) ARCHIVE");
 *   i % 10 == 7   an exact copy of file i - 7 - 10 * k under another name in another area
 *                 ("copy FROM TO", done after the packing, so that archives are copied too);
 *   otherwise     random bytes, of a size drawn around the mean.
 * The uploads: UPLOADS files NEW_0001.ZIP ... in UPLOAD_DIR, random bytes, each the size of
 * a file of the areas (so that every upload has candidates of its size), one in five a ZIP
 * archive of members of its own; none a duplicate.
 *
 *   content-tree ROOT FILES MB SEED UPLOADS UPLOAD_DIR
 */
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxAreas = 1000000, kMembersMin = 2, kMembersSpread = 4 };

static const char* const kFormats[] = {"zip", "arj", "lha"};
static const char* const kExtensions[] = {"ZIP", "ARJ", "LZH"};
static const char* const kPlainExtensions[] = {"TXT", "EXE", "GIF", "DOC", "BIN"};

/* splitmix64: the same stream on every machine. */
static uint64_t next(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

static void fail(const char* what) {
  fprintf(stderr, "content-tree: %s: %s\n", what, strerror(errno));
  exit(1);
}

/* Writes `size` bytes of the stream seeded by `seed` to `path`. */
static void write_random(const char* path, uint64_t seed, uint64_t size) {
  static uint64_t block[8192];
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(path);
  uint64_t state = seed;
  while (size > 0) {
    size_t words = sizeof block / sizeof block[0];
    for (size_t w = 0; w < words; ++w) block[w] = next(&state);
    size_t chunk = size < sizeof block ? (size_t)size : sizeof block;
    const char* at = (const char*)block;
    size_t left = chunk;
    while (left > 0) {
      ssize_t put = write(fd, at, left);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail(path);
      at += put;
      left -= (size_t)put;
    }
    size -= chunk;
  }
  if (close(fd) != 0) fail(path);
}

static void name_of(char* out, size_t room, uint64_t i, const char* extension) {
  snprintf(out, room, "F%07" PRIu64 ".%s", i, extension);
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s ROOT FILES MB SEED UPLOADS UPLOAD_DIR\n", argv[0]);
    return 2;
  }
  const char* root = argv[1];
  uint64_t files = strtoull(argv[2], NULL, 10);
  uint64_t megabytes = strtoull(argv[3], NULL, 10);
  uint64_t seed = strtoull(argv[4], NULL, 10);
  uint64_t uploads = strtoull(argv[5], NULL, 10);
  const char* upload_dir = argv[6];

  char path[4096];
  snprintf(path, sizeof path, "%s/area-directories", root);
  FILE* list = fopen(path, "r");
  if (list == NULL) fail(path);
  char** areas = calloc(kMaxAreas, sizeof *areas);
  size_t area_count = 0;
  char line[4096];
  while (area_count < kMaxAreas && fgets(line, sizeof line, list) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    areas[area_count++] = strdup(line);
  }
  fclose(list);
  if (area_count == 0 || files == 0) {
    fprintf(stderr, "content-tree: no areas or no files\n");
    return 2;
  }
  snprintf(path, sizeof path, "%s/members", root);
  if (mkdir(path, 0755) != 0 && errno != EEXIST) fail(path);
  snprintf(path, sizeof path, "%s/plan", root);
  FILE* plan = fopen(path, "w");
  if (plan == NULL) fail(path);

  uint64_t mean = megabytes * 1024 * 1024 / files;
  if (mean < 16) mean = 16;
  uint64_t* sizes = calloc(files, sizeof *sizes);
  char** paths = calloc(files, sizeof *paths);
  uint64_t state = seed;
  for (uint64_t i = 0; i < files; ++i) {
    const char* area = areas[i % area_count];
    uint64_t size = mean / 2 + next(&state) % (mean + 1);
    uint64_t kind = i % 20;
    char name[64];
    if (kind == 0 || kind == 10 || kind == 5) {
      uint64_t format = (i / 10) % 3;
      uint64_t source = i;
      if (kind == 5) {
        source = i - 5;
        format = (((i - 5) / 10) % 3 + 1) % 3;
      }
      name_of(name, sizeof name, i, kExtensions[format]);
      snprintf(path, sizeof path, "%s/%s", area, name);
      paths[i] = strdup(path);
      char members[4096];
      snprintf(members, sizeof members, "%s/members/%07" PRIu64, root, source);
      if (kind != 5) {
        if (mkdir(members, 0755) != 0 && errno != EEXIST) fail(members);
        uint64_t count = kMembersMin + next(&state) % kMembersSpread;
        for (uint64_t m = 0; m < count; ++m) {
          char member[4200];
          snprintf(member, sizeof member, "%s/M%02" PRIu64 ".DAT", members, m);
          write_random(member, seed ^ (i * 64 + m + 1) << 1, size / count + 1);
        }
        /* The advert file a BBS adds, not part of the content. */
        char diz[4200];
        snprintf(diz, sizeof diz, "%s/FILE_ID.DIZ", members);
        FILE* text = fopen(diz, "w");
        if (text == NULL) fail(diz);
        fprintf(text, "Bench archive %07" PRIu64 "\r\n", i);
        fclose(text);
      }
      fprintf(plan, "pack %s %s %s\n", kFormats[format], members, path);
      sizes[i] = size;
    } else if (i % 10 == 7 && i >= 17) {
      /* Every other copy is of an archive, the rest of plain files. */
      uint64_t source = i - 7 - 10 * (next(&state) % (i / 10)) + ((i / 10) % 2 ? 6 : 0);
      const char* dot = strrchr(paths[source], '.');
      name_of(name, sizeof name, i, dot != NULL ? dot + 1 : "BIN");
      snprintf(path, sizeof path, "%s/%s", areas[(i + area_count / 2 + 1) % area_count], name);
      paths[i] = strdup(path);
      sizes[i] = sizes[source];
      fprintf(plan, "copy %s %s\n", paths[source], path);
    } else {
      name_of(name, sizeof name, i, kPlainExtensions[i % 5]);
      snprintf(path, sizeof path, "%s/%s", area, name);
      paths[i] = strdup(path);
      sizes[i] = size;
      write_random(path, seed ^ (i + 1) << 20, size);
    }
  }
  for (uint64_t u = 0; u < uploads; ++u) {
    uint64_t like = (u * 7919) % files;
    while (like % 10 == 0 || like % 10 == 7 || like % 20 == 5) like = (like + 1) % files;
    snprintf(path, sizeof path, "%s/NEW_%04" PRIu64 ".ZIP", upload_dir, u + 1);
    if (u % 5 == 4) {
      /* One upload in five a ZIP archive of members of its own. */
      char members[4096];
      snprintf(members, sizeof members, "%s/members/U%04" PRIu64, root, u + 1);
      if (mkdir(members, 0755) != 0 && errno != EEXIST) fail(members);
      for (uint64_t m = 0; m < 3; ++m) {
        char member[4200];
        snprintf(member, sizeof member, "%s/M%02" PRIu64 ".DAT", members, m);
        write_random(member, ~seed ^ ((u + 1) * 64 + m) << 30, mean / 3 + 1);
      }
      fprintf(plan, "pack zip %s %s\n", members, path);
      continue;
    }
    write_random(path, ~seed ^ (u + 1) << 40, sizes[like] > 0 ? sizes[like] : mean);
  }
  if (fclose(plan) != 0) fail("plan");
  for (uint64_t i = 0; i < files; ++i) free(paths[i]);
  for (size_t a = 0; a < area_count; ++a) free(areas[a]);
  free(paths);
  free(sizes);
  free(areas);
  return 0;
}
