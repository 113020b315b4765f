#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fileName.h"

/// Where an output is written while the run goes on. A regular file, or a name not taken yet, is
/// written under a hidden temporary name in the folder of the file it will replace, and takes its
/// name only when the run is whole; anything else (a device, a pipe, a stream of this process
/// such as "/dev/stdout") is written directly.
struct StagedName {
  std::string final;      // the file the output replaces: its path, a symbolic link followed
  std::string temporary;  // where it is written until then; empty: directly at final
};

/// The run's temporary files: the names they will take, and their removal when the run fails or
/// a signal stops it. The list is kept where a signal handler reaches it without allocating.
class Staging {
 public:
  /// The names of an output given as path, with the usual temporary name.
  static StagedName namesFor(const std::string& path);
  /// Gives each of names that is staged a temporary name that is none of taken (by identity: the
  /// inputs, outputs and tables of the run) and no other's of names: the usual one, else
  /// ".<name>.2.quillsplit-partial", ".<name>.3.quillsplit-partial" and so on, each added to
  /// taken. A name that is something else than a regular file (a pipe, a folder) is never taken
  /// as a temporary name.
  static void chooseTemporaries(const std::vector<StagedName*>& names, FileNames& taken);
  /// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every kept file, then end the process
  /// as the signal would have.
  static void catchSignals();
  /// Creates the temporary file of names anew (kept among the files a failed run removes, at
  /// slot), with the permissions of the file it replaces; its descriptor, or -1 (errno set) when
  /// it cannot be made (temporaryFailed set) or the file it replaces could not be written.
  static int create(const StagedName& names, size_t& slot, bool& temporaryFailed);
  /// Gives the temporary file of names (created at slot) its final name; false after a printed
  /// message.
  static bool takeName(const StagedName& names, size_t slot);
  /// Gives the file at existing the name names.final too, through a hard link made at
  /// names.temporary: another name of a file the run replaced shows the new file as well; false
  /// after a printed message.
  static bool linkName(const std::string& existing, const StagedName& names);
  /// Adds path to the files that a signal or discardAll removes; the slot that forgets it.
  static size_t keep(const std::string& path);
  /// Forgets the file of slot: it took its final name.
  static void forget(size_t slot);
  /// Removes every kept file: the run failed.
  static void discardAll();
  /// Holds back the signals while the outputs take their final names, so that they take them
  /// all; false when a signal is already ending the process.
  static bool beginRenames();
  /// Syncs every folder where a file took its name, so that the names last as the files do;
  /// false after a printed message.
  static bool syncFolders();
  /// Lets the signals through again, and ends the process by one that came meanwhile.
  static void endRenames();
};
