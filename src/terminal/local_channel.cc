// The local channel over a descriptor: CP437 kept as it is or shown as UTF-8, written at
// once or held in blocks. Standard output gets the form that suits what it is.
#include "terminal/local_channel.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

constexpr int kStandardOutput = 1;
constexpr unsigned kFirstHighByte = 0x80;
constexpr std::size_t kByteValues = 256;

// The Unicode code points of CP437 80h to FFh.
constexpr std::array<char32_t, kByteValues - kFirstHighByte> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// One character in UTF-8; every CP437 character lies below U+10000, so three bytes do.
struct Utf8Char {
  std::array<char, 3> bytes{};
  std::size_t length = 0;
};

constexpr Utf8Char encode_utf8(char32_t code) {
  constexpr char32_t kTwoByteStart = 0x80;
  constexpr char32_t kThreeByteStart = 0x800;
  constexpr char32_t kSixBits = 0x3F;
  constexpr unsigned kLead2 = 0xC0;
  constexpr unsigned kLead3 = 0xE0;
  constexpr unsigned kTrail = 0x80;
  Utf8Char out;
  if (code < kTwoByteStart) {
    out.bytes[0] = static_cast<char>(code);
    out.length = 1;
  } else if (code < kThreeByteStart) {
    out.bytes[0] = static_cast<char>(kLead2 | (code >> 6));
    out.bytes[1] = static_cast<char>(kTrail | (code & kSixBits));
    out.length = 2;
  } else {
    out.bytes[0] = static_cast<char>(kLead3 | (code >> 12));
    out.bytes[1] = static_cast<char>(kTrail | ((code >> 6) & kSixBits));
    out.bytes[2] = static_cast<char>(kTrail | (code & kSixBits));
    out.length = 3;
  }
  return out;
}

// The UTF-8 form of every byte; bytes below 80h stand for themselves.
constexpr std::array<Utf8Char, kByteValues> kUtf8Table = [] {
  std::array<Utf8Char, kByteValues> table{};
  for (std::size_t byte = 0; byte < kByteValues; ++byte) {
    table[byte] = encode_utf8(byte < kFirstHighByte ? static_cast<char32_t>(byte)
                                                    : kCp437High[byte - kFirstHighByte]);
  }
  return table;
}();

bool names_utf8(const char* codeset) {
  return codeset != nullptr &&
         (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
}

// The locale the environment names for the character type, as the C library would pick it.
std::string locale_name_from_environment() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = ::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

class DescriptorChannel : public LocalChannel {
 public:
  DescriptorChannel(int fd, ChannelForm form) : fd_(fd), form_(form) {}
  ~DescriptorChannel() override { flush(); }
  DescriptorChannel(const DescriptorChannel&) = delete;
  DescriptorChannel& operator=(const DescriptorChannel&) = delete;

  void write(std::string_view bytes) override {
    const std::string translated = form_.utf8 ? cp437_text_to_utf8(bytes) : std::string();
    const std::string_view out = form_.utf8 ? std::string_view(translated) : bytes;
    if (!form_.buffered) {
      write_all(fd_, out);
      return;
    }
    buffer_.append(out);
    std::string_view full(buffer_);
    while (full.size() >= kChannelBlockSize) {
      write_all(fd_, full.substr(0, kChannelBlockSize));
      full.remove_prefix(kChannelBlockSize);
    }
    buffer_.erase(0, buffer_.size() - full.size());
  }

  void flush() override {
    write_all(fd_, buffer_);
    buffer_.clear();
  }

 private:
  int fd_;
  ChannelForm form_;
  std::string buffer_;
};

}  // namespace

std::string_view cp437_to_utf8(unsigned char byte) {
  const Utf8Char& entry = kUtf8Table[byte];
  return std::string_view(entry.bytes.data(), entry.length);
}

std::string cp437_text_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) out.append(cp437_to_utf8(static_cast<unsigned char>(byte)));
  return out;
}

bool locale_name_uses_utf8(std::string_view name) {
  // language_territory.codeset@modifier
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
  return names_utf8(codeset.c_str());
}

bool locale_uses_utf8() {
  const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) {
    // A locale that is named but not installed still says what the terminal shows.
    return locale_name_uses_utf8(locale_name_from_environment());
  }
  const bool utf8 = names_utf8(::nl_langinfo_l(CODESET, user));
  ::freelocale(user);
  return utf8;
}

std::unique_ptr<LocalChannel> make_descriptor_channel(int fd, ChannelForm form) {
  return std::make_unique<DescriptorChannel>(fd, form);
}

std::unique_ptr<LocalChannel> make_stdout_channel() {
  const bool terminal = ::isatty(kStandardOutput) == 1;
  return make_descriptor_channel(
      kStandardOutput, ChannelForm{.buffered = !terminal, .utf8 = terminal && locale_uses_utf8()});
}

}  // namespace morvelix
