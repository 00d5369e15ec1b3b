// faulty-drive CONTROL_DIR MOUNTPOINT: a FUSE file system holding one
// read-only file, card.img, that behaves like a failing memory card.
//
// Every open of card.img takes its bytes from CONTROL_DIR/card.img and its
// faults from CONTROL_DIR/faults (no such file: no faults), so a test changes
// the card by rewriting those two files, without remounting. Reads bypass
// the kernel's page cache (direct I/O) unless the faults say otherwise, and
// an open drops what the cache held, so nothing of an earlier card is
// served after such a change. Lines of the faults file:
//   bad OFFSET LENGTH   a read touching a byte of [OFFSET, OFFSET+LENGTH)
//                       fails with EIO, as a card's unreadable sector does
//   gone OFFSET         a read touching a byte at or past OFFSET fails with
//                       ENXIO, as once the card is pulled out: Wine makes
//                       that ERROR_NO_SUCH_DEVICE, as Windows reports a
//                       device that is no longer there (EIO it makes
//                       ERROR_NOT_READY)
//   size BYTES          the file's size as the drive reports it, whatever
//                       the card holds: a drive whose size query is wrong
//   slow MILLISECONDS   every read waits that long before it is answered, as
//                       a slow card does: a copy then lasts long enough for
//                       its progress to show
//   slow-errors MILLISECONDS
//                       a read that fails waits that long first, as a
//                       failing card retries a sector before it gives up
//   worn OFFSET LENGTH BAD GOOD
//                       from OFFSET on, for LENGTH bytes, BAD bytes that fail
//                       with EIO, then GOOD that read, again and again: a
//                       worn stretch of a card
//   short-reads PIECE   a read that meets a fault answers with the bytes
//                       before it, in whole pieces of PIECE bytes counted
//                       from the read's offset, as Linux answers a large read
//                       that it split into requests of which a later one
//                       failed (PIECE 1: every byte before the fault); only
//                       a read that starts at the fault fails. Without it a
//                       read that touches a fault fails whole, as a Windows
//                       raw device does
//   pulled-after COUNT  after COUNT failed reads the card is pulled out:
//                       every later read fails with EIO, the same error as a
//                       bad sector (counted since the faults file changed)
//   page-cache          reads go through the kernel's page cache, as a file
//                       system that lets the kernel cache its files answers:
//                       the kernel reads ahead and in whole pages, and a read
//                       that meets a fault fails for the pages around it
//                       (without it, every read is passed on as asked)
// Each read request is appended to CONTROL_DIR/reads.log as
// "OFFSET LENGTH ok TID", "OFFSET LENGTH error TID" or, for a short answer,
// "OFFSET ANSWERED short TID" before it is answered,
// TID being the Linux thread that asked: a process cannot end while a read
// of its own is being answered, so once every thread named there has ended
// no read logged later can be one of theirs.
//
// It mounts MOUNTPOINT and goes into the background once the mount is in
// place; fusermount3 -u MOUNTPOINT ends it.
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kCardName[] = "card.img";
static const char kCardPath[] = "/card.img";
// Room for the control folder and a file name within PATH_MAX.
static char control_dir[PATH_MAX - 64];

enum { kMaxFaults = 256 };

struct Fault {
  int gone;             // 1: everything from `offset` on fails
  uint64_t offset;
  uint64_t length;      // bytes, for a bad range or a worn stretch
  uint64_t bad, good;   // a worn stretch's period: bad bytes, then good ones
};

// What one open of card.img reads: the backing file and the faults as they
// were when it was opened.
struct OpenCard {
  int fd;
  unsigned slow_ms;
  unsigned slow_error_ms;
  int size_given;
  uint64_t size;  // reported, when given
  uint64_t short_piece;   // short reads in pieces of this many bytes, or 0
  uint64_t pulled_after;  // failed reads before the card is pulled out, or 0
  int page_cache;         // reads through the kernel's page cache
  size_t fault_count;
  struct Fault faults[kMaxFaults];
};

// `name` is one of the short names above: the path always fits.
static void ControlPath(char path[PATH_MAX], const char* name) {
  snprintf(path, PATH_MAX, "%.*s/%.32s", (int)(sizeof control_dir - 1), control_dir, name);
}

// Failed reads since the faults file last changed, for pulled-after.
static uint64_t failed_reads;
static struct stat faults_seen;

static void CountFaultsFileChange(const struct stat* now) {
  if (now->st_ino != faults_seen.st_ino || now->st_size != faults_seen.st_size ||
      now->st_mtim.tv_sec != faults_seen.st_mtim.tv_sec ||
      now->st_mtim.tv_nsec != faults_seen.st_mtim.tv_nsec) {
    failed_reads = 0;
    faults_seen = *now;
  }
}

// Reads CONTROL_DIR/faults; lines it does not understand are ignored, so a
// test sees its mistake as a card without that fault.
static void LoadFaults(struct OpenCard* card) {
  char path[PATH_MAX];
  ControlPath(path, "faults");
  card->fault_count = 0;
  card->slow_ms = 0;
  card->slow_error_ms = 0;
  card->size_given = 0;
  card->short_piece = 0;
  card->pulled_after = 0;
  card->page_cache = 0;
  struct stat faults_file;
  if (stat(path, &faults_file) == 0) CountFaultsFileChange(&faults_file);
  FILE* file = fopen(path, "r");
  if (file == NULL) return;
  char line[256];
  while (card->fault_count < kMaxFaults && fgets(line, sizeof line, file) != NULL) {
    struct Fault fault = {0, 0, 0, 0, 0};
    uint64_t offset = 0, length = 0, bad = 0, good = 0;
    unsigned slow_ms = 0;
    if (sscanf(line, " short-reads %" SCNu64, &length) == 1 && length > 0) {
      card->short_piece = length;
      continue;
    }
    if (strncmp(line, "page-cache", 10) == 0) {
      card->page_cache = 1;
      continue;
    }
    if (sscanf(line, " pulled-after %" SCNu64, &length) == 1) {
      card->pulled_after = length;
      continue;
    }
    if (sscanf(line, " slow-errors %u", &slow_ms) == 1) {
      card->slow_error_ms = slow_ms;
      continue;
    }
    if (sscanf(line, " slow %u", &slow_ms) == 1) {
      card->slow_ms = slow_ms;
      continue;
    }
    if (sscanf(line, " size %" SCNu64, &offset) == 1) {
      card->size_given = 1;
      card->size = offset;
      continue;
    }
    if (sscanf(line, " worn %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &offset, &length,
               &bad, &good) == 4 && bad > 0) {
      fault.offset = offset;
      fault.length = length;
      fault.bad = bad;
      fault.good = good;
    } else if (sscanf(line, " bad %" SCNu64 " %" SCNu64, &offset, &length) == 2) {
      fault.offset = offset;
      fault.length = length;
      fault.bad = length;
    } else if (sscanf(line, " gone %" SCNu64, &offset) == 1) {
      fault.gone = 1;
      fault.offset = offset;
    } else {
      continue;
    }
    card->faults[card->fault_count++] = fault;
  }
  fclose(file);
}

// The first byte of [offset, end) that cannot be read, and `*error`, the
// error a read of it fails with; `end` when every byte reads.
static uint64_t FirstFault(const struct OpenCard* card, uint64_t offset, uint64_t end,
                           int* error) {
  uint64_t first = end;
  *error = 0;
  for (size_t i = 0; i < card->fault_count; ++i) {
    const struct Fault* fault = &card->faults[i];
    uint64_t at = offset > fault->offset ? offset : fault->offset;
    if (!fault->gone) {
      if (at >= fault->offset + fault->length) continue;
      // Within the stretch: in a bad run, or at the start of the next one.
      const uint64_t period = fault->bad + fault->good;
      const uint64_t into = (at - fault->offset) % period;
      if (into >= fault->bad) at += period - into;
      if (at >= fault->offset + fault->length) continue;
    }
    if (at >= end) continue;
    // At the same byte a card pulled out wins over a bad sector.
    if (at < first || (at == first && fault->gone)) {
      first = at;
      *error = fault->gone ? ENXIO : EIO;
    }
  }
  return first;
}

enum Answer { kFailed, kWhole, kShort };

static void LogRead(uint64_t offset, uint64_t size, enum Answer answer) {
  char path[PATH_MAX];
  ControlPath(path, "reads.log");
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[96];
  const int length = snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %s %ld\n", offset, size,
                              answer == kWhole ? "ok" : answer == kShort ? "short" : "error",
                              (long)fuse_get_context()->pid);
  // One write with O_APPEND: a line is never torn by another.
  if (write(fd, line, (size_t)length) < 0) {
    // Nothing to do: the read is answered all the same.
  }
  close(fd);
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  // Sizes and names are looked up afresh each time: a test may replace the
  // card at any moment.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, kCardPath) != 0) return -ENOENT;
  char backing[PATH_MAX];
  ControlPath(backing, kCardName);
  struct stat source;
  if (stat(backing, &source) == 0) {
    st->st_size = source.st_size;
    st->st_mtim = source.st_mtim;
  }
  static struct OpenCard faults;  // single-threaded: one at a time
  LoadFaults(&faults);
  if (faults.size_given) st->st_size = (off_t)faults.size;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  return 0;
}

static int ReadDir(const char* path, void* entries, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(entries, ".", NULL, 0, 0);
  fill(entries, "..", NULL, 0, 0);
  fill(entries, kCardName, NULL, 0, 0);
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  if (strcmp(path, kCardPath) != 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  struct OpenCard* card = calloc(1, sizeof *card);
  if (card == NULL) return -ENOMEM;
  char backing[PATH_MAX];
  ControlPath(backing, kCardName);
  card->fd = open(backing, O_RDONLY | O_CLOEXEC);
  if (card->fd < 0) {
    const int error = errno;
    free(card);
    return -error;
  }
  LoadFaults(card);
  fi->fh = (uint64_t)(uintptr_t)card;
  fi->direct_io = card->page_cache ? 0 : 1;
  fi->keep_cache = 0;  // nothing of an earlier card is served from the cache
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset,
                struct fuse_file_info* fi) {
  (void)path;
  const struct OpenCard* card = (const struct OpenCard*)(uintptr_t)fi->fh;
  if (card->slow_ms > 0) usleep(card->slow_ms * 1000u);
  int fault = 0;
  uint64_t first = FirstFault(card, (uint64_t)offset, (uint64_t)offset + size, &fault);
  if (card->pulled_after > 0 && failed_reads >= card->pulled_after) {
    first = (uint64_t)offset;  // pulled out: nothing answers but with an error
    fault = EIO;
  }
  enum Answer answer = kWhole;
  if (fault != 0 && card->short_piece > 0 && first > (uint64_t)offset) {
    const uint64_t before = (first - (uint64_t)offset) / card->short_piece * card->short_piece;
    if (before > 0) {
      size = (size_t)before;
      answer = kShort;
      fault = 0;
    }
  }
  if (fault != 0) {
    if (card->slow_error_ms > 0) usleep(card->slow_error_ms * 1000u);
    ++failed_reads;
    LogRead((uint64_t)offset, size, kFailed);
    return -fault;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(card->fd, buffer + done, size - done, offset + (off_t)done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      LogRead((uint64_t)offset, size, kFailed);
      return -errno;
    }
    if (got == 0) break;
    done += (size_t)got;
  }
  LogRead((uint64_t)offset, size, answer);
  return (int)done;
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  struct OpenCard* card = (struct OpenCard*)(uintptr_t)fi->fh;
  close(card->fd);
  free(card);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: faulty-drive CONTROL_DIR MOUNTPOINT\n");
    return 2;
  }
  char resolved[PATH_MAX];
  if (realpath(argv[1], resolved) == NULL) {
    fprintf(stderr, "faulty-drive: no control folder '%s': %s\n", argv[1], strerror(errno));
    return 2;
  }
  if (strlen(resolved) >= sizeof control_dir) {
    fprintf(stderr, "faulty-drive: the control folder's path is too long\n");
    return 2;
  }
  strcpy(control_dir, resolved);
  static const struct fuse_operations operations = {
      .getattr = GetAttr,
      .readdir = ReadDir,
      .open = Open,
      .read = Read,
      .release = Release,
      .init = Init,
  };
  // Single-threaded: reads are answered, and logged, in the order they come.
  char* fuse_argv[] = {argv[0], argv[2], "-s", "-o", "ro,fsname=faulty-drive,subtype=faulty", NULL};
  return fuse_main(5, fuse_argv, &operations, NULL);
}
