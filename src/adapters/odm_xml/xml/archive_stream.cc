/*
 * Serves the bytes of a stored ODM source through three layers, each pulling from the one beneath
 * on demand. The lowest copies from memory or a file descriptor, the middle one may inflate gzip
 * data, and the top one hands out the bytes of a single member or document. A read may deliver
 * less than was asked for, and 0 for a non-empty request means the end, so callers that need a
 * full block go through the fill functions. Every layer keeps its position as state and moves
 * forward only.
 */
#include "adapters/odm_xml/xml/archive_stream.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace quelt {
namespace {

// Sizes the file buffer, the inflate input buffer and the stack buffer into which gzip skips
// decode.
constexpr std::size_t kStoredBufferBytes = 8192;

// Repeats single reads into the rest of `out` until it is full or a read
// delivers nothing.
template <typename ReadOnce>
std::expected<std::size_t, ByteReadError> fill_by_reads(std::span<char> out, ReadOnce read_once) {
  std::size_t placed = 0;
  while (placed < out.size()) {
    auto count = read_once(out.subspan(placed));
    // An error drops the count placed so far, although those bytes have already left the source.
    if (!count) return std::unexpected(std::move(count).error());
    if (*count == 0) break;
    placed += *count;
  }
  return placed;
}

}  // namespace

StoredBytes StoredBytes::in_memory(std::string_view bytes) {
  StoredBytes source;
  source.memory_ = bytes;
  return source;
}

StoredBytes StoredBytes::open_file(int file_descriptor) {
  StoredBytes source;
  source.file_descriptor_ = file_descriptor;
  source.buffer_.resize(kStoredBufferBytes);
  return source;
}

std::expected<std::size_t, ByteReadError> StoredBytes::read(std::span<char> out) {
  if (in_memory()) {
    const std::size_t count = std::min(out.size(), memory_.size());
    std::memcpy(out.data(), memory_.data(), count);
    // Only the view moves; the bytes stay with the caller, who must keep them alive as long as
    // this source reads them.
    memory_.remove_prefix(count);
    return count;
  }
  const auto read_file = [this](char* into, std::size_t size) -> std::expected<std::size_t, ByteReadError> {
    for (;;) {
      const ssize_t got = ::read(file_descriptor_, into, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      // A signal that interrupts the call before any byte arrives is no failure, so the read is
      // tried again.
      if (errno != EINTR) return std::unexpected(system_read_failure(errno, "read"));
    }
  };
  // The file is touched only when the buffer is empty. A request for 100 bytes then loads up to
  // 8,192 and leaves 8,092 for later. With 100 bytes left, a request for 512 gets just those 100
  // and no refill.
  if (buffer_start_ == buffer_end_) {
    if (out.size() >= buffer_.size()) return read_file(out.data(), out.size());
    auto got = read_file(buffer_.data(), buffer_.size());
    if (!got) return got;
    buffer_start_ = 0;
    buffer_end_ = *got;
  }
  const std::size_t count = std::min(out.size(), buffer_end_ - buffer_start_);
  std::memcpy(out.data(), buffer_.data() + buffer_start_, count);
  buffer_start_ += count;
  return count;
}

std::expected<void, ByteReadError> StoredBytes::skip(std::uint64_t count) {
  if (in_memory()) {
    memory_.remove_prefix(static_cast<std::size_t>(std::min<std::uint64_t>(count, memory_.size())));
    return {};
  }
  // Buffered bytes have already been taken from the file, so its offset stands past them and the
  // seek covers only the rest. With 3,000 buffered, a skip of 10,000 seeks 7,000 forward.
  const std::size_t buffered = buffer_end_ - buffer_start_;
  if (count <= buffered) {
    buffer_start_ += static_cast<std::size_t>(count);
    return {};
  }
  const std::uint64_t beyond = count - buffered;
  buffer_start_ = buffer_end_ = 0;
  // A larger distance would not survive the cast to the signed off_t.
  if (beyond > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(archive_fault(kTruncatedMemberData));
  }
  // Seeking past the end of a regular file succeeds, so a skip that is too long is not noticed
  // here; ArchiveStream::skip compares it with the total first.
  if (::lseek(file_descriptor_, static_cast<off_t>(beyond), SEEK_CUR) < 0) {
    return std::unexpected(system_read_failure(errno, "seek"));
  }
  return {};
}

// Lives on the heap because zlib's internal state points back at its z_stream and next_in points
// into input_buffer; moving a decoder therefore moves only the pointer to this state.
struct GzipDecoder::InflateState {
  explicit InflateState(StoredBytes source) : input(std::move(source)) {}
  StoredBytes input;
  // Zeroed, so that zlib takes its default allocators and starts with no input.
  z_stream stream{};
  bool initialised = false;
  bool input_ended = false;
  // A member ended; more input starts another member.
  bool member_ended = false;
  bool finished = false;
  char input_buffer[kStoredBufferBytes];
};

GzipDecoder::GzipDecoder(StoredBytes input) : state_(std::make_unique<InflateState>(std::move(input))) {
  // 16 + 15: a gzip wrapper around a deflate stream with the largest window.
  state_->initialised = inflateInit2(&state_->stream, 16 + MAX_WBITS) == Z_OK;
}

GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

GzipDecoder::~GzipDecoder() {
  // A moved-from decoder has no state, and a failed initialisation left nothing for zlib to free.
  if (state_ && state_->initialised) inflateEnd(&state_->stream);
}

std::expected<std::size_t, ByteReadError> GzipDecoder::read(std::span<char> out) {
  InflateState& s = *state_;
  // The constructor cannot report a failed initialisation, so the first read does.
  if (!s.initialised) return std::unexpected(archive_fault(kInvalidGzipData));
  if (s.finished || out.empty()) return 0;
  for (;;) {
    // The buffer is refilled only once zlib has consumed all of it, since next_in still points at
    // the unread part.
    if (s.stream.avail_in == 0 && !s.input_ended) {
      auto got = s.input.read(std::span<char>(s.input_buffer, sizeof s.input_buffer));
      if (!got) return std::unexpected(std::move(got).error());
      if (*got == 0) {
        s.input_ended = true;
      } else {
        s.stream.next_in = reinterpret_cast<Bytef*>(s.input_buffer);
        s.stream.avail_in = static_cast<uInt>(*got);
      }
    }
    // Input may end only between members. Before the first member member_ended is false, so empty
    // input is invalid rather than an empty stream.
    if (s.stream.avail_in == 0 && s.input_ended) {
      if (s.member_ended) {
        s.finished = true;
        return 0;
      }
      return std::unexpected(archive_fault(kInvalidGzipData));
    }
    // The reset waits until more input is at hand, which tells a following member from the end of
    // the stream. It leaves next_in and avail_in alone, so the next member starts at the byte
    // after the last one.
    if (s.member_ended) {
      if (inflateReset(&s.stream) != Z_OK) return std::unexpected(archive_fault(kInvalidGzipData));
      s.member_ended = false;
    }
    const std::size_t request = std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max());
    s.stream.next_out = reinterpret_cast<Bytef*>(out.data());
    s.stream.avail_out = static_cast<uInt>(request);
    const int status = inflate(&s.stream, Z_NO_FLUSH);
    const std::size_t produced = request - s.stream.avail_out;
    if (status == Z_STREAM_END) {
      s.member_ended = true;
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && produced == 0)) {
      return std::unexpected(archive_fault(kInvalidGzipData));
    }
    // A header or trailer can be consumed without output. Returning 0 then would look like the
    // end, so the loop goes on until there are bytes.
    if (produced > 0) return produced;
  }
}

ArchiveStream ArchiveStream::plain(StoredBytes source, std::uint64_t total) {
  ArchiveStream stream;
  // For plain bytes the total bounds skips; reads simply end where the source does.
  stream.total_or_budget_ = total;
  stream.plain_source_ = std::make_unique<StoredBytes>(std::move(source));
  return stream;
}

ArchiveStream ArchiveStream::gzip(StoredBytes source, std::uint64_t budget) {
  ArchiveStream stream;
  stream.gzip_ = true;
  stream.total_or_budget_ = budget;
  stream.decoder_ = std::make_unique<GzipDecoder>(std::move(source));
  return stream;
}

ArchiveStream::ArchiveStream(ArchiveStream&&) noexcept = default;
ArchiveStream& ArchiveStream::operator=(ArchiveStream&&) noexcept = default;
ArchiveStream::~ArchiveStream() = default;

std::expected<std::size_t, ByteReadError> ArchiveStream::read(std::span<char> out) {
  if (!gzip_) {
    auto count = plain_source_->read(out);
    if (count) delivered_ = saturating_add(delivered_, *count);
    return count;
  }
  auto count = decoder_->read(out);
  // Whatever failed, the data or the reader beneath the decoder, the stream
  // reports bad gzip data.
  if (!count) return std::unexpected(archive_fault(kInvalidGzipData));
  delivered_ = saturating_add(delivered_, *count);
  // Checked after decoding: with a budget of 1,000 and 900 delivered, a read of 200 fails at
  // 1,100, while one of 100 lands on the budget and passes.
  if (delivered_ > total_or_budget_) {
    return std::unexpected(SourceReadError{source_read_error::Limit{
        OdmReadLimit{OdmLimitResource::ExpandedBytes, total_or_budget_, {}}}});
  }
  return count;
}

std::expected<void, ByteReadError> ArchiveStream::skip(std::uint64_t count) {
  if (!gzip_) {
    // A file that grew after its size was taken can deliver more than the total, hence the clamp
    // to 0. With a total of 1,536 and 512 delivered, 1,024 are left and a skip of 1,025 fails
    // before anything moves.
    const std::uint64_t left = total_or_budget_ > delivered_ ? total_or_budget_ - delivered_ : 0;
    if (count > left || (plain_source_->in_memory() && count > plain_source_->memory_remaining())) {
      return std::unexpected(archive_fault(kTruncatedMemberData));
    }
    auto skipped = plain_source_->skip(count);
    if (!skipped) return skipped;
    delivered_ = saturating_add(delivered_, count);
    return {};
  }
  // Compressed data cannot be seeked, so the bytes are decoded and dropped; going through read()
  // makes them count against the budget.
  char discard[kStoredBufferBytes];
  while (count > 0) {
    const std::size_t request = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof discard));
    auto got = read(std::span<char>(discard, request));
    if (!got) return std::unexpected(std::move(got).error());
    if (*got == 0) return std::unexpected(archive_fault(kTruncatedMemberData));
    count -= *got;
  }
  return {};
}

std::expected<std::size_t, ByteReadError> fill_from_archive(ArchiveStream& stream,
                                                            std::span<char> out) {
  return fill_by_reads(out, [&stream](std::span<char> rest) { return stream.read(rest); });
}

std::expected<std::size_t, ByteReadError> fill_from_gzip(GzipDecoder& decoder,
                                                         std::span<char> out) {
  return fill_by_reads(out, [&decoder](std::span<char> rest) { return decoder.read(rest); });
}

std::expected<std::size_t, ByteReadError> fill_from_source(StoredBytes& source,
                                                           std::span<char> out) {
  return fill_by_reads(out, [&source](std::span<char> rest) { return source.read(rest); });
}

ArchiveMemberReader::ArchiveMemberReader(ArchiveStream stream, std::uint64_t size)
    : stream_(std::move(stream)), remaining_(size) {}

ArchiveMemberReader ArchiveMemberReader::whole_stream(ArchiveStream stream) {
  ArchiveMemberReader reader(std::move(stream), std::numeric_limits<std::uint64_t>::max());
  reader.until_end_ = true;
  reader.size_known_ = false;
  return reader;
}

ArchiveMemberReader ArchiveMemberReader::leading_bytes(ArchiveStream stream, std::uint64_t size) {
  ArchiveMemberReader reader(std::move(stream), size);
  reader.until_end_ = true;
  return reader;
}

std::expected<std::size_t, ByteReadError> ArchiveMemberReader::read(std::span<char> out) {
  if (remaining_ == 0 || out.empty()) return 0;
  // Cut to the member, so the bytes behind it stay unread. With 700 remaining, reads into 512
  // bytes deliver at most 512 and then 188.
  const std::size_t request = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, out.size()));
  auto got = stream_.read(out.first(request));
  if (!got) return got;
  if (*got == 0) {
    if (!until_end_) return std::unexpected(archive_fault(kTruncatedMemberData));
    // Later reads then answer 0 without asking the ended stream again.
    remaining_ = 0;
    return got;
  }
  remaining_ -= *got;
  return got;
}

}  // namespace quelt
