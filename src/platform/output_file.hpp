// Output files by UTF-8 names, which Windows takes as UTF-16. A file is opened one of three ways:
// in place, as the name asks (an image in its turn); ahead of its turn, only where the name is a
// plain file of its own, so that it can be removed again (an image written ahead); or beside its
// destination, which it replaces once whole (a picture). Every way ends in finish_stream, and
// removes nothing that the run did not create.
//
// output_file.cpp holds what the images need, output_file_beside.cpp what needs std::filesystem:
// a program that writes no picture links none of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ptr.hpp"

// errno after a call that failed; EIO where the runtime left it unset, so that a failure never
// reads as success.
[[nodiscard]] int last_error();

// Opens the name for writing in binary mode as a plain fopen "wb" does: created or emptied, through
// symbolic links, into a FIFO or a device. Null when it cannot be opened, with errno telling why.
[[nodiscard]] FilePtr open_in_place(const std::string& utf8_name);

// Tells a file apart from any other that may later stand under its name: its volume and index,
// or (POSIX) that the open created it, which makes whatever plain file of one link stands under
// the name later the run's own.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool created = false;
};

// Whether two identities found by looking at files (not by creating one) are of the same file.
[[nodiscard]] bool same_file(const FileIdentity& one, const FileIdentity& other);

// The identity of the file an open stream reads or writes; nullopt when the system cannot tell.
[[nodiscard]] std::optional<FileIdentity> identity_of_stream(std::FILE* stream);

// Whether the name, its links followed, is the file of identity however it is reached: the same
// path, another path to it, a symbolic link or a hard link. False for a name that reaches nothing.
// POSIX compares device and inode, Windows volume serial number and file index.
[[nodiscard]] bool names_file(const std::string& utf8_name, const FileIdentity& file);

// The name of the first entry of the folder that is the file of identity, among the entries whose
// names `wanted` accepts; nullopt when none is (or the folder cannot be read: nothing in it can
// then be written either). Cheaper than names_file on every wanted name where most are absent or
// plain files of their own.
[[nodiscard]] std::optional<std::string> entry_naming_file(
    const std::string& utf8_folder, const FileIdentity& file,
    const std::function<bool(std::string_view)>& wanted);

// Up to `bytes` bytes from the start of the named file, fewer where it is shorter; nullopt when it
// cannot be opened or read. For a regular file: a FIFO's open would wait for a writer.
[[nodiscard]] std::optional<std::string> file_start(const std::string& utf8_name,
                                                    std::size_t bytes);

// Opens the name for writing, emptied, only when writing there can change nothing but that one
// file: the name is absent (the file is created) or is a regular file with a single link that is
// no symbolic link. Returns null for any other name (a symbolic link, a hard link, a FIFO, a
// device, a directory, a name that cannot be opened), having left it as it was; a FIFO or a device
// is not even opened. identity is that of the file opened.
[[nodiscard]] FilePtr open_plain_file(const std::string& utf8_name, FileIdentity& identity);

// Removes the name when it is still the file of identity; anything else under the name stays.
void remove_plain_file(const std::string& utf8_name, const FileIdentity& identity);

// Flushes and closes stream, every step checked: a small file may reach the system only at this
// flush, so on a full disk this is where its loss shows. Returns 0 when all of it reached the
// system, or the errno of what failed (an earlier failed write included, by the stream's error
// flag).
[[nodiscard]] int finish_stream(FilePtr stream);

// A file on its way to its name. A file, or a name that nothing has yet, gets a new file beside
// it that takes the name only once it is whole; symbolic links on the way are followed, so that
// they stay and their target is replaced. A device or FIFO is written into as it is. Until it is
// committed (finish_replacement, or close_replacement then place_replacement), dropping it closes
// the stream and removes the new file: the destination stays as it was. The new file's name is
// kept among the run's temporary files (temporary_files), which an ending at once removes.
struct Replacement {
  FilePtr stream;
  std::filesystem::path temporary;    // the new file; empty when the stream writes into the name
  std::filesystem::path destination;  // what the new file replaces
  bool replaces_file = false;         // a file has the destination's name: it keeps its permissions

  Replacement() = default;
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();
};

// Opens the replacement for the name. Returns why it cannot, or nullopt when it is ready.
[[nodiscard]] std::optional<std::string> open_replacement(const std::string& utf8_name,
                                                          Replacement& replacement);

// open_replacement for an output written ahead of its turn, which only a new file beside its name
// may be: a name that is written into (a device, a FIFO) is not opened, and the stream stays null.
[[nodiscard]] std::optional<std::string> open_replacement_ahead(const std::string& utf8_name,
                                                                Replacement& replacement);

// Commits the replacement: finishes the stream and moves a new file onto its destination;
// write_error is the errno of a write that failed before (0 for none). Returns why the output is
// not whole under its name, or nullopt; on failure the new file is gone and the destination is as
// it was (a device keeps what reached it).
[[nodiscard]] std::optional<std::string> finish_replacement(Replacement& replacement,
                                                            int write_error);

// finish_replacement in two steps, so that files finished side by side can take their names in
// their order: close_replacement finishes the stream (on failure the new file is gone), and
// place_replacement then moves the new file onto its destination, which commits it.
[[nodiscard]] std::optional<std::string> close_replacement(Replacement& replacement,
                                                           int write_error);
[[nodiscard]] std::optional<std::string> place_replacement(Replacement& replacement);

// The path named by UTF-8 text, on every platform.
[[nodiscard]] std::filesystem::path path_from_utf8(const std::string& text);

// Whether the program may open the existing name for writing; errno tells why not.
[[nodiscard]] bool may_write(const std::filesystem::path& name);
