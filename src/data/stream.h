// An open file of the DOS file services, in one of the program's open modes: the
// operations every stream has, and the block reads that a stream may have besides, which
// save work on the reads of a large file and give what read() gives otherwise.
#ifndef MORVELIX_DATA_STREAM_H_
#define MORVELIX_DATA_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvelix {

// The open modes the program uses. Text modes drop carriage returns and end the file at
// Ctrl-Z on reading, and store each newline as CR LF on writing; binary modes pass bytes.
enum class OpenMode {
  kTextRead,      // "r", "rt": an existing file
  kTextWrite,     // "w", "wt": created, or emptied when it exists
  kBinaryRead,    // "rb": an existing file
  kBinaryUpdate,  // "rb+": an existing file, read and written in place; never created
};

// The mode for a C mode text ("r", "rt", "w", "wt", "rb", "rb+"), or nothing for any other.
std::optional<OpenMode> parse_open_mode(std::string_view mode);

class BlockReads;

// An open file. Closing happens at the latest when the owner lets it go.
class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to `size` bytes into `buffer`: the number read, 0 at end of file or on error
  // (failed() tells which).
  virtual std::size_t read(char* buffer, std::size_t size) = 0;

  // The next line, its newline included when it has one, as a view that stays valid until
  // the next call on this stream; false at end of file or on error (failed() tells which).
  // Lines have no length limit.
  virtual bool read_line(std::string_view& line) = 0;

  // Writes `bytes` at the current position: false when not all of them could be written.
  virtual bool write(std::string_view bytes) = 0;

  // Moves the position to `offset` bytes from the start: false on failure.
  virtual bool seek(std::int64_t offset) = 0;

  // Hands buffered data to the system and, with `to_disk`, waits until it is on the disk:
  // false on failure.
  virtual bool flush(bool to_disk) = 0;

  // Flushes and closes: false when buffered data could not be written. Later calls on a
  // closed stream fail and do nothing.
  virtual bool close() = 0;

  // True once a read or a write on this stream has failed, so that a reader can tell a
  // read error from the end of the file. It stays true.
  virtual bool failed() const = 0;

  // The errno of the first call on this stream that failed, 0 when none is known.
  virtual int error() const { return 0; }

  // The block reads of this stream, or null when it has none (read_keeping_line_ends and
  // read_watching_for below then read()). They read the same file at the same position.
  virtual BlockReads* block_reads() { return nullptr; }
};

// The reads a stream over a large file answers with less work: the same bytes as read(),
// but for what each contract allows.
class BlockReads {
 public:
  virtual ~BlockReads() = default;

  // Reads up to `size` bytes into `buffer` as read() does, except that in text mode the CR
  // of a CR LF may be left standing, where the stream saved the work of dropping it: no CR
  // stands anywhere else, so a reader who drops a line's CR LF end sees text mode's lines.
  virtual std::size_t read_keeping_line_ends(char* buffer, std::size_t size) = 0;

  // Reads as read_keeping_line_ends does and looks for `needle` in the same pass over the
  // bytes: `needle_free` is set to a count of first offsets of the bytes given at none of
  // which the needle begins (0 where the stream did not look, as it may not).
  virtual std::size_t read_watching_for(char* buffer, std::size_t size, std::string_view needle,
                                        std::size_t& needle_free) = 0;
};

// BlockReads::read_keeping_line_ends of `stream`, or its read() when it has no block reads.
std::size_t read_keeping_line_ends(Stream& stream, char* buffer, std::size_t size);

// BlockReads::read_watching_for of `stream`, or its read() with `needle_free` 0 when it
// has no block reads.
std::size_t read_watching_for(Stream& stream, char* buffer, std::size_t size,
                              std::string_view needle, std::size_t& needle_free);

}  // namespace morvelix

#endif  // MORVELIX_DATA_STREAM_H_
