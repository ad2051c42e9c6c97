// Seen first by every source of the command line's layers on Windows (the
// build gives it with -include): the POSIX calls that batch mode makes on
// names (stat, lstat, opendir, readdir, unlink, linkat) take and give UTF-8,
// as on Linux, and reach Windows' UTF-16 functions, so that any name works
// whatever the system's code page. The C library's own versions would read
// the names in that code page.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// What the program reads of a file's status. Windows has no symbolic links
// in the POSIX sense here: lstat is stat, and a link is what it leads to.
struct zempral_stat {
  unsigned st_mode;  // S_IFREG or S_IFDIR
  uint64_t st_size;
  uint64_t st_dev;  // the volume's serial number
  uint64_t st_ino;  // the file's index on its volume
};
int zempral_stat(const char* path, struct zempral_stat* st);

// The folder listing does not say what kind of file an entry is
// (d_type is always DT_UNKNOWN), so each is looked up.
#ifndef DT_UNKNOWN
#define DT_UNKNOWN 0
#define DT_REG 8
#endif
struct zempral_dirent {
  char d_name[1024];  // UTF-8 of a name of up to 255 UTF-16 units
  unsigned char d_type = DT_UNKNOWN;
};
struct zempral_DIR;
zempral_DIR* zempral_opendir(const char* path);
zempral_dirent* zempral_readdir(zempral_DIR* dir);
int zempral_closedir(zempral_DIR* dir);

int zempral_unlink(const char* path);
// A hard link `to` for the file `from` (both as from the current folder).
int zempral_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);

typedef uint64_t zempral_dev_t;
typedef uint64_t zempral_ino_t;

#define stat zempral_stat
#define lstat zempral_stat
#define dirent zempral_dirent
#define DIR zempral_DIR
#define opendir zempral_opendir
#define readdir zempral_readdir
#define closedir zempral_closedir
#define unlink zempral_unlink
#define linkat zempral_linkat
#define dev_t zempral_dev_t
#define ino_t zempral_ino_t
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef AT_SYMLINK_FOLLOW
#define AT_SYMLINK_FOLLOW 0x400
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif
