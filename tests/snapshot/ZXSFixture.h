#pragma once
// A small generator of ZXS files for the tests: the RIFF frame, chunks with
// their pad bytes, and data chunks stored or deflated (raw deflate behind the
// 12-byte header of CRC-32 and length).
#include <cstdint>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace snaptest {

class ZXSBuilder {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The fmtz chunk: version 1.10, the hardware model, flags 0, and deflated
  // data chunks when `deflate` (compression 8), else stored (0xFFFF, as the
  // files in the wild mark them).
  ZXSBuilder& Format(std::uint16_t hardware, bool deflate) {
    deflate_ = deflate;
    return Chunk("fmtz", {0x0A, 0x01, static_cast<std::uint8_t>(hardware), static_cast<std::uint8_t>(hardware >> 8),
                          0, 0, static_cast<std::uint8_t>(deflate ? 8 : 0xFF), static_cast<std::uint8_t>(deflate ? 0 : 0xFF)});
  }

  // Any chunk as given, padded to an even length.
  ZXSBuilder& Chunk(std::string_view id, const Bytes& data) {
    for (std::size_t i = 0; i < 4; ++i) body_.push_back(i < id.size() ? static_cast<std::uint8_t>(id[i]) : ' ');
    AppendU32(body_, static_cast<std::uint32_t>(data.size()));
    body_.insert(body_.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) body_.push_back(0);
    return *this;
  }

  // A data chunk (RAM, tape, disk) in the file's compression.
  ZXSBuilder& DataChunk(std::string_view id, const Bytes& data) { return Chunk(id, Pack(data)); }

  // The data as a data chunk of a deflating file would hold it.
  Bytes Pack(const Bytes& data) const {
    if (!deflate_) return data;
    Bytes packed;
    AppendU32(packed, 12);  // the header's length
    AppendU32(packed, static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))));
    AppendU32(packed, static_cast<std::uint32_t>(data.size()));
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    packed.insert(packed.end(), out.begin(), out.end());
    return packed;
  }

  // The whole file.
  Bytes Build() const {
    Bytes file = {'R', 'I', 'F', 'F'};
    AppendU32(file, static_cast<std::uint32_t>(body_.size() + 4));
    file.insert(file.end(), {'S', 'N', 'A', 'P'});
    file.insert(file.end(), body_.begin(), body_.end());
    return file;
  }

  static void AppendU32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  }

 private:
  Bytes body_;
  bool deflate_ = false;
};

}  // namespace snaptest
